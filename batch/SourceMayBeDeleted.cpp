#include "batch/SourceMayBeDeleted.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "batch/RunBatch.h"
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

namespace velmarod {

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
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
  const char* english = "%I64u samples of %s were not numbers and were read as silence";
  const std::string name = GetFileNamePart(source);
  return translated ? FormatLocalized(english, Translate(english), count, name) : Format(english, count, name);
}

SourceShortfall MeasureSourceShortfall(const std::string& source, uint64_t nonFiniteSamples) {
  SourceShortfall s;
  s.nonFiniteSamples = nonFiniteSamples;
  if (nonFiniteSamples != 0) LogLine(NonFiniteSamplesText(source, nonFiniteSamples, false));
  WavDataExtent extent;
  if (!MeasureWavData(source, extent)) return s;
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
  LogLine("Source file " + source + " ends early: its header announces " + s.announced + " of audio (" +
          std::to_string(extent.announcedBytes) + " data bytes), the file holds " + s.present + " (" +
          std::to_string(extent.presentBytes) + " bytes, " + s.share + ")");
  return s;
}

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
  if (::stat(source.c_str(), &st) != 0) return "it is no longer there";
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

std::string DestinationFolderSyncFault(const std::string& destination) {
  if (SyncFolderOf(destination)) return "";
  const std::string reason = GetSystemErrorText(errno);
  LogLine("The folder of %s could not be written to the disk. Reason informed by the system: %s", destination, reason);
  return reason;
}

SourceKept ReasonToKeepSource(const std::string& source, const SourceShortfall& shortfall, bool earlierProblem,
                              const std::string& folderSyncFault, const SourceSnapshot& decoded) {
  if (shortfall.endsEarly) return {"it ends before the length that its header announces", false};
  if (shortfall.holdsMore) return {"it holds more audio than its header announces", false};
  if (shortfall.nonFiniteSamples != 0) {
    return {"some of its samples were not numbers and were read as silence", false};
  }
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
  return {SourceChangeSinceDecoding(source, decoded), true};
}

namespace {

// The ticked operations that can bring a recording to silence, in the order
// they run, joined for a sentence ("Filter Frequencies and Normalize
// Volume"); "" when none is ticked.
std::string TickedOperationsThatCanSilence() {
  // A gain far below zero (Normalize Volume, Normalize Frequency), a pass
  // band that holds nothing (Filter Frequencies), the centre of two channels
  // of opposite polarity (Stereo Modifiers).
  const std::pair<const char*, int32_t GlobalSettings::*> operations[] = {
      {"Filter Frequencies", &GlobalSettings::filterFrequencies},
      {"Stereo Modifiers", &GlobalSettings::stereoModifiers},
      {"Normalize Frequency", &GlobalSettings::normalizeFrequency},
      {"Normalize Volume", &GlobalSettings::normalizeVolume},
  };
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

// The report line of a destination that holds only silence while its
// source held sound.
std::string OnlySilenceReport(const std::string& destination) {
  const std::string operations = TickedOperationsThatCanSilence();
  if (operations.empty()) {
    const char* english = "Destination file %s holds only silence, while its source file holds sound. Check the "
                          "settings of the operations of this run";
    return FormatLocalized(english, Translate(english), destination);
  }
  const char* english = "Destination file %s holds only silence, while its source file holds sound: %s can bring a "
                        "recording to silence. Check their settings";
  return FormatLocalized(english, Translate(english), destination, operations);
}

}  // namespace

std::string DestinationReadBackFault(const std::string& destination, const AudioLength* written,
                                     bool sourceHeldSound, bool& silent) {
  silent = false;
  SetProgressStatus(Translate("Reading back destination file"));
  PumpMessages();
  if (GetUserAbort() != 0) return "";
  if (written == nullptr) {
    const char* english = "Destination file %s could not be checked: the length of the audio written could not be "
                          "measured";
    LogLine(Format(english, destination));
    return FormatLocalized(english, Translate(english), destination);
  }
  const ReadBackResult back = ReadBackDestination(destination);
  if (GetUserAbort() != 0) return "";
  if (!back.decoded) {
    const char* english = "Destination file %s could not be read back (%s)";
    LogLine(Format(english, destination, back.failure));
    return FormatLocalized(english, Translate(english), destination, back.failure);
  }
  const std::string writtenText =
      FormatAudioLength(static_cast<double>(written->frames) / std::max<uint32_t>(written->rate, 1));
  const std::string foundText =
      FormatAudioLength(static_cast<double>(back.found.frames) / std::max<uint32_t>(back.found.rate, 1));
  if (!HoldsWrittenAudio(*written, back)) {
    LogLine(Format("Destination file %s is not whole: read back, it holds %I64u frames at %u Hz (%s); %I64u frames "
                   "at %u Hz (%s) were written",
                   destination, back.found.frames, back.found.rate, foundText, written->frames, written->rate,
                   writtenText));
    const char* english = "Destination file %s is not whole: it holds %s of audio, while %s were written";
    return FormatLocalized(english, Translate(english), destination, foundText, writtenText);
  }
  if (back.samplesKnown && back.nonFiniteSamples != 0) {
    LogLine(Format("Destination file %s holds %I64u samples that are not numbers", destination,
                   back.nonFiniteSamples));
    const char* english = "Destination file %s is damaged: %I64u of its samples are not numbers";
    return FormatLocalized(english, Translate(english), destination, back.nonFiniteSamples);
  }
  if (back.samplesKnown && !back.sound && sourceHeldSound) {
    LogLine(Format("Destination file %s was read back: it holds %I64u frames at %u Hz (%s), all of them silent, "
                   "while its source holds sound",
                   destination, back.found.frames, back.found.rate, foundText));
    silent = true;
    return OnlySilenceReport(destination);
  }
  LogLine(Format("Destination file %s was read back: it holds %I64u frames at %u Hz (%s)", destination,
                 back.found.frames, back.found.rate, foundText));
  return "";
}

}  // namespace velmarod
