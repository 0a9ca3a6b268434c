/*
 * Keeps a note on disk while a hybrid WavPack file and its correction file move to the trash, and
 * lets a later run finish a pair move that an ended run left half done. CorrectionPairNote writes
 * and locks the note before the first move and removes it when destroyed, so it must outlive both
 * moves. FinishCorrectionMovesOfEndedRuns passes each note that TakeNotesOfEndedRuns yields
 * through ReadNote, ParseNote and Finish, and collects what became of each correction file left
 * alone.
 */
#include "batch/CorrectionPairMoves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "batch/EntryFiles.h"
#include "batch/TrashLeftovers.h"
#include "core/FileOps.h"
#include "core/PartialFile.h"
#include "core/WholeWrite.h"

namespace velmarod {

namespace {

// A note: this first line, then the file's absolute name, the correction
// file's, the correction file's size and checksum ("%lld %016llx") and the
// file's size, each ended by a NUL (a name may hold any other byte).
constexpr const char kNoteHeader[] = "velmarod correction pair\n";
constexpr const char kNotePrefix[] = "pair-";
// ReadNote stops once the text reaches this size, so any note file costs at most this plus one
// 4096-byte block.
constexpr size_t kLargestNote = 65536;

// Empty when the name cannot be made absolute; the constructor then writes no note.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? std::string() : full.lexically_normal().string();
}

struct Note {
  std::string source, correction;
  FileContent content;
  int64_t sourceBytes = 0;
};

// Fields end at NULs and at most five are taken, so trailing text without a NUL, or a fifth field,
// refuses the note. For example, the header then "/a\0/a.wvc\0120 00000000000000ff\0500\0" gives
// exactly four fields.
bool ParseNote(const std::string& text, Note& note) {
  const std::string header = kNoteHeader;
  if (text.compare(0, header.size(), header) != 0) return false;
  std::vector<std::string> fields;
  for (size_t at = header.size(); at < text.size() && fields.size() < 5;) {
    const size_t end = text.find('\0', at);
    if (end == std::string::npos) return false;
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 4 || fields[0].empty() || fields[0][0] != '/' || fields[1].empty() || fields[1][0] != '/') {
    return false;
  }
  note.source = fields[0];
  note.correction = fields[1];
  int64_t size = 0, sourceBytes = 0;
  uint64_t checksum = 0;
  char tail = 0;
  // The trailing %c catches any extra character: "120 ff x" converts three items instead of two
  // and is refused, as is a negative size.
  if (std::sscanf(fields[2].c_str(), "%" SCNd64 " %" SCNx64 "%c", &size, &checksum, &tail) != 2 || size < 0 ||
      std::sscanf(fields[3].c_str(), "%" SCNd64 "%c", &sourceBytes, &tail) != 1 || sourceBytes < 0) {
    return false;
  }
  note.content = {true, size, checksum};
  note.sourceBytes = sourceBytes;
  return true;
}

std::string ReadNote(int fd) {
  std::string text;
  char block[4096];
  while (text.size() < kLargestNote) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}

// What the note of an ended run comes to; nothing when the pair is whole
// (the file still under its name) or its correction file is gone too.
bool Finish(const Note& note, const timespec& noted, CorrectionLeftBehind& left) {
  // Nothing is left to do unless the correction file is still there and the file is gone from its
  // name; only then are the trash and the content checked before the correction file moves.
  struct stat st {};
  if (::lstat(note.correction.c_str(), &st) != 0) return false;
  if (::lstat(note.source.c_str(), &st) == 0) return false;
  left.source = note.source;
  left.correction = note.correction;
  if (!TrashHoldsFileMovedAt(note.source, noted, note.sourceBytes)) {
    left.why = "it is not in the trash";
    return true;
  }
  if (!SameContent(ContentOfName(note.correction), note.content)) {
    left.why = "the correction file changed since";
    return true;
  }
  std::string why;
  left.trashed = MoveFileToTrash(note.correction, why);
  if (!left.trashed) left.why = why;
  return true;
}

}  // namespace

CorrectionPairNote::CorrectionPairNote(const std::string& source, const std::string& correction,
                                       const FileContent& correctionContent, int64_t sourceBytes) {
  const std::string folder = TrashMoveNotesFolder();
  const std::string sourceName = Absolute(source), correctionName = Absolute(correction);
  // Without a notes folder, absolute names or known correction content no note is made, and fd_
  // stays -1, so the destructor does nothing.
  if (folder.empty() || sourceName.empty() || correctionName.empty() || !correctionContent.known) return;
  CreateFolderTree(folder + "note");
  // mkostemp fills the XXXXXX with a unique suffix, so concurrent runs never share a note;
  // O_CLOEXEC keeps the descriptor out of spawned programs.
  std::string name = folder + kNotePrefix + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 " %016" PRIx64, correctionContent.size,
                correctionContent.checksum);
  std::string text = kNoteHeader + sourceName;
  text += '\0';
  text += correctionName;
  text += '\0';
  text += numbers;
  text += '\0';
  text += std::to_string(sourceBytes);
  text += '\0';
  // Locked while the pair moves, and on the disk before the first move.
  if (::flock(fd, LOCK_EX) != 0 || !WriteWhole(fd, text) || ::fsync(fd) != 0) {
    ::unlink(name.c_str());
    ::close(fd);
    return;
  }
  // Kept only once the note is written, locked and synced; the destructor unlinks the note before
  // closing, so the lock lasts until the note is gone.
  note_ = name;
  fd_ = fd;
}

CorrectionPairNote::~CorrectionPairNote() {
  if (fd_ < 0) return;
  ::unlink(note_.c_str());
  ::close(fd_);
}

std::vector<CorrectionLeftBehind> FinishCorrectionMovesOfEndedRuns() {
  std::vector<CorrectionLeftBehind> found;
  TakeNotesOfEndedRuns(kNotePrefix, [&found](int fd, const timespec& written) {
    Note note;
    CorrectionLeftBehind left;
    if (ParseNote(ReadNote(fd), note) && Finish(note, written, left)) found.push_back(left);
  });
  return found;
}

}  // namespace velmarod
