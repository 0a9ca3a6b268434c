#include "batch/FolderSources.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "batch/EntryFiles.h"
#include "codec/SampleChecksums.h"
#include "core/CommandLine.h"
#include "core/Format.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "stem.part-XXXXXX.ext", "stem.part-XXXXXX.out.ext" or "stem.part-XXXXXX":
// a destination being written, or the output of the external command for it.
bool IsPartialFileName(const std::string& name) {
  static const std::string kMarker = ".part-";
  for (size_t at = name.find(kMarker); at != std::string::npos; at = name.find(kMarker, at + 1)) {
    const size_t random = at + kMarker.size();
    if (!IsRandomPart(name.substr(random, kRandomChars))) continue;
    const size_t after = random + kRandomChars;
    if (after == name.size() || name[after] == '.') return true;
  }
  return false;
}

// The names a run makes from a temporary WAV's name ("a_TMP.WAV"): the
// temporary WAV itself, its second copy ("a_TMP2.wav") and the scratch files
// of fresh names beside it ("a_TMP-XXXXXX.mp3"; "a_TMP-check-XXXXXX.wav" is
// what a killed run of an earlier version may have left of its read-back).
bool IsTemporaryFileName(const std::string& name, const std::string& tmpSuffix,
                         const std::string& temporaryExtension) {
  if (tmpSuffix.empty()) return false;
  const int dot = FindExtensionDot(name);
  const std::string stem = dot > 0 ? name.substr(0, static_cast<size_t>(dot)) : name;
  const bool temporaryExtensionHere =
      dot > 0 && LowerCase(name.substr(static_cast<size_t>(dot) + 1)) == LowerCase(temporaryExtension);
  if (temporaryExtensionHere && (EndsWith(stem, tmpSuffix) || EndsWith(stem, tmpSuffix + "2"))) return true;
  if (stem.size() < kRandomChars + 1 || !IsRandomPart(stem.substr(stem.size() - kRandomChars))) return false;
  const std::string head = stem.substr(0, stem.size() - kRandomChars);
  return EndsWith(head, tmpSuffix + "-") || EndsWith(head, tmpSuffix + "-check-");
}

}  // namespace

// True when another open of the file holds a lock on it: a run holds the
// files it writes exclusively and the source it works on shared. Only a
// regular file is opened (a device may act on being opened); an exclusive
// lock is tried without waiting and given back at once.
bool HeldByAnotherRun(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    held = r != 0 && errno == EWOULDBLOCK;
  }
  ::close(fd);
  return held;
}

namespace {

constexpr const char* kTemporaryName = "its name is that of a temporary file of this program";
constexpr const char* kPartialName = "its name is that of a file this program is still writing";
constexpr const char* kHeld = "another run of the program is using it";
constexpr const char* kCarriageReturn =
    "its name holds a carriage return, which no name in the file list can hold. Rename it, and process it again";

// A name as the report shows it: a carriage return or line feed as \r, \n.
std::string Shown(const std::string& name) {
  std::string shown;
  for (char c : name) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return shown;
}

}  // namespace

std::string ListedNameOfOldSuffixName(const std::string& name, const std::string& oldSuffix) {
  if (oldSuffix.empty()) return "";
  const int dot = FindExtensionDot(name);
  const size_t stemEnd = dot > 0 ? static_cast<size_t>(dot) : name.size();
  if (stemEnd <= oldSuffix.size() || name.compare(stemEnd - oldSuffix.size(), oldSuffix.size(), oldSuffix) != 0) {
    return "";
  }
  const std::string listed = name.substr(0, stemEnd - oldSuffix.size()) + name.substr(stemEnd);
  // Only a name the run itself would have given the listed file.
  const std::string given = FindExtensionDot(listed) < 0 ? listed + oldSuffix : AddSuffixToFileName(listed, oldSuffix);
  return given == name ? listed : "";
}

std::string WhyNoSourceForAll(const std::string& name, const std::string& tmpSuffix,
                              const std::string& temporaryExtension) {
  if (IsTemporaryFileName(name, tmpSuffix, temporaryExtension)) return kTemporaryName;
  if (IsPartialFileName(name)) return kPartialName;
  if (HeldByAnotherRun(name)) return kHeld;
  return "";
}

std::string CorrectedByCorrectionFile(const std::string& name) {
  if (LowerCase(GetExtensionUpper(name)) != "wvc" || name.back() != 'c') return "";
  const std::string corrected = name.substr(0, name.size() - 1);
  struct stat st {};
  if (::stat(corrected.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return "";
  return WavPackCorrectionFileOf(corrected) == name ? corrected : "";
}

std::vector<std::string> KeepSourcesForAll(const std::vector<std::string>& found) {
  std::vector<std::string> kept;
  for (const std::string& name : found) {
    // A WavPack file's correction file is restored with it, and goes or
    // stays with it: alone it holds no recording.
    if (const std::string corrected = CorrectedByCorrectionFile(name); !corrected.empty()) {
      LogLine("File %s of the current folder was not listed: it is the correction file of %s, which is restored "
              "with it",
              name, corrected);
      continue;
    }
    std::string why = WhyNoSourceForAll(name, gSettings.tmpFileSuffix, GetTemporaryExtension());
    // The file list ends a name at its carriage return: the rest would name
    // files nobody meant.
    if (why.empty() && name.find('\r') != std::string::npos) why = kCarriageReturn;
    if (why.empty()) {
      // A recording under the name "Old File Suffix" gives it, whose listed
      // name is free, is the recording of a run that was stopped after the
      // rename: it is listed under that name, as the run gave it, and its
      // entry takes it up as it does when that name is given on the command
      // line. Listed under its own name it would be restored as another
      // recording and get the old suffix twice.
      const std::string listed = ListedNameOfOldSuffixName(name, gSettings.oldFileSuffix);
      if (!listed.empty() && !NameTaken(listed) &&
          WhyNoSourceForAll(listed, gSettings.tmpFileSuffix, GetTemporaryExtension()).empty()) {
        LogLine("File %s of the current folder is listed as %s: a run that was stopped left it under the name that "
                "\"Old File Suffix\" gives it",
                name, listed);
        kept.push_back(listed);
        continue;
      }
      kept.push_back(name);
    } else {
      LogLine("File %s of the current folder was not listed: %s", name, why);
      // A recording whose name only looks like one of the files of a run
      // must not go unnoticed: the report names it too. A file another run
      // is using is that run's, and its own report tells of it.
      if (why == kHeld) continue;
      const char* english = "File %s of the current folder was left out: %s.";
      AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), Shown(name), Translate(why)),
                                          kFormatStringMax));
    }
  }
  return kept;
}

}  // namespace velmarod
