#include "core/AudioError.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/EntryContext.h"
#include "core/SessionLog.h"
#include "core/Translate.h"

namespace velmarod {
namespace {

std::atomic<int> gAudioErrorCode{0};

// Written once by the start-up, read-only afterwards.
std::vector<std::string>& ErrorTable() {
  static std::vector<std::string> table;
  return table;
}

std::mutex& DescriberLock() {
  static std::mutex lock;
  return lock;
}

GraphErrorDescriber& Describer() {
  static GraphErrorDescriber describer;
  return describer;
}

// strerror_r comes in two flavours; both are thread-safe.
[[maybe_unused]] std::string FromStrerror(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string FromStrerror(const char* result, const char*) {
  return result != nullptr ? std::string(result) : std::string();
}

std::string LibraryErrorText(int code) {
  char buffer[256] = {};
  std::string text = FromStrerror(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text.empty()) {
    text = "Unknown error " + std::to_string(code);
  }
  return text;
}

// Builds "...(%d,\"%s\",\"%s\")" without handing user text to printf.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The message of the first error since the code was last cleared: the cause,
// before the failures that follow from it.
std::mutex gErrorTextLock;
std::string gErrorText;

void KeepFirstErrorText(const std::string& text) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    if (context->errorText.empty()) context->errorText = text;
    return;
  }
  std::lock_guard<std::mutex> hold(gErrorTextLock);
  if (gErrorText.empty()) gErrorText = text;
}

constexpr const char* kDiskFullText = "Disk full or disk quota exceeded";

// The file of a write, creation or close whose reason is a full disk
// (GetCrtErrorText) is the file the entry's full disk stopped.
void NoteDiskFullFile(int code, const std::string& file, const std::string& reason);

}  // namespace

// Each entry in flight has a code of its own: an output that fails stops
// its own entry, not the restoration of the next one.
int GetAudioErrorCode() {
  const EntryContext* context = CurrentEntryContext();
  return context != nullptr ? context->errorCode.load() : gAudioErrorCode.load();
}

void SetAudioErrorCode(int code) {
  if (EntryContext* context = CurrentEntryContext()) {
    if (code == kAudioErrorNone) {
      std::lock_guard<std::mutex> hold(context->lock);
      context->errorText.clear();
    }
    context->errorCode.store(code);
    return;
  }
  if (code == kAudioErrorNone) {
    std::lock_guard<std::mutex> hold(gErrorTextLock);
    gErrorText.clear();
  }
  gAudioErrorCode.store(code);
}

std::string GetAudioErrorText() {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    return context->errorText;
  }
  std::lock_guard<std::mutex> hold(gErrorTextLock);
  return gErrorText;
}

void InitAudioErrorTable() {
  std::vector<std::string>& table = ErrorTable();
  if (!table.empty()) {
    return;
  }
  table = {
      "No error",
      "Could not allocate %ld bytes of memory when %s",
      "Could not open file %s.\nReason: %s",
      "File %s has zero length",
      "Could not determine size of file %s",
      "Could not read from file %s.\nReason: %s",
      "Could not write to file %s.\nReason: %s",
      "Could not seek file %s.\nReason: %s",
      "Could not create file %s.\nReason: %s",
      "Could not close file %s.\nReason: %s",
      "Error in routine %s: source must be stereo",
      "Error in routine %s: source must be mono",
      "Null parameter %s in routine %s",
      "Wrong parameter value in routine %s",
      "Error in routine %s: both sources must be compatible",
      "nCode out of bounds",
  };
}

std::string GetAudioErrorTemplate(int code) {
  const std::vector<std::string>& table = ErrorTable();
  if (code < 0 || static_cast<std::size_t>(code) >= table.size()) {
    return std::string();
  }
  return table[static_cast<std::size_t>(code)];
}

void AppendAudioErrString(int nCode, const std::string& a1, const std::string& a2) {
  if (nCode < 0 || nCode >= kAudioErrorTableSize) {
    SetAudioErrorCode(kAudioErrorOutOfBounds);
    LogLine("nCode out of bounds in AppendAudioErrString(" + std::to_string(nCode) + "," + Quoted(a1) +
            "," + Quoted(a2) + ")");
    return;
  }
  // The code is set before the entry is written, so that a loop on another
  // thread can stop as early as possible.
  SetAudioErrorCode(nCode);
  KeepFirstErrorText(FillPlaceholders(GetAudioErrorTemplate(nCode), a1, a2));
  LogLine(GetAudioErrorTemplate(nCode), a1, a2);
  NoteDiskFullFile(nCode, a1, a2);
}

void AppendAudioErrStringWithInt(int nCode, long long n, const std::string& a2) {
  if (nCode < 0 || nCode >= kAudioErrorTableSize) {
    SetAudioErrorCode(kAudioErrorOutOfBounds);
    LogLine("nCode out of bounds in AppendAudioErrString(" + std::to_string(nCode) + "," +
            std::to_string(n) + "," + Quoted(a2) + ")");
    return;
  }
  SetAudioErrorCode(nCode);
  KeepFirstErrorText(FillPlaceholders(GetAudioErrorTemplate(nCode), std::to_string(n), a2));
  LogLineWithInt(GetAudioErrorTemplate(nCode), n, a2);
}

std::string GetCrtErrorText() {
  const int code = errno;
  // Whatever the lookup does, the caller's errno stays as it was.
  struct KeepErrno {
    int saved;
    ~KeepErrno() { errno = saved; }
  } keep{code};
  switch (code) {
    case 0:
      return "Unknown error code 0";
    // EACCES is not listed: on this system it means that permission was
    // denied (a folder or file the user may not change), never a lock, and
    // the library's own words say so.
    case EXDEV:
      return "Cannot move file across devices";
    case ENOSPC:
    case EDQUOT: {  // an exhausted quota is a full disk to the user
      // A full disk is something the user must see at the end of the run,
      // and it stops the files that would follow.
      NoteDiskFull();
      AppendToFinalReport(Translate("Disk full or disk quota exceeded"));
      return "Disk full or disk quota exceeded";
    }
    default:
      return LibraryErrorText(code);
  }
}

namespace {
std::atomic<bool> gDiskFull{false};
// The run's own mark, for work outside any entry.
std::mutex gDiskFullFileLock;
bool gDiskFullMet = false;
std::string gDiskFullFile;

void MarkDiskFullMet(const std::string& file) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    if (context->diskFullFile.empty()) context->diskFullFile = file;
    context->diskFull = true;
    return;
  }
  std::lock_guard<std::mutex> hold(gDiskFullFileLock);
  if (gDiskFullFile.empty()) gDiskFullFile = file;
  gDiskFullMet = true;
}

// The run's own note of a temporary file's failed write, for work outside
// any entry.
int gTemporaryWriteErrno = 0;
std::string gTemporaryWriteFile;
}  // namespace

void NoteTemporaryWriteFailure(int err, const std::string& file) {
  if (err == 0 || IsDiskFullErrno(err)) return;
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    if (context->temporaryWriteErrno != 0) return;
    context->temporaryWriteErrno = err;
    context->temporaryWriteFile = file;
    return;
  }
  std::lock_guard<std::mutex> hold(gDiskFullFileLock);
  if (gTemporaryWriteErrno != 0) return;
  gTemporaryWriteErrno = err;
  gTemporaryWriteFile = file;
}

int TemporaryWriteFailure(std::string* file) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    if (file != nullptr) *file = context->temporaryWriteFile;
    return context->temporaryWriteErrno;
  }
  std::lock_guard<std::mutex> hold(gDiskFullFileLock);
  if (file != nullptr) *file = gTemporaryWriteFile;
  return gTemporaryWriteErrno;
}

void NoteDiskFull() {
  gDiskFull = true;
  MarkDiskFullMet(std::string());
}
bool IsDiskFullNoted() { return gDiskFull; }
void ClearDiskFullNote() {
  gDiskFull = false;
  std::lock_guard<std::mutex> hold(gDiskFullFileLock);
  gDiskFullMet = false;
  gDiskFullFile.clear();
  gTemporaryWriteErrno = 0;
  gTemporaryWriteFile.clear();
}

bool IsDiskFullErrno(int err) {
  return err == ENOSPC
#ifdef EDQUOT
         || err == EDQUOT
#endif
      ;
}

bool NoteDiskFullWrite(int err, const std::string& file) {
  if (!IsDiskFullErrno(err)) return false;
  // What is said here never changes the caller's errno.
  struct KeepErrno {
    int saved;
    ~KeepErrno() { errno = saved; }
  } keep{errno};
  if (!gDiskFull.exchange(true)) {
    LogLine("Disk full or disk quota exceeded");
    AppendToFinalReport(Translate("Disk full or disk quota exceeded"));
  }
  MarkDiskFullMet(file);
  return true;
}

bool NoteDiskFullWriteTo(int err, int fd) {
  if (!IsDiskFullErrno(err)) return false;
  // The name the descriptor was opened under, as the system keeps it.
  std::string name;
  if (fd >= 0) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t got = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (got > 0) name.assign(buffer, static_cast<size_t>(got));
  }
  const bool noted = NoteDiskFullWrite(err, name);
  errno = err;
  return noted;
}

bool NoteDiskFullWriteTo(int err, std::FILE* stream) {
  return NoteDiskFullWriteTo(err, stream != nullptr ? ::fileno(stream) : -1);
}

namespace {
void NoteDiskFullFile(int code, const std::string& file, const std::string& reason) {
  if (code != kAudioErrorWriteFile && code != kAudioErrorCreateFile && code != kAudioErrorCloseFile) return;
  if (reason.rfind(kDiskFullText, 0) != 0 || !IsDiskFullNoted()) return;
  // The temporary WAV is named "(Tmp)" and its path in some reasons.
  const std::string tmpTag = "(Tmp)";
  MarkDiskFullMet(file.rfind(tmpTag, 0) == 0 ? file.substr(tmpTag.size()) : file);
}
}  // namespace

bool DiskFullMet(std::string* file) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    if (file != nullptr) *file = context->diskFullFile;
    return context->diskFull;
  }
  std::lock_guard<std::mutex> hold(gDiskFullFileLock);
  if (file != nullptr) *file = gDiskFullFile;
  return gDiskFullMet;
}

std::string GetErrnoReasonWithLine(int line) {
  return GetCrtErrorText() + " - Module Audio, line " + std::to_string(line);
}

std::string GetSystemErrorText(int code) { return LibraryErrorText(code); }

std::string GetDirectShowErrorText(int32_t hr) {
  if (hr == 0) {
    return "The system did not inform an error code";
  }
  GraphErrorDescriber describer;
  {
    std::lock_guard<std::mutex> hold(DescriberLock());
    describer = Describer();
  }
  if (describer) {
    std::string text = describer(hr);
    if (!text.empty()) {
      return text;
    }
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "The system reports error code 0x%02x", static_cast<uint32_t>(hr));
  return buffer;
}

void SetGraphErrorDescriber(GraphErrorDescriber describer) {
  std::lock_guard<std::mutex> hold(DescriberLock());
  Describer() = std::move(describer);
}

}  // namespace velmarod
