#include "batch/SourceMayBeDeleted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "batch/RunBatch.h"
#include "batch/SourceFileKind.h"
#include "codec/SampleChecksums.h"
#include "codec/SourceLength.h"
#include "codec/WavSourceLength.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/Format.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/WaveFile.h"
#include "engine/ChunkScheduler.h"

namespace velmarod {

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  // By the name its folder holds: a disk that ignores letter case may
  // number each spelling of one file apart.
  if (!path.empty() && ::stat(SpellingOnDisk(path).c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

bool NamesSameFile(const std::string& a, const std::string& b) {
  return a == b || SameFile(IdentityOf(a), IdentityOf(b));
}

std::string NonFiniteSamplesText(const std::string& source, uint64_t count, bool translated) {
  const char* english = count == 1 ? "%I64u sample of %s was not a number and was read as silence"
                                    : "%I64u samples of %s were not numbers and were read as silence";
  const std::string name = GetFileNamePart(source);
  return translated ? FormatLocalized(english, Translate(english), count, name) : Format(english, count, name);
}

namespace {

// A level in dB of full scale, with its sign ("-20.3", "+12.0"). A level
// above full scale never reads "+0.0": it gets the decimals that show it
// ("+0.03").
std::string DbText(double db) {
  if (!std::isfinite(db)) return "-inf";
  std::string text = Format("%+.1f", db);
  for (int decimals = 2; db > 0.0 && text.find_first_of("123456789") == std::string::npos && decimals <= 15;
       ++decimals) {
    text = Format("%+.*f", decimals, db);
  }
  return text;
}

// The level of a sample of magnitude peak.
std::string PeakDbText(double peak) { return DbText(20.0 * std::log10(peak)); }

// A share of the samples as a percentage ("6.02%").
std::string ShareText(double share) { return Format("%.2f%%", 100.0 * share); }

// "N samples of NAME go beyond full scale (the loudest at +X dBFS)",
// untranslated (for the log) or translated (for the report).
std::string BeyondFullScaleText(const std::string& source, const SampleLevels& levels, bool translated) {
  const char* english = levels.beyondFullScale == 1
                            ? "%I64u sample of %s goes beyond full scale (at %s dBFS)"
                            : "%I64u samples of %s go beyond full scale (the loudest at %s dBFS)";
  const std::string name = GetFileNamePart(source);
  const std::string loudest = PeakDbText(levels.peak);
  return translated ? FormatLocalized(english, Translate(english), levels.beyondFullScale, name, loudest)
                    : Format(english, levels.beyondFullScale, name, loudest);
}

// Nothing proves a source whole: its length cannot be read from its bytes
// (why says so). Logged, and a reason to keep it when sources are deleted.
void MarkLengthUnchecked(const std::string& source, const std::string& why, SourceShortfall& s) {
  LogLine(Format("The length of source file %s cannot be checked: %s", source, why));
  s.lengthUnchecked = gSettings.deleteAfterProcessing != 0;
  s.uncheckedWhy = why;
}

// How much shorter a recording is than announced, in a unit that shows it
// (a length of "15.0 s" may lack anything up to a tenth of a second):
// hundredths of a millisecond under a millisecond, milliseconds under a
// second, both rounded up so that what is missing never reads as nothing;
// seconds from there. Samples where there is no rate to time them by.
std::string ShortfallText(uint64_t missingSamples, uint32_t rate) {
  if (rate == 0) return Format(missingSamples == 1 ? "%I64u sample" : "%I64u samples", missingSamples);
  const double seconds = static_cast<double>(missingSamples) / rate;
  if (seconds < 0.001) {
    // Fewer samples than a millisecond holds: the product stays far within 64 bits.
    const uint64_t hundredths = (missingSamples * 100000 + rate - 1) / rate;
    return Format("%I64u.%02u ms", hundredths / 100, static_cast<unsigned>(hundredths % 100));
  }
  if (seconds < 1.0) return Format("%I64u ms", static_cast<uint64_t>(std::ceil(seconds * 1000.0)));
  return FormatAudioLength(seconds);
}

// "Source file NAME is damaged: its decoder could not decode N stretches of
// it" for the log (untranslated), or "NAME is damaged: ..." for the report.
std::string DecodeErrorsText(const std::string& source, uint64_t stretches, bool translated) {
  if (!translated) {
    return Format(stretches == 1 ? "Source file %s is damaged: its decoder could not decode %I64u stretch of it"
                                 : "Source file %s is damaged: its decoder could not decode %I64u stretches of it",
                  source, stretches);
  }
  const char* english = stretches == 1 ? "%s is damaged: its decoder could not decode %I64u stretch of it"
                                       : "%s is damaged: its decoder could not decode %I64u stretches of it";
  return FormatLocalized(english, Translate(english), source, stretches);
}

// A source that is no WAV file (whose header is weighed against its data
// elsewhere): its decoded audio against what its own bytes say of its
// length, and what its decoder reported; logged when it falls short.
void MeasureSourceBytes(const std::string& source, const DecodedSource& decoded, SourceShortfall& s) {
  // A run of one entry at a time reads here on its own thread: a Stop ends
  // the reading, and the source, proved whole by nothing, stays.
  const SourceLength length = ReadSourceLength(source, [] { return GetUserAbort() != 0; });
  // How much was read: the frames a decoder gave at its rate; of a file the
  // program's own readers took (W64, CAF), the samples they measured, at the
  // rate its header states.
  uint64_t framesRead = decoded.frames;
  uint32_t rate = std::max<uint32_t>(decoded.rate, 1);
  if (!decoded.coded && decoded.measured && decoded.levels.channels != 0 && length.rate != 0) {
    framesRead = decoded.levels.samples / decoded.levels.channels;
    rate = length.rate;
  }
  s.decoded = FormatAudioLength(static_cast<double>(framesRead) / rate);
  s.decodeErrors = decoded.decodeErrors;
  const auto unchecked = [&](const std::string& why) { MarkLengthUnchecked(source, why, s); };
  if (length.wavHeader) {
    unchecked(WavHeaderFault(source));
  } else if (!length.counted || length.rate == 0) {
    unchecked(length.uncounted);
  } else if (!decoded.coded && decoded.measured) {
    // Read by the WAV reader (an RF64 file), which reads all that its header
    // says is there: whether it is there, its bytes say below.
    LogLine(Format("By %s, source file %s holds %I64u samples at %u Hz", length.countedBy, source, length.samples,
                   length.rate));
  } else if (!decoded.coded || decoded.rate == 0) {
    unchecked("what its decoder gave could not be counted");
  } else {
    LogLine(Format("Source file %s decodes to %I64u frames at %u Hz (%s); by %s, its %s file holds %I64u samples at "
                   "%u Hz (%s)",
                   source, decoded.frames, decoded.rate, s.decoded, length.countedBy, length.kind, length.samples,
                   length.rate, FormatAudioLength(static_cast<double>(length.samples) / length.rate)));
    // In time: decoded / rate < samples / length.rate. The products are
    // taken in 128 bits: a count read from a file's bytes times the rate a
    // decoder gave may pass 64.
    unsigned __int128 heard = static_cast<unsigned __int128>(decoded.frames) * length.rate;
    unsigned __int128 held = static_cast<unsigned __int128>(length.samples) * decoded.rate;
    s.decodedShort = heard < held;
    if (s.decodedShort) {
      s.decodedOf = FormatAudioLength(static_cast<double>(length.samples) / length.rate);
      // In the file's own samples, rounded up; worked out before the
      // products are scaled down for the share.
      const unsigned __int128 missing = (held - heard + decoded.rate - 1) / decoded.rate;
      s.decodedMissing = ShortfallText(
          missing > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(missing), length.rate);
      for (; (held >> 64) != 0; heard >>= 1, held >>= 1) {
      }
      s.decodedShare = FormatPresentShare(static_cast<uint64_t>(heard), static_cast<uint64_t>(held));
      LogLine(Format("Source file %s is damaged or cut short: it decodes to less audio than its file holds", source));
    }
  }
  s.cutShort = length.cut;
  s.damagedInside = length.damaged;
  // The checksums of its samples were checked as it was decoded, where its
  // format's own library made the temporary WAV; else they are checked now.
  const SampleChecksums sums =
      decoded.samplesChecked ? decoded.checksums : CheckSampleChecksums(source, length.kind);
  if (!sums.checked.empty() && !sums.stopped) LogLine(Format("Source file %s: %s were checked", source, sums.checked));
  if (!sums.damaged.empty()) s.damagedInside += (s.damagedInside.empty() ? "" : "; ") + sums.damaged;
  // Its checksums hold with its correction file, but what was restored was
  // decoded without it: the lossy part of the recording alone.
  if (!decoded.samplesChecked && !sums.correction.path.empty()) {
    s.damagedInside += (s.damagedInside.empty() ? "" : "; ") +
                       Format("it was decoded without its correction file %s, so only the lossy part of the "
                              "recording was restored",
                              GetFileNamePart(sums.correction.path));
  }
  if (!s.cutShort.empty()) {
    LogLine(Format("Source file %s is cut short: %s, after %s of audio", source, s.cutShort, s.decoded));
  }
  if (!s.damagedInside.empty()) LogLine(Format("Source file %s is damaged: %s", source, s.damagedInside));
  if (s.decodeErrors != 0) {
    LogLine(DecodeErrorsText(source, s.decodeErrors, false));
  }
  s.damaged = s.decodedShort || !s.cutShort.empty() || !s.damagedInside.empty() || s.decodeErrors != 0;
}

}  // namespace

SourceShortfall MeasureSourceShortfall(const std::string& source, uint64_t nonFiniteSamples,
                                       const DecodedSource& decoded) {
  SourceShortfall s;
  s.nonFiniteSamples = nonFiniteSamples;
  if (nonFiniteSamples != 0) LogLine(NonFiniteSamplesText(source, nonFiniteSamples, false));
  s.measured = decoded.measured;
  s.levels = decoded.levels;
  if (decoded.measured) {
    LogLine(Format("Source file %s as decoded: RMS level %s dBFS, %s of its samples at full scale", source,
                   DbText(decoded.levels.RmsDbfs()), ShareText(decoded.levels.ShareOf(decoded.levels.atFullScale))));
    if (decoded.levels.beyondFullScale != 0) LogLine(BeyondFullScaleText(source, decoded.levels, false));
  }
  WavDataExtent extent;
  const bool wav = MeasureWavData(source, extent);
  if (!wav) {
    MeasureSourceBytes(source, decoded, s);
    return s;
  }
  if (decoded.coded) {
    // A WAV file that holds MPEG audio or another codec: what its decoder
    // could not decode.
    s.decoded = FormatAudioLength(static_cast<double>(decoded.frames) / std::max<uint32_t>(decoded.rate, 1));
    s.decodeErrors = decoded.decodeErrors;
    if (s.decodeErrors != 0) {
      LogLine(DecodeErrorsText(source, s.decodeErrors, false));
    }
    s.damaged = s.decodeErrors != 0;
  }
  // A header written before its data was (to a pipe, or by a recording
  // that could not finish it) says nothing of the length: the data runs to
  // the end of the file, wherever that is.
  if (const std::string unstated = WavHeaderStatesNoLength(source); !unstated.empty()) {
    MarkLengthUnchecked(source, unstated, s);
    return s;
  }
  s.endsEarly = WavEndsEarly(extent);
  s.holdsMore = WavHoldsMoreThanAnnounced(extent);
  if (!s.endsEarly && !s.holdsMore) return s;
  const uint64_t held = s.holdsMore ? extent.announcedBytes + extent.unannouncedBytes : extent.presentBytes;
  const double rate = extent.bytesPerSecond;
  if (rate > 0) {
    s.present = FormatAudioLength(static_cast<double>(held) / rate);
    s.announced = FormatAudioLength(extent.announcedBytes / rate);
    // Less than a tenth of a second more shows as the same length: the
    // extra bytes say what the difference is.
    if (s.holdsMore && s.present == s.announced) {
      s.present = s.announced + " and " + std::to_string(extent.unannouncedBytes) + " bytes more";
    }
  } else {
    // No byte rate to turn the sizes into time: the sizes themselves.
    s.present = std::to_string(held) + " bytes";
    s.announced = std::to_string(extent.announcedBytes) + " bytes";
  }
  if (s.holdsMore) {
    LogLine("Source file " + source + " holds more audio than its header announces: its header announces " +
            s.announced + " of audio (" + std::to_string(extent.announcedBytes) + " data bytes), the file holds " +
            s.present + " (" + std::to_string(extent.unannouncedBytes) + " more bytes after the announced data)");
    return s;
  }
  s.share = FormatPresentShare(extent.presentBytes, extent.announcedBytes);
  // In time, the frames that are not whole: a byte missing of the last one
  // loses that frame. In bytes only where there is no rate to time them by.
  const uint64_t missingBytes = extent.announcedBytes - extent.presentBytes;
  const uint64_t frameBytes = std::max<uint64_t>(extent.blockAlign, 1);
  s.missing = extent.sampleRate == 0
                  ? Format(missingBytes == 1 ? "%I64u byte" : "%I64u bytes", missingBytes)
                  : ShortfallText((missingBytes + frameBytes - 1) / frameBytes, extent.sampleRate);
  LogLine("Source file " + source + " ends early: its header announces " + s.announced + " of audio (" +
          std::to_string(extent.announcedBytes) + " data bytes), the file holds " + s.present + " (" +
          std::to_string(extent.presentBytes) + " bytes, " + s.share + ")");
  return s;
}

namespace {

template <class... Texts>
void AddReportLine(std::vector<std::string>& lines, const char* english, const Texts&... texts) {
  lines.push_back(CutToCharacters(FormatLocalized(english, Translate(english), texts...), kFormatStringMax));
}

// The ways a source falls short of whole or of full scale, side by side: the
// test, the reason to keep the source for it ("Delete After Processing"),
// and its lines in the report. The rows stand in the order of the report;
// of the reasons to keep that hold, the one of the lowest rank is told.
struct ShortfallRow {
  bool (*holds)(const SourceShortfall&);
  int keepRank;            // 0: no reason to keep the source
  const char* keepReason;  // for the log
  void (*report)(const std::string& source, const SourceShortfall&, std::vector<std::string>&);
};

const ShortfallRow kShortfallRows[] = {
    {[](const SourceShortfall& s) { return s.endsEarly; }, 1, "it ends before the length that its header announces",
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "%s ends early: the file holds %s of the %s of audio that its header announces (%s, %s short). "
                     "What is there was restored.",
                     source, s.present, s.announced, s.share, s.missing);
     }},
    {[](const SourceShortfall& s) { return !s.endsEarly && s.holdsMore; }, 2,
     "it holds more audio than its header announces",
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "%s holds more audio than its header announces: the header announces %s, the file holds %s. "
                     "Only the announced %s were restored, and the source file was kept. Repair its header with a "
                     "sound editor and process it again.",
                     source, s.announced, s.present, s.announced);
     }},
    {[](const SourceShortfall& s) { return s.damaged; }, 4, "it could not be decoded whole",
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       if (s.decodedShort) {
         AddReportLine(lines,
                       "%s is damaged or cut short: it decodes to %s of the %s of audio that the file announces (%s, "
                       "%s short).",
                       source, s.decoded, s.decodedOf, s.decodedShare, s.decodedMissing);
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
    {[](const SourceShortfall& s) { return s.lengthUnchecked && !s.damaged; }, 5,
     "its length cannot be checked against what was restored",
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines,
                     "The length of %s cannot be checked against what was restored: %s. It was restored, and the "
                     "source file was kept. A FLAC or WAV file made of it can be checked, and deleted after "
                     "processing.",
                     source, s.uncheckedWhy);
     }},
    {[](const SourceShortfall& s) { return s.nonFiniteSamples != 0; }, 3,
     "some of its samples were not numbers and were read as silence",
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       AddReportLine(lines, "%s. They were restored as silence, and the source file was kept.",
                     NonFiniteSamplesText(source, s.nonFiniteSamples, true));
     }},
    {[](const SourceShortfall& s) { return s.measured && s.levels.beyondFullScale != 0; }, 0, nullptr,
     [](const std::string& source, const SourceShortfall& s, std::vector<std::string>& lines) {
       lines.push_back(BeyondFullScaleText(source, s.levels, true) + ".");
     }},
};

// The reason to keep a source for what it lacks, or null when it lacks
// nothing that keeps it.
const char* ShortfallKeepReason(const SourceShortfall& shortfall) {
  const ShortfallRow* kept = nullptr;
  for (const ShortfallRow& row : kShortfallRows) {
    if (row.keepRank == 0 || !row.holds(shortfall)) continue;
    if (kept == nullptr || row.keepRank < kept->keepRank) kept = &row;
  }
  return kept != nullptr ? kept->keepReason : nullptr;
}

}  // namespace

std::vector<std::string> SourceShortfallReport(const std::string& source, const SourceShortfall& shortfall) {
  std::vector<std::string> lines;
  for (const ShortfallRow& row : kShortfallRows) {
    if (row.holds(shortfall)) row.report(source, shortfall, lines);
  }
  return lines;
}

bool ShortfallKeepsSource(const SourceShortfall& shortfall) { return ShortfallKeepReason(shortfall) != nullptr; }

SourceSnapshot SnapshotOf(int fd) {
  SourceSnapshot snap;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return snap;
  snap.taken = true;
  snap.dev = st.st_dev;
  snap.ino = st.st_ino;
  snap.size = st.st_size;
  snap.modified = st.st_mtim;
  return snap;
}

// Another recording saved under the name, or a file still being copied in
// when it was read, must never be deleted as if its audio were in the
// destination.
std::string SourceChangeSinceDecoding(const std::string& source, const SourceSnapshot& decoded) {
  if (!decoded.taken) return "it could not be told what the file was when it was read";
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    // A link whose file went is still there: it is named as what it is.
    const std::string link = WhyNoRegularFile(source);
    return link.empty() ? "it is no longer there" : link;
  }
  if (st.st_dev != decoded.dev || st.st_ino != decoded.ino) {
    return "its name now stands for another file than the one that was processed";
  }
  if (st.st_size != decoded.size) {
    return Format("it changed while it was processed (%I64u bytes when it was read, %I64u bytes now)",
                  static_cast<uint64_t>(decoded.size), static_cast<uint64_t>(st.st_size));
  }
  if (st.st_mtim.tv_sec != decoded.modified.tv_sec || st.st_mtim.tv_nsec != decoded.modified.tv_nsec) {
    return "it was modified while it was processed";
  }
  return "";
}

std::string ContentChangeSinceDecoding(const std::string& path, const FileContent& decoded) {
  if (!decoded.known) return "what it held when it was read is not known";
  // Through a link too, as it was opened for the decoding.
  FileContent now;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    now = ContentOfFile(fd, [] { return GetUserAbort() != 0; });
    ::close(fd);
  }
  if (!now.known) return "what it holds now could not be read";
  if (!SameContent(now, decoded)) return "it holds other bytes than when it was read";
  return "";
}

std::string DestinationFolderSyncFault(const std::string& destination) {
  if (SyncFolderOf(destination)) return "";
  const std::string reason = GetSystemErrorText(errno);
  LogLine("The folder of %s could not be written to the disk. Reason informed by the system: %s", destination, reason);
  return reason;
}

SourceKept ReasonToKeepSource(const SourceShortfall& shortfall, bool earlierProblem, const std::string& folderSyncFault,
                              const std::string& sourceChange) {
  if (const char* why = ShortfallKeepReason(shortfall)) return {why, false};
  if (earlierProblem) return {"an earlier file of this run had a problem", false, true};
  // Until the folder is on the disk, a power cut could take the new file's
  // name with it, and the recording would be gone.
  if (!folderSyncFault.empty()) {
    return {"the folder of its new file could not be written to the disk (" + folderSyncFault +
                "), so the new file may not be on the disk yet",
            true};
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

// The fewest different values a channel of the destination holds where the
// channel of its source it was made of holds many: the channel (first one
// on a tie) and its count; false when every channel holds enough.
bool CoarseChannel(const SampleLevels& from, const SampleLevels& to, uint32_t& channel, uint32_t& values) {
  bool found = false;
  for (uint32_t c = 0; c < std::min<uint32_t>(to.channels, SampleLevels::kRunChannels); ++c) {
    // A channel made of both channels of its source (mono from stereo) has
    // the values of the richer of them to lose.
    uint32_t sourceValues = 0;
    if (from.channels == to.channels) {
      sourceValues = from.channel[c].values.Count();
    } else {
      for (uint32_t k = 0; k < std::min<uint32_t>(from.channels, SampleLevels::kRunChannels); ++k) {
        sourceValues = std::max(sourceValues, from.channel[k].values.Count());
      }
    }
    const uint32_t held = to.channel[c].values.Count();
    if (held < kCoarseValues && sourceValues >= kManyValues && (!found || held < values)) {
      found = true;
      channel = c;
      values = held;
    }
  }
  return found;
}

// The samples a destination clipped: those in flat tops at full scale, and
// those of its source beyond full scale that it holds at full scale. A
// source's sample beyond full scale that was clipped lies at full scale,
// alone or in a flat top; the lone samples at full scale count up to the
// number of the source's samples beyond it, since a peak that a gain or a
// limiter brought to full scale lies there alone too.
struct Clipping {
  uint64_t beyondClipped = 0;  // of the source's samples beyond full scale
  double share = 0.0;          // of every sample of the destination, flat tops and beyondClipped together
};

Clipping ClippingOf(const SampleLevels& from, const ReadBackResult& back) {
  const SampleLevels& to = back.levels;
  // What a coded format's decoder gives beyond full scale is cut there when
  // the file is played.
  const uint64_t flat = back.samplesAsWritten ? to.atFlat : to.reachingFlat;
  const uint64_t reaching = to.atFullScale + (back.samplesAsWritten ? 0 : to.beyondFullScale);
  const uint64_t lone = reaching > flat ? reaching - flat : 0;
  Clipping c;
  c.beyondClipped = std::min(reaching, from.beyondFullScale);
  c.share = to.ShareOf(flat + std::min(lone, from.beyondFullScale));
  return c;
}

// A destination whose level fell to silence, or to a few steps of its
// samples.
std::optional<Said> LevelLost(const std::string& destination, const SourceShortfall& source,
                              const ReadBackResult& back) {
  const SampleLevels& from = source.levels;
  const SampleLevels& to = back.levels;
  uint32_t coarse = 0, values = 0;
  // A source that could not be measured is taken to hold sound: silence
  // made of it is never passed for a success.
  if (!to.sound && (!source.measured || from.sound)) {
    return NamingOperations("Destination file %s holds only silence, while its source file holds sound: %s can "
                            "bring a recording to silence. Check their settings",
                            "Destination file %s holds only silence, while its source file holds sound. Check the "
                            "settings of the operations of this run",
                            destination);
  }
  if (!source.measured || !back.samplesAsWritten || back.floatSamples || !CoarseChannel(from, to, coarse, values)) {
    return std::nullopt;
  }
  // Its level may even be above its source's: the rounding of a recording
  // below the smallest step leaves a step's worth of offset.
  const std::string bits = std::to_string(back.bitsPerSample);
  const std::string level = DbText(from.RmsDbfs());
  if (to.channels == 1) {
    return Say("Destination file %s holds only %u different sample values, while its source file holds many more: "
               "its %s-bit samples are too coarse for a recording at %s dBFS. Raise its level with Normalize "
               "Volume, or choose a greater bit depth for the output",
               destination, values, bits, level);
  }
  return Say("Destination file %s holds only %u different sample values in its %s channel, while its source file "
             "holds many more: its %s-bit samples are too coarse for a recording at %s dBFS. Raise its level with "
             "Normalize Volume, or choose a greater bit depth for the output",
             destination, values, ChannelName(coarse), bits, level);
}

// "88 Hz", "11.3 kHz": a band's edge in a sentence.
std::string FrequencyText(double hz) {
  return hz < 1000.0 ? Format("%.0f Hz", hz) : Format("%.1f kHz", hz / 1000.0);
}

// A share of the source's sound ("97%").
std::string SoundShareText(double share) { return Format("%.0f%%", 100.0 * share); }

// How a destination lost the sound of its source.
enum class SoundLoss {
  BandsTakenOut,   // bands that carried it lie far below the rest
  FollowsNothing,  // what is left follows nothing of it, as noise would
  Buried,          // all of it lies a few steps of its samples above their rounding
};

// What to look at when a destination lost the sound of its source, each
// thing that can have done it, most likely first: Filter Frequencies for
// bands taken out, channels that cancelled each other (made mono, or by
// "Center channel only") for what follows nothing, a gain too far down for
// a recording buried in the rounding of its samples; the external command
// in every case.
Said WhereTheSoundWent(SoundLoss loss, const SourceShortfall& source, const ReadBackResult& back) {
  const std::string output = GetOutputFormat();
  const bool stereoSource = source.levels.channels == 2;
  std::vector<Said> causes;
  const auto filter = [&] {
    if (gSettings.filterFrequencies == 0) return;
    causes.push_back(Say("Filter Frequencies takes out the frequencies it is set to remove, whatever they hold. "
                         "Check its settings"));
  };
  const auto channels = [&] {
    if (stereoSource && gSettings.stereoModifiers != 0 && gSettings.stereoModifiersCenterOnly != 0) {
      causes.push_back(Say("\"Center channel only\" of Stereo Modifiers keeps what the two channels of the source "
                           "share, and two channels of which one is in reversed polarity share nothing. Untick it "
                           "in the settings of Stereo Modifiers"));
    }
    if (stereoSource && back.levels.channels == 1 && (output == "WAV" || output == "MP3")) {
      causes.push_back(Say("Made mono, two channels of which one is in reversed polarity cancel each other out. "
                           "Choose \"Stereo\" as the channels of the %s output in the Advanced Options, or turn "
                           "that channel the right way round first",
                           output));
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
      causes.push_back(NamingOperations("%s can bring a recording down so far. Check their settings, or choose a "
                                        "greater bit depth for the output",
                                        "Check the settings of the operations of this run, or choose a greater bit "
                                        "depth for the output"));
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
std::optional<Said> SoundGone(const std::string& destination, const SoundComparison& c,
                              const SourceShortfall& source, const ReadBackResult& back) {
  if (c.Holds()) return std::nullopt;
  Said line;
  SoundLoss loss = SoundLoss::FollowsNothing;
  if (c.buried) {
    loss = SoundLoss::Buried;
    const std::string headroom = Format("%.0f", std::max(c.headroomDb, 0.0));
    line = std::isinf(c.sourceHeadroomDb)
               ? Say("Destination file %s no longer holds the sound of its source file: it stands only %s dB above "
                     "the rounding noise of its samples, while its source file has float samples",
                     destination, headroom)
               : Say("Destination file %s no longer holds the sound of its source file: it stands only %s dB above "
                     "the rounding noise of its samples, its source file %s dB above its own",
                     destination, headroom, Format("%.0f", c.sourceHeadroomDb));
  } else if (c.removedShare >= c.unfollowedShare) {
    loss = SoundLoss::BandsTakenOut;
    double low = 0.0, high = 0.0;
    for (size_t b = kSoundBands; b-- > 0;) {
      if (!c.bands[b].compared || c.bands[b].held || !(c.bands[b].levelDb < -kBandFallLimitDb)) continue;
      low = SoundBandLow(b);
      if (high == 0.0) high = SoundBandHigh(b);
    }
    if (c.heldShare == 0.0 && c.unfollowedShare == 0.0) {
      line = Say("Destination file %s no longer holds the sound of its source file: nothing of it is left from %s "
                 "to %s",
                 destination, FrequencyText(low), FrequencyText(high));
    } else {
      line = Say("Destination file %s no longer holds the sound of its source file: %s of the sound of its source "
                 "(weighed as the ear hears it), from %s to %s, lies more than %s dB below the rest in it, their "
                 "levels matched",
                 destination, SoundShareText(c.removedShare), FrequencyText(low), FrequencyText(high),
                 Format("%.0f", kBandFallLimitDb));
    }
  } else {
    line = Say("Destination file %s no longer holds the sound of its source file: in the bands that carry %s of "
               "the sound of its source (weighed as the ear hears it), its level from one moment to the next follows "
               "nothing of the source's, as noise left where the music was would",
               destination, SoundShareText(c.unfollowedShare));
  }
  const Said advice = WhereTheSoundWent(loss, source, back);
  return Said{line.log + ". " + advice.log, line.report + ". " + advice.report};
}

// A destination that clipped more of its samples than its source holds loud.
std::optional<Said> Clipped(const std::string& destination, const SampleLevels& from, const ReadBackResult& back) {
  const Clipping clipping = ClippingOf(from, back);
  const double loudShare = from.ShareOf(from.nearFullScale);
  if (!(clipping.share - loudShare > kClippedShareLimit)) return std::nullopt;
  const std::string loudest = PeakDbText(from.peak);
  const std::string clipped = ShareText(clipping.share), loud = ShareText(loudShare);
  if (clipping.beyondClipped == 0) {
    return Say("Destination file %s is clipped: %s of its samples are cut flat at full scale, against %s of loud "
               "samples in its source file",
               destination, clipped, loud);
  }
  if (from.beyondFullScale == 1) {
    return Say("Destination file %s holds clipped the 1 sample of its source file that goes beyond full scale (at "
               "%s dBFS): %s of its samples are clipped, against %s of loud samples in its source file",
               destination, loudest, clipped, loud);
  }
  if (clipping.beyondClipped == from.beyondFullScale) {
    return Say("Destination file %s holds clipped the %I64u samples of its source file that go beyond full scale "
               "(the loudest at %s dBFS): %s of its samples are clipped, against %s of loud samples in its source "
               "file",
               destination, from.beyondFullScale, loudest, clipped, loud);
  }
  return Say("Destination file %s holds clipped %I64u of the %I64u samples of its source file that go beyond full "
             "scale (the loudest at %s dBFS): %s of its samples are clipped, against %s of loud samples in its "
             "source file",
             destination, clipping.beyondClipped, from.beyondFullScale, loudest, clipped, loud);
}

// Each channel brought to the target level by itself raises a channel of
// only hiss (a dead channel of a tape) as far as the music of the other.
std::optional<Said> ChannelRaised(const std::string& destination, const SampleLevels& from, const SampleLevels& to) {
  if (gSettings.normalizeVolume == 0 || gSettings.balanceChannels == 0 || from.channels != 2 || to.channels != 2) {
    return std::nullopt;
  }
  const double before = from.ChannelRmsDbfs(1) - from.ChannelRmsDbfs(0);
  const double after = to.ChannelRmsDbfs(1) - to.ChannelRmsDbfs(0);
  const double rise = after - before;
  if (!std::isfinite(rise) || !(std::fabs(rise) > kChannelRiseLimitDb)) return std::nullopt;
  const uint32_t raised = rise > 0 ? 1 : 0;
  return Say("Destination file %s has its %s channel raised %s dB against its %s channel (RMS levels %s and %s "
             "dBFS, in its source file %s and %s dBFS): \"Balance Channels\" of Normalize Volume brought a channel "
             "far quieter than the other, such as the hiss of a dead channel, up to the level of the music. Untick "
             "\"Balance Channels\" in the settings of Normalize Volume",
             destination, ChannelName(raised), Format("%.1f", std::fabs(rise)), ChannelName(1 - raised),
             DbText(to.ChannelRmsDbfs(raised)), DbText(to.ChannelRmsDbfs(1 - raised)),
             DbText(from.ChannelRmsDbfs(raised)), DbText(from.ChannelRmsDbfs(1 - raised)));
}

// Whether the destination holds the two channels of its source folded into
// one: made mono for a WAV or MP3 output, or their centre kept by Stereo
// Modifiers.
bool ChannelsFolded(const SourceShortfall& source, const ReadBackResult& back) {
  if (source.levels.channels != 2) return false;
  const std::string output = GetOutputFormat();
  const bool madeMono = back.levels.channels == 1 && (output == "WAV" || output == "MP3");
  const bool centreOnly = gSettings.stereoModifiers != 0 && gSettings.stereoModifiersCenterOnly != 0;
  return madeMono || centreOnly;
}

// A destination whose channels were folded into one where they cancel each
// other out: the fold of its source's channels lies far below their levels.
std::optional<Said> FoldCancelled(const std::string& destination, const SourceShortfall& source,
                                  const ReadBackResult& back) {
  if (!source.measured || !ChannelsFolded(source, back)) return std::nullopt;
  const double fold = source.levels.profile.FoldLevelDb();
  if (!(fold < -kFoldFallLimitDb)) return std::nullopt;
  const Said line = Say("Destination file %s holds the two channels of its source file folded into one, and they "
                        "cancel each other out: their fold lies %s dB below the level of the channels it was made "
                        "of (weighed as the ear hears it), where channels that share the music lie within a few dB",
                        destination, Format("%.0f", -fold));
  const Said advice = WhereTheSoundWent(SoundLoss::FollowsNothing, source, back);
  return Said{line.log + ". " + advice.log, line.report + ". " + advice.report};
}

// The report lines of a destination, whole and of finite samples, that does
// not hold the sound of its source: one for each measure that fails.
std::vector<Said> SoundLostReport(const std::string& destination, const SourceShortfall& source,
                                  const ReadBackResult& back, const SoundComparison& comparison) {
  std::vector<Said> lines;
  if (std::optional<Said> line = LevelLost(destination, source, back)) {
    lines.push_back(std::move(*line));
  } else if (std::optional<Said> gone = SoundGone(destination, comparison, source, back)) {
    lines.push_back(std::move(*gone));
  } else if (std::optional<Said> folded = FoldCancelled(destination, source, back)) {
    lines.push_back(std::move(*folded));
  }
  if (!source.measured) return lines;
  if (std::optional<Said> line = Clipped(destination, source.levels, back)) lines.push_back(std::move(*line));
  if (std::optional<Said> line = ChannelRaised(destination, source.levels, back.levels)) {
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

DestinationCheck CheckReadBack(const std::string& destination, const AudioLength* written,
                               const SourceShortfall& source, const ReadBackResult& back) {
  DestinationCheck check;
  if (written == nullptr) {
    const char* english = "Destination file %s could not be checked: the length of the audio written could not be "
                          "measured";
    check.log.push_back(Format(english, destination));
    check.fault = FormatLocalized(english, Translate(english), destination);
    return check;
  }
  if (!back.decoded) {
    const char* english = "Destination file %s could not be read back (%s)";
    check.log.push_back(Format(english, destination, back.failure));
    check.fault = FormatLocalized(english, Translate(english), destination, back.failure);
    return check;
  }
  const std::string writtenText =
      FormatAudioLength(static_cast<double>(written->frames) / std::max<uint32_t>(written->rate, 1));
  const std::string foundText =
      FormatAudioLength(static_cast<double>(back.found.frames) / std::max<uint32_t>(back.found.rate, 1));
  if (!HoldsWrittenAudio(*written, back)) {
    check.log.push_back(Format("Destination file %s is not whole: read back, it holds %I64u frames at %u Hz (%s); "
                               "%I64u frames at %u Hz (%s) were written",
                               destination, back.found.frames, back.found.rate, foundText, written->frames,
                               written->rate, writtenText));
    const char* english = "Destination file %s is not whole: it holds %s of audio, while %s were written";
    check.fault = FormatLocalized(english, Translate(english), destination, foundText, writtenText);
    return check;
  }
  if (back.samplesKnown && back.nonFiniteSamples != 0) {
    const bool one = back.nonFiniteSamples == 1;
    check.log.push_back(Format(one ? "Destination file %s holds %I64u sample that is not a number"
                                   : "Destination file %s holds %I64u samples that are not numbers",
                               destination, back.nonFiniteSamples));
    const char* english = one ? "Destination file %s is damaged: %I64u of its samples is not a number"
                              : "Destination file %s is damaged: %I64u of its samples are not numbers";
    check.fault = FormatLocalized(english, Translate(english), destination, back.nonFiniteSamples);
    return check;
  }
  check.log.push_back(Format("Destination file %s was read back: it holds %I64u frames at %u Hz (%s)", destination,
                             back.found.frames, back.found.rate, foundText));
  if (!back.samplesKnown) return check;
  check.log.push_back(Format("Destination file %s as read back: RMS level %s dBFS, %s of its samples at full scale, "
                             "%I64u beyond it",
                             destination, DbText(back.levels.RmsDbfs()),
                             ShareText(back.levels.ShareOf(back.levels.atFullScale)), back.levels.beyondFullScale));
  // The delay search is the comparison's work: the processors share it
  // when the run may use them all.
  const unsigned threads =
      gSettings.disableParallelProcessing != 0 ? 1u : static_cast<unsigned>(std::max(GetProcessorCount(), 1));
  const SoundComparison comparison = !source.measured  ? SoundComparison{}
                                     : back.comparison ? *back.comparison
                                                       : CompareSound(source.levels.profile, back.levels.profile, threads);
  if (comparison.judged) {
    check.log.push_back(Format("Destination file %s against its source file, their levels matched (%s dB) and its "
                               "sound %s ms later: it holds %s of the sound of its source, %s lies in bands far below "
                               "the rest, %s follows nothing of it over %I64u frames of 100 ms; it stands %s dB above "
                               "the rounding noise of its samples, its source %s dB above its own",
                               destination, Format("%+.1f", comparison.levelDb),
                               Format("%.0f", comparison.lagSeconds * 1000.0), SoundShareText(comparison.heldShare),
                               SoundShareText(comparison.removedShare), SoundShareText(comparison.unfollowedShare),
                               comparison.frames, Format("%.0f", comparison.headroomDb),
                               Format("%.0f", comparison.sourceHeadroomDb)));
  }
  if (source.measured && ChannelsFolded(source, back)) {
    const double fold = source.levels.profile.FoldLevelDb();
    if (std::isfinite(fold)) {
      check.log.push_back(Format("Destination file %s holds the two channels of its source file folded into one: "
                                 "their fold lies %s dB against the mean of their levels",
                                 destination, Format("%+.1f", fold)));
    }
  }
  for (const Said& line : SoundLostReport(destination, source, back, comparison)) {
    check.soundLost = true;
    check.log.push_back(line.log);
    check.fault += (check.fault.empty() ? "" : ".\n") + CutToCharacters(line.report, kFormatStringMax);
  }
  return check;
}

}  // namespace velmarod
