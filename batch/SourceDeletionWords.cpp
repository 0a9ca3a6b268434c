#include "batch/SourceDeletionWords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "batch/RunBatch.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

std::string NonFiniteSamplesText(const std::string& source, uint64_t count, bool translated) {
  const char* english = count == 1 ? "%I64u sample of %s was not a number and was read as silence"
                                   : "%I64u samples of %s were not numbers and were read as silence";
  const std::string name = GetFileNamePart(source);
  return translated ? FormatLocalized(english, Translate(english), count, name) : Format(english, count, name);
}

std::string DbText(double db) {
  if (!std::isfinite(db)) return "-inf";
  std::string text = Format("%+.1f", db);
  for (int decimals = 2; db > 0.0 && text.find_first_of("123456789") == std::string::npos && decimals <= 15;
       ++decimals) {
    text = Format("%+.*f", decimals, db);
  }
  return text;
}

namespace {

// The level of a sample of magnitude peak.
std::string PeakDbText(double peak) { return DbText(20.0 * std::log10(peak)); }

}  // namespace

std::string ShareText(double share) { return Format("%.2f%%", 100.0 * share); }

std::string BeyondFullScaleText(const std::string& source, const SampleLevels& levels, bool translated) {
  const char* english = levels.beyondFullScale == 1
                            ? "%I64u sample of %s goes beyond full scale (at %s dBFS)"
                            : "%I64u samples of %s go beyond full scale (the loudest at %s dBFS)";
  const std::string name = GetFileNamePart(source);
  const std::string loudest = PeakDbText(levels.peak);
  return translated ? FormatLocalized(english, Translate(english), levels.beyondFullScale, name, loudest)
                    : Format(english, levels.beyondFullScale, name, loudest);
}

std::string ShortfallText(uint64_t missingSamples, uint32_t rate) {
  if (rate == 0) return Format(missingSamples == 1 ? "%I64u sample" : "%I64u samples", missingSamples);
  const double seconds = static_cast<double>(missingSamples) / rate;
  if (seconds < 0.001) {
    // Fewer samples than a millisecond holds: the product stays far within 64
    // bits.
    const uint64_t hundredths = (missingSamples * 100000 + rate - 1) / rate;
    return Format("%I64u.%02u ms", hundredths / 100, static_cast<unsigned>(hundredths % 100));
  }
  if (seconds < 1.0) return Format("%I64u ms", static_cast<uint64_t>(std::ceil(seconds * 1000.0)));
  return FormatAudioLength(seconds);
}

std::string DecodeErrorsText(const std::string& source, uint64_t stretches, bool translated) {
  if (!translated) {
    return Format(stretches == 1 ? "Source file %s is damaged: its decoder "
                                   "could not decode %I64u stretch of it"
                                 : "Source file %s is damaged: its decoder "
                                   "could not decode %I64u stretches of it",
                  source, stretches);
  }
  const char* english = stretches == 1 ? "%s is damaged: its decoder could not decode %I64u stretch of it"
                                       : "%s is damaged: its decoder could not decode %I64u stretches of it";
  return FormatLocalized(english, Translate(english), source, stretches);
}

std::string BytesText(uint64_t bytes) {
  if (bytes < 1024) return Format(bytes == 1 ? "%I64u byte" : "%I64u bytes", bytes);
  const char* unit = "KiB";
  double value = static_cast<double>(bytes) / 1024.0;
  if (value >= 1024.0) {
    value /= 1024.0;
    unit = "MiB";
  }
  if (value >= 1024.0) {
    value /= 1024.0;
    unit = "GiB";
  }
  std::string text = Format("%.1f", value);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text + " " + unit;
}

namespace {

// How much a WAV file ends early by, in time: the frames that are not
// whole (a byte missing of the last one loses that frame). In bytes only
// where there is no rate to time them by.
std::string EndsEarlyBy(const WavDataExtent& extent) {
  const uint64_t missingBytes = extent.announcedBytes - extent.presentBytes;
  const uint64_t frameBytes = std::max<uint64_t>(extent.blockAlign, 1);
  return extent.sampleRate == 0 ? Format(missingBytes == 1 ? "%I64u byte" : "%I64u bytes", missingBytes)
                                : ShortfallText((missingBytes + frameBytes - 1) / frameBytes, extent.sampleRate);
}

template <class... Texts>
void AddReportLine(std::vector<std::string>& lines, const char* english, const Texts&... texts) {
  lines.push_back(CutToCharacters(FormatLocalized(english, Translate(english), texts...), kFormatStringMax));
}

// The ways a source falls short of whole or of full scale, side by side: the
// test and its lines in the report, in the order of the report.
struct ShortfallRow {
  bool (*holds)(const SourceShortfall&);
  void (*report)(const std::string& source, const SourceShortfall&, std::vector<std::string>&);
};

const ShortfallRow kShortfallRows[] = {
    {[](const SourceShortfall& s) { return s.endsEarly; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "%s ends early: the file holds %s of the %s of audio that "
                     "its header announces (%s, %s short). "
                     "What is there was restored.",
                     source, s.present, s.announced, s.share, EndsEarlyBy(s.wavData));
     }},
    // A decode that gave the audio after the announced part too says so
    // below, with how much it gave (ShortfallKeepOf ranks it so).
    {[](const SourceShortfall& s) { return ShortfallKeepOf(s) == ShortfallKeep::HoldsMore; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "%s holds more audio than its header announces: the "
                     "header announces %s, the file holds %s. "
                     "Only the announced %s were restored, and the source file "
                     "was kept. Repair its header with a "
                     "sound editor and process it again.",
                     source, s.announced, s.present, s.announced);
     }},
    {[](const SourceShortfall& s) { return s.bytesBeyond != 0; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "%s holds more than the audio its file states: %s follow its audio, neither a tag nor a part "
                     "of its %s file. The audio was restored, and the source file was kept.",
                     source, BytesText(s.bytesBeyond), s.beyondKind);
     }},
    {[](const SourceShortfall& s) { return s.damaged; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       if (s.decodedShort) {
         AddReportLine(lines,
                       "%s is damaged or cut short: it decodes to %s of the %s "
                       "of audio that the file announces (%s, "
                       "%s short).",
                       source, s.decoded, s.decodedOf, s.decodedShare,
                       ShortfallText(s.decodedMissingSamples, s.length.rate));
       }
       if (s.decodedLong) {
         AddReportLine(lines,
                       "%s is damaged: it decodes to %s of audio, more than the %s that %s states, so what was "
                       "decoded cannot be proved to be its recording.",
                       source, s.decoded, s.decodedStated, s.statedBy);
       }
       if (!s.cutShort.empty()) {
         AddReportLine(lines, "%s is cut short: %s, after %s of audio.", source, s.cutShort, s.decoded);
       }
       if (!s.damagedInside.empty()) AddReportLine(lines, "%s is damaged: %s.", source, s.damagedInside);
       if (s.decodeErrors != 0) {
         lines.push_back(CutToCharacters(DecodeErrorsText(source, s.decodeErrors, true) + ".", kFormatStringMax));
       }
       // damaged is set with each of the above: one of them is the last line.
       lines.back() += " " + Translate("What was decoded was restored, and the source file was kept.");
     }},
    {[](const SourceShortfall& s) { return s.lengthUnchecked && !s.damaged; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "The length of %s cannot be checked against what was "
                     "restored: %s. It was restored, and the "
                     "source file was kept. A FLAC or WAV file made of it can "
                     "be checked, and deleted after "
                     "processing.",
                     source, s.uncheckedWhy);
     }},
    {[](const SourceShortfall& s) { return s.nonFiniteSamples != 0; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines, "%s. They were restored as silence, and the source file was kept.",
                     NonFiniteSamplesText(source, s.nonFiniteSamples, true));
     }},
    {[](const SourceShortfall& s) { return s.measured && s.levels.beyondFullScale != 0; },
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       lines.push_back(BeyondFullScaleText(source, s.levels, true) + ".");
     }},
};

// The reason to keep a source for what it lacks (for the log), or null when
// it lacks nothing that keeps it.
const char* ShortfallKeepReason(const SourceShortfall& shortfall) {
  switch (ShortfallKeepOf(shortfall)) {
    case ShortfallKeep::None:
      break;
    case ShortfallKeep::EndsEarly:
      return "it ends before the length that its header announces";
    case ShortfallKeep::HoldsMore:
      return "it holds more audio than its header announces";
    case ShortfallKeep::BytesBeyond:
      return "bytes that are no part of its file follow its audio";
    case ShortfallKeep::NonFinite:
      return "some of its samples were not numbers and were read as silence";
    case ShortfallKeep::DecodesLonger:
      return "it decodes to more audio than its file states";
    case ShortfallKeep::Damaged:
      return "it could not be decoded whole";
    case ShortfallKeep::LengthUnchecked:
      return "its length cannot be checked against what was restored";
  }
  return nullptr;
}

}  // namespace

namespace {

// The lines of the log that say what was measured of a file of another kind
// than WAV: its decoded audio against what its bytes say of its length, and
// how they show it damaged or cut short.
void LogSourceBytes(const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
  const SourceLength& length = s.length;
  if (s.lengthUnknown) {
    lines.push_back(Format("The length of source file %s cannot be checked: %s", source, s.uncheckedWhy));
  } else if (!s.coded) {
    lines.push_back(Format("By %s, source file %s holds %I64u samples at %u Hz", length.countedBy, source,
                           length.samples, length.rate));
  } else {
    lines.push_back(Format("Source file %s decodes to %I64u frames at %u Hz (%s); by %s, its %s file holds %I64u "
                           "samples at %u Hz (%s)",
                           source, s.decodedFrames, s.decodedRate, s.decoded, length.countedBy, length.kind,
                           length.samples, length.rate,
                           FormatAudioLength(static_cast<double>(length.samples) / length.rate)));
    if (s.decodedLong) {
      lines.push_back(Format("Source file %s decodes to more audio than %s states: %s, of at most %I64u samples at "
                             "%u Hz (%s)",
                             source, length.statedBy, s.decoded, length.statedMost, length.rate, s.decodedStated));
    }
    if (s.decodedShort) {
      lines.push_back(Format("Source file %s is damaged or cut short: it decodes to less audio than its file holds",
                             source));
    }
  }
  if (!s.checksumsChecked.empty()) lines.push_back(Format("Source file %s: %s were checked", source, s.checksumsChecked));
  if (!s.cutShort.empty()) {
    lines.push_back(Format("Source file %s is cut short: %s, after %s of audio", source, s.cutShort, s.decoded));
  }
  if (!s.damagedInside.empty()) lines.push_back(Format("Source file %s is damaged: %s", source, s.damagedInside));
  if (s.decodeErrors != 0) lines.push_back(DecodeErrorsText(source, s.decodeErrors, false));
  if (s.holdsMore) {
    lines.push_back(Format("Source file %s holds more audio than its header announces: by %s, it holds %s of audio, "
                           "the file %s (%I64u more bytes after the announced data)",
                           source, length.countedBy, s.announced, s.present, length.bytesBeyond));
  }
  if (s.bytesBeyond != 0) {
    lines.push_back(Format("Source file %s holds %I64u bytes after the audio its %s file states, which are neither "
                           "tags nor a part of its kind of file",
                           source, s.bytesBeyond, s.beyondKind));
  }
}

// The lines of the log that say what was measured of a WAV file: what its
// decoder could not decode (of a WAV file that holds a codec), and its
// header against its data.
void LogWavSource(const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
  if (s.decodeErrors != 0) lines.push_back(DecodeErrorsText(source, s.decodeErrors, false));
  const WavDataExtent& extent = s.wavData;
  if (s.lengthUnknown) {
    lines.push_back(Format("The length of source file %s cannot be checked: %s", source, s.uncheckedWhy));
  } else if (s.holdsMore) {
    lines.push_back("Source file " + source + " holds more audio than its header announces: its header announces " +
                    s.announced + " of audio (" + std::to_string(extent.announcedBytes) +
                    " data bytes), the file holds " + s.present + " (" + std::to_string(extent.unannouncedBytes) +
                    " more bytes after the announced data)");
  } else if (s.endsEarly) {
    lines.push_back("Source file " + source + " ends early: its header announces " + s.announced + " of audio (" +
                    std::to_string(extent.announcedBytes) + " data bytes), the file holds " + s.present + " (" +
                    std::to_string(extent.presentBytes) + " bytes, " + s.share + ")");
  }
}

}  // namespace

std::vector<std::string> SourceMeasureLog(const std::string& source, const SourceShortfall& s) {
  std::vector<std::string> lines;
  if (!s.taken) return lines;
  if (s.nonFiniteSamples != 0) lines.push_back(NonFiniteSamplesText(source, s.nonFiniteSamples, false));
  if (s.measured) {
    lines.push_back(Format("Source file %s as decoded: RMS level %s dBFS, %s of its samples at full scale", source,
                           DbText(s.levels.RmsDbfs()), ShareText(s.levels.ShareOf(s.levels.atFullScale))));
    if (s.levels.beyondFullScale != 0) lines.push_back(BeyondFullScaleText(source, s.levels, false));
  }
  if (s.wav) {
    LogWavSource(source, s, lines);
  } else {
    LogSourceBytes(source, s, lines);
  }
  return lines;
}

std::vector<std::string> SourceShortfallReport(const std::string& source, const SourceShortfall& shortfall) {
  std::vector<std::string> lines;
  for (const ShortfallRow& row : kShortfallRows) {
    if (row.holds(shortfall)) row.report(source, shortfall, lines);
  }
  return lines;
}

std::vector<std::string> RaisedBeyondReport(const std::string& source, const RaisedBeyond& raised) {
  std::vector<std::string> lines;
  const std::string name = GetFileNamePart(source);
  if (raised.volume > kRaisedBeyondNamed) {
    const int32_t db = gSettings.normalizeVolDB;
    if (db > 0) {
      AddReportLine(lines,
                    "\"Normalize Vol dB\" %d of Normalize Volume brings the level of %s to %d dB above full scale, "
                    "beyond which more than 1 in 100 of its samples were taken. For a level below full scale, give "
                    "a negative number, such as the default -24.",
                    db, name, db);
    } else {
      AddReportLine(lines,
                    "\"Normalize Vol dB\" %d of Normalize Volume brings the level of %s so near full scale that "
                    "more than 1 in 100 of its samples were taken beyond it. Choose a lower value.",
                    db, name);
    }
  }
  if (raised.frequency > kRaisedBeyondNamed) {
    AddReportLine(lines,
                  "\"Gain Frequency\" %d of Normalize Frequency took more than 1 in 100 of the samples of %s "
                  "beyond full scale. Choose a lower value.",
                  gSettings.gainFrequency, name);
  }
  return lines;
}

SourceKept ReasonToKeepSource(const SourceShortfall& shortfall, bool earlierProblem, const std::string& folderSyncFault,
                              const std::string& sourceChange) {
  switch (SourceKeepOf(shortfall, earlierProblem, !folderSyncFault.empty(), !sourceChange.empty())) {
    case SourceKeep::Shortfall:
      return {ShortfallKeepReason(shortfall), false};
    case SourceKeep::EarlierProblem:
      return {"an earlier file of this run had a problem", false, true};
    case SourceKeep::FolderNotOnDisk:
      return {"the folder of its new file could not be written to the disk (" + folderSyncFault +
                  "), so the new file may not be on the disk yet",
              true};
    case SourceKeep::SourceChanged:
    case SourceKeep::None:
      break;
  }
  // A source whose name no longer leads to the file that was processed is a
  // problem of the run: the user must look at it.
  return {sourceChange, true};
}

namespace {

using Operation = std::pair<const char*, int32_t GlobalSettings::*>;

// The ticked ones of these operations, joined for a sentence ("Filter
// Frequencies and Normalize Volume"); "" when none is ticked.
template <size_t N>
std::string TickedOf(const std::array<Operation, N>& operations) {
  std::vector<std::string> ticked;
  for (const auto& [name, enabled] : operations) {
    if (gSettings.*enabled != 0) ticked.push_back(Translate(name));
  }
  std::string joined;
  for (size_t i = 0; i < ticked.size(); ++i) {
    if (i != 0) joined += i + 1 == ticked.size() ? " " + Translate("and") + " " : std::string(", ");
    joined += ticked[i];
  }
  return joined;
}

// The ticked operations that can bring a recording to silence, in the order
// they run: a gain far below zero (Normalize Volume, Normalize Frequency), a
// pass band that holds nothing (Filter Frequencies), the centre of two
// channels of opposite polarity (Stereo Modifiers).
std::string TickedOperationsThatCanSilence() {
  return TickedOf(std::array<Operation, 4>{{
      {"Filter Frequencies", &GlobalSettings::filterFrequencies},
      {"Stereo Modifiers", &GlobalSettings::stereoModifiers},
      {"Normalize Frequency", &GlobalSettings::normalizeFrequency},
      {"Normalize Volume", &GlobalSettings::normalizeVolume},
  }});
}

// Every ticked operation: any of them set far enough from its defaults can
// take the music out (Minimize Small Pops with a "DePop Peak Factor" of 0
// limits everything above some hundreds of Hz to nothing).
std::string TickedOperations() {
  return TickedOf(std::array<Operation, 7>{{
      {"Minimize Big Clicks", &GlobalSettings::minimizeBigClicks},
      {"Minimize Small Pops", &GlobalSettings::minimizePops},
      {"Filter Frequencies", &GlobalSettings::filterFrequencies},
      {"Minimize Tape Hiss", &GlobalSettings::minimizeNoise},
      {"Normalize Frequency", &GlobalSettings::normalizeFrequency},
      {"Normalize Volume", &GlobalSettings::normalizeVolume},
      {"Stereo Modifiers", &GlobalSettings::stereoModifiers},
  }});
}

// A line said in the log (untranslated) and in the report (translated).
struct Said {
  std::string log;
  std::string report;
};

template <class... Texts>
Said Say(const char* english, const Texts&... texts) {
  return {Format(english, texts...), FormatLocalized(english, Translate(english), texts...)};
}

// The ticked operations named in a sentence that ends "can ..." (withThem),
// or the advice to check the settings of every operation when none of them
// is ticked (without).
template <class... Texts>
Said NamingOperations(const char* withThem, const char* without, const Texts&... texts) {
  const std::string operations = TickedOperationsThatCanSilence();
  return operations.empty() ? Say(without, texts...) : Say(withThem, texts..., operations);
}

// "left" or "right": the name of a channel of a stereo file.
std::string ChannelName(uint32_t c) { return Translate(c == 0 ? "left" : "right"); }

// A destination whose level fell to silence, or to a few steps of its
// samples.
std::optional<Said> LevelLost(const std::string& destination, const SourceShortfall& source, const ReadBackResult& back,
                              const DestinationVerdict& v) {
  const SampleLevels& from = source.levels;
  const SampleLevels& to = back.levels;
  if (v.silent) {
    return NamingOperations(
        "Destination file %s holds only silence, while its source file holds "
        "sound: %s can "
        "bring a recording to silence. Check their settings",
        "Destination file %s holds only silence, while its source file holds "
        "sound. Check the "
        "settings of the operations of this run",
        destination);
  }
  if (!v.coarse) return std::nullopt;
  const uint32_t coarse = v.coarseChannel, values = v.coarseValues;
  // Its level may even be above its source's: the rounding of a recording
  // below the smallest step leaves a step's worth of offset.
  const std::string bits = std::to_string(back.bitsPerSample);
  const std::string level = DbText(from.RmsDbfs());
  if (to.channels == 1) {
    return Say(
        "Destination file %s holds only %u different sample values, "
        "while its source file holds many more: "
        "its %s-bit samples are too coarse for a recording at %s dBFS. "
        "Raise its level with Normalize "
        "Volume, or choose a greater bit depth for the output",
        destination, values, bits, level);
  }
  return Say(
      "Destination file %s holds only %u different sample values in its "
      "%s channel, while its source file "
      "holds many more: its %s-bit samples are too coarse for a "
      "recording at %s dBFS. Raise its level with "
      "Normalize Volume, or choose a greater bit depth for the output",
      destination, values, ChannelName(coarse), bits, level);
}

// "88 Hz", "11.3 kHz": a band's edge in a sentence.
std::string FrequencyText(double hz) { return hz < 1000.0 ? Format("%.0f Hz", hz) : Format("%.1f kHz", hz / 1000.0); }

// A share of the source's sound ("97%").
std::string SoundShareText(double share) { return Format("%.0f%%", 100.0 * share); }

// What to look at when a destination lost the sound of its source, each
// thing that can have done it, most likely first: Filter Frequencies for
// bands taken out, channels that cancelled each other (made mono, or by
// "Center channel only") for what follows nothing, a gain too far down for
// a recording buried in the rounding of its samples; the external command
// in every case.
Said WhereTheSoundWent(SoundLoss loss, const SourceShortfall& source, const ReadBackResult& back, const RunShape& run) {
  const std::string& output = run.output;
  const bool stereoSource = source.levels.channels == 2;
  std::vector<Said> causes;
  const auto filter = [&] {
    if (!run.filterFrequencies) return;
    causes.push_back(
        Say("Filter Frequencies takes out the frequencies it is "
            "set to remove, whatever they hold. "
            "Check its settings"));
  };
  const auto channels = [&] {
    if (stereoSource && run.stereoModifiers && run.centerOnly) {
      causes.push_back(
          Say("\"Center channel only\" of Stereo Modifiers keeps "
              "what the two channels of the source "
              "share, and two channels of which one is in "
              "reversed polarity share nothing. Untick it "
              "in the settings of Stereo Modifiers"));
    }
    if (stereoSource && back.levels.channels == 1 && (output == "WAV" || output == "MP3")) {
      causes.push_back(
          Say("Made mono, two channels of which one is in "
              "reversed polarity cancel each other out. "
              "Choose \"Stereo\" as the channels of the %s output "
              "in the Advanced Options (the setting \"Output %s "
              "Channels\" 2), or turn "
              "that channel the right way round first",
              output, output));
    }
  };
  switch (loss) {
    case SoundLoss::BandsTakenOut:
      filter();
      channels();
      break;
    case SoundLoss::FollowsNothing:
      channels();
      filter();
      break;
    case SoundLoss::Buried:
      channels();
      // The MP3 writer and an external command are handed 16-bit samples,
      // whatever the bit depth of WAV outputs.
      if (output == "WAV") {
        causes.push_back(
            NamingOperations("%s can bring a recording down so far. "
                             "Check their settings, or choose a "
                             "greater bit depth for the output",
                             "Check the settings of the operations of "
                             "this run, or choose a greater bit "
                             "depth for the output"));
      } else {
        causes.push_back(NamingOperations("%s can bring a recording down so far. Check their settings",
                                          "Check the settings of the operations of this run"));
      }
      break;
  }
  if (output == "EXT") causes.push_back(Say("Check the external command of the output"));
  if (causes.empty()) {
    const std::string ticked = TickedOperations();
    return ticked.empty() ? Say("Check the settings of the operations of this run")
                          : Say("Check the settings of %s", ticked);
  }
  Said joined = causes.front();
  for (size_t i = 1; i < causes.size(); ++i) {
    joined.log += ". " + causes[i].log;
    joined.report += ". " + causes[i].report;
  }
  return joined;
}

// A destination whose sound is no longer its source's: bands that carried
// the music taken out of it, a level over time that follows nothing of the
// source's (noise left where the music was), or a recording brought so far
// down that only a few steps of its samples are left. A gain, hiss and
// clicks taken out, a rumble or hum filter, another rate and a lossy coding
// leave it held.
std::optional<Said> SoundGone(const std::string& destination, const SoundComparison& c, const SourceShortfall& source,
                              const ReadBackResult& back, const DestinationVerdict& v, const RunShape& run) {
  if (!v.lost) return std::nullopt;
  Said line;
  if (v.loss == SoundLoss::Buried) {
    const std::string headroom = Format("%.0f", std::max(c.headroomDb, 0.0));
    line = std::isinf(c.sourceHeadroomDb) ? Say("Destination file %s no longer holds the sound of its "
                                                "source file: it stands only %s dB above "
                                                "the rounding noise of its samples, while its source file "
                                                "has float samples",
                                                destination, headroom)
                                          : Say("Destination file %s no longer holds the sound of its "
                                                "source file: it stands only %s dB above "
                                                "the rounding noise of its samples, its source file %s dB "
                                                "above its own",
                                                destination, headroom, Format("%.0f", c.sourceHeadroomDb));
  } else if (v.loss == SoundLoss::BandsTakenOut) {
    double low = 0.0, high = 0.0;
    for (size_t b = kSoundBands; b-- > 0;) {
      if (!c.bands[b].compared || c.bands[b].held || !(c.bands[b].levelDb < -kBandFallLimitDb)) continue;
      low = SoundBandLow(b);
      if (high == 0.0) high = SoundBandHigh(b);
    }
    if (c.heldShare == 0.0 && c.unfollowedShare == 0.0) {
      line =
          Say("Destination file %s no longer holds the sound of its source "
              "file: nothing of it is left from %s "
              "to %s",
              destination, FrequencyText(low), FrequencyText(high));
    } else {
      line =
          Say("Destination file %s no longer holds the sound of its source "
              "file: %s of the sound of its source "
              "(weighed as the ear hears it), from %s to %s, lies more than %s "
              "dB below the rest in it, their "
              "levels matched",
              destination, SoundShareText(c.removedShare), FrequencyText(low), FrequencyText(high),
              Format("%.0f", kBandFallLimitDb));
    }
  } else {
    line =
        Say("Destination file %s no longer holds the sound of its source file: "
            "in the bands that carry %s of "
            "the sound of its source (weighed as the ear hears it), its level "
            "from one moment to the next follows "
            "nothing of the source's, as noise left where the music was would",
            destination, SoundShareText(c.unfollowedShare));
  }
  const Said advice = WhereTheSoundWent(v.loss, source, back, run);
  return Said{line.log + ". " + advice.log, line.report + ". " + advice.report};
}

// A destination that clipped more of its samples than its source holds loud.
std::optional<Said> Clipped(const std::string& destination, const SampleLevels& from, const DestinationVerdict& v) {
  if (!v.clipped) return std::nullopt;
  const Clipping& clipping = v.clipping;
  const double loudShare = from.ShareOf(from.nearFullScale);
  const std::string loudest = PeakDbText(from.peak);
  const std::string clipped = ShareText(clipping.share), loud = ShareText(loudShare);
  if (clipping.beyondClipped == 0) {
    return Say(
        "Destination file %s is clipped: %s of its samples are cut flat "
        "at full scale, against %s of loud "
        "samples in its source file",
        destination, clipped, loud);
  }
  if (from.beyondFullScale == 1) {
    return Say(
        "Destination file %s holds clipped the 1 sample of its source "
        "file that goes beyond full scale (at "
        "%s dBFS): %s of its samples are clipped, against %s of loud "
        "samples in its source file",
        destination, loudest, clipped, loud);
  }
  if (clipping.beyondClipped == from.beyondFullScale) {
    return Say(
        "Destination file %s holds clipped the %I64u samples of its "
        "source file that go beyond full scale "
        "(the loudest at %s dBFS): %s of its samples are clipped, "
        "against %s of loud samples in its source "
        "file",
        destination, from.beyondFullScale, loudest, clipped, loud);
  }
  return Say(
      "Destination file %s holds clipped %I64u of the %I64u samples of "
      "its source file that go beyond full "
      "scale (the loudest at %s dBFS): %s of its samples are clipped, "
      "against %s of loud samples in its "
      "source file",
      destination, clipping.beyondClipped, from.beyondFullScale, loudest, clipped, loud);
}

// A share of the samples as the steps' lines give it ("81.9%").
std::string StepShareText(double share) { return Format("%.1f", 100.0 * share) + "%"; }

// A destination that a step raised past full scale: most of it was cut flat
// there (which the line of a clipped destination says already), or squeezed
// back by the step's limiter.
std::vector<Said> RaisedBeyondLost(const std::string& destination, const RunShape& run, const DestinationVerdict& v) {
  std::vector<Said> lines;
  if (!v.raised || v.clipped) return lines;
  const auto say = [&](double share, int32_t settingDb, bool limited, const char* whenLimited,
                       const char* whenClipped) {
    if (!RaisedPastFullScale(share, settingDb)) return;
    lines.push_back(Say(limited ? whenLimited : whenClipped, destination, settingDb, StepShareText(share)));
  };
  say(run.raised.volume, run.normalizeVolDb, gSettings.supressClipping != 0,
      "Destination file %s no longer holds the sound of its source file: \"Normalize Vol dB\" %d asks for a "
      "level above full scale, and Normalize Volume took %s of its samples beyond it, where \"Supress Clipping\" "
      "squeezed them back",
      "Destination file %s no longer holds the sound of its source file: \"Normalize Vol dB\" %d asks for a "
      "level above full scale, and Normalize Volume took %s of its samples beyond it, where they were clipped");
  say(run.raised.frequency, run.gainFrequencyDb, gSettings.supressClippingFrequency != 0,
      "Destination file %s no longer holds the sound of its source file: \"Gain Frequency\" %d of Normalize "
      "Frequency took %s of its samples beyond full scale, where \"Supress Clipping Frequency\" squeezed them "
      "back",
      "Destination file %s no longer holds the sound of its source file: \"Gain Frequency\" %d of Normalize "
      "Frequency took %s of its samples beyond full scale, where they were clipped");
  return lines;
}

// Each channel brought to the target level by itself raises a channel of
// only hiss (a dead channel of a tape) as far as the music of the other.
std::optional<Said> ChannelRaised(const std::string& destination, const SampleLevels& from, const SampleLevels& to,
                                  const DestinationVerdict& v) {
  if (!v.channelRaised) return std::nullopt;
  const uint32_t raised = v.raisedChannel;
  return Say(
      "Destination file %s has its %s channel raised %s dB against its "
      "%s channel (RMS levels %s and %s "
      "dBFS, in its source file %s and %s dBFS): \"Balance Channels\" "
      "of Normalize Volume brought a channel "
      "far quieter than the other, such as the hiss of a dead channel, "
      "up to the level of the music. Untick "
      "\"Balance Channels\" in the settings of Normalize Volume",
      destination, ChannelName(raised), Format("%.1f", v.riseDb), ChannelName(1 - raised),
      DbText(to.ChannelRmsDbfs(raised)), DbText(to.ChannelRmsDbfs(1 - raised)), DbText(from.ChannelRmsDbfs(raised)),
      DbText(from.ChannelRmsDbfs(1 - raised)));
}

// A destination whose channels were folded into one where they cancel each
// other out: the fold of its source's channels lies far below their levels.
std::optional<Said> FoldCancelled(const std::string& destination, const SourceShortfall& source,
                                  const ReadBackResult& back, const DestinationVerdict& v, const RunShape& run) {
  if (!v.foldCancelled) return std::nullopt;
  const double fold = v.foldDb;
  const Said line =
      Say("Destination file %s holds the two channels of its "
          "source file folded into one, and they "
          "cancel each other out: their fold lies %s dB below "
          "the level of the channels it was made "
          "of (weighed as the ear hears it), where channels that "
          "share the music lie within a few dB",
          destination, Format("%.0f", -fold));
  const Said advice = WhereTheSoundWent(SoundLoss::FollowsNothing, source, back, run);
  return Said{line.log + ". " + advice.log, line.report + ". " + advice.report};
}

// A destination that could not be weighed against its source: where the
// sound of one of them lies over time was not measured, and nothing else
// proves that the music is in it.
std::optional<Said> Unweighed(const std::string& destination, const SourceShortfall& source,
                              const DestinationVerdict& v) {
  if (!v.unweighed) return std::nullopt;
  if (source.levels.profile.Rate() == 0) {
    return Say(
        "Destination file %s could not be weighed against its source file: the sound of its source file was not "
        "measured as it was decoded, so nothing proves that the new file holds it",
        destination);
  }
  return Say(
      "Destination file %s could not be weighed against its source file: its own sound was not measured as it "
      "was read back, so nothing proves that it holds the sound of its source file",
      destination);
}

// The report lines of a destination, whole and of finite samples, that does
// not hold the sound of its source: one for each measure that fails.
std::vector<Said> SoundLostReport(const std::string& destination, const SourceShortfall& source,
                                  const ReadBackResult& back, const SoundComparison& comparison,
                                  const DestinationVerdict& v, const RunShape& run) {
  std::vector<Said> lines;
  if (std::optional<Said> line = LevelLost(destination, source, back, v)) {
    lines.push_back(std::move(*line));
  } else if (std::optional<Said> gone = SoundGone(destination, comparison, source, back, v, run)) {
    lines.push_back(std::move(*gone));
  } else if (std::optional<Said> unweighed = Unweighed(destination, source, v)) {
    lines.push_back(std::move(*unweighed));
  } else if (std::optional<Said> folded = FoldCancelled(destination, source, back, v, run)) {
    lines.push_back(std::move(*folded));
  }
  if (source.measured) {
    if (std::optional<Said> line = Clipped(destination, source.levels, v)) lines.push_back(std::move(*line));
  }
  for (Said& line : RaisedBeyondLost(destination, run, v)) lines.push_back(std::move(line));
  if (!source.measured) return lines;
  if (std::optional<Said> line = ChannelRaised(destination, source.levels, back.levels, v)) {
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

DestinationCheck CheckReadBack(const std::string& destination, const AudioLength* written,
                               const SourceShortfall& source, const ReadBackResult& back) {
  DestinationCheck check;
  const DestinationVerdict::State state = DestinationStateOf(written, back);
  if (state == DestinationVerdict::State::Unmeasured) {
    const char* english =
        "Destination file %s could not be checked: the "
        "length of the audio written could not be "
        "measured";
    check.log.push_back(Format(english, destination));
    check.fault = FormatLocalized(english, Translate(english), destination);
    return check;
  }
  if (state == DestinationVerdict::State::Unread) {
    const char* english = "Destination file %s could not be read back (%s)";
    check.log.push_back(Format(english, destination, back.failure));
    check.fault = FormatLocalized(english, Translate(english), destination, back.failure);
    return check;
  }
  const std::string writtenText =
      FormatAudioLength(static_cast<double>(written->frames) / std::max<uint32_t>(written->rate, 1));
  const std::string foundText =
      FormatAudioLength(static_cast<double>(back.found.frames) / std::max<uint32_t>(back.found.rate, 1));
  if (state == DestinationVerdict::State::NotWhole) {
    check.log.push_back(Format(
        "Destination file %s is not whole: read back, "
        "it holds %I64u frames at %u Hz (%s); "
        "%I64u frames at %u Hz (%s) were written",
        destination, back.found.frames, back.found.rate, foundText, written->frames, written->rate, writtenText));
    const char* english =
        "Destination file %s is not whole: it holds %s of "
        "audio, while %s were written";
    check.fault = FormatLocalized(english, Translate(english), destination, foundText, writtenText);
    return check;
  }
  if (state == DestinationVerdict::State::NotFinite) {
    const bool one = back.nonFiniteSamples == 1;
    check.log.push_back(Format(one ? "Destination file %s holds %I64u sample that is not a number"
                                   : "Destination file %s holds %I64u samples that are not numbers",
                               destination, back.nonFiniteSamples));
    const char* english = one ? "Destination file %s is damaged: %I64u of its "
                                "samples is not a number"
                              : "Destination file %s is damaged: %I64u of its "
                                "samples are not numbers";
    check.fault = FormatLocalized(english, Translate(english), destination, back.nonFiniteSamples);
    return check;
  }
  check.log.push_back(Format("Destination file %s was read back: it holds %I64u frames at %u Hz (%s)", destination,
                             back.found.frames, back.found.rate, foundText));
  if (!back.samplesKnown) return check;
  check.log.push_back(
      Format("Destination file %s as read back: RMS level %s dBFS, %s of its "
             "samples at full scale, "
             "%I64u beyond it",
             destination, DbText(back.levels.RmsDbfs()), ShareText(back.levels.ShareOf(back.levels.atFullScale)),
             back.levels.beyondFullScale));
  const SoundComparison comparison = CompareWithSource(source, back);
  const RunShape run = ShapeOfRun();
  const DestinationVerdict verdict = JudgeDestination(written, source, back, comparison, run);
  if (comparison.judged) {
    check.log.push_back(
        Format("Destination file %s against its source file, their levels matched (%s "
               "dB) and its "
               "sound %s ms later: it holds %s of the sound of its source, %s lies in "
               "bands far below "
               "the rest, %s follows nothing of it over %I64u frames of 100 ms; it "
               "stands %s dB above "
               "the rounding noise of its samples, its source %s dB above its own",
               destination, Format("%+.1f", comparison.levelDb), Format("%.0f", comparison.lagSeconds * 1000.0),
               SoundShareText(comparison.heldShare), SoundShareText(comparison.removedShare),
               SoundShareText(comparison.unfollowedShare), comparison.frames, Format("%.0f", comparison.headroomDb),
               Format("%.0f", comparison.sourceHeadroomDb)));
  }
  if (verdict.folded && std::isfinite(verdict.foldDb)) {
    check.log.push_back(
        Format("Destination file %s holds the two channels of its source file "
               "folded into one: "
               "their fold lies %s dB against the mean of their levels",
               destination, Format("%+.1f", verdict.foldDb)));
  }
  for (const Said& line : SoundLostReport(destination, source, back, comparison, verdict, run)) {
    check.soundLost = true;
    check.log.push_back(line.log);
    check.fault += (check.fault.empty() ? "" : ".\n") + CutToCharacters(line.report, kFormatStringMax);
  }
  check.soundUnproved = verdict.unweighed && !verdict.clipped && !verdict.raised && !verdict.channelRaised;
  return check;
}

}  // namespace velmarod
