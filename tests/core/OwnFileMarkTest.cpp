#include "core/OwnFileMark.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/FileOps.h"
#include "support/FileBytes.h"
#include "support/PrivateMountNamespace.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// A WAV file of 46-byte header and `frames` stereo 16-bit frames, its sizes
// as given.
std::vector<uint8_t> WavBytes(uint32_t frames, uint32_t riffSize, uint32_t dataBytes) {
  std::vector<uint8_t> b(46 + size_t{frames} * 4);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  std::memcpy(&b[0], "RIFF", 4);
  put32(4, riffSize);
  std::memcpy(&b[8], "WAVEfmt ", 8);
  put32(16, 18);
  b[20] = 1;
  b[22] = 2;
  put32(24, 44100);
  put32(28, 44100 * 4);
  b[32] = 4;
  b[34] = 16;
  std::memcpy(&b[38], "data", 4);
  put32(42, dataBytes);
  for (size_t i = 46; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  return b;
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

// The one record kept, made what a record is while it is written: under its
// name and six more characters, its process line not written yet (read as
// "0 0"), the lines after it there.
bool AsRecordBeingWritten() {
  std::vector<fs::path> records;
  for (const auto& e : fs::directory_iterator(OwnFileRecordFolder())) records.push_back(e.path());
  if (records.size() != 1) return false;
  const std::vector<uint8_t> bytes = test::ReadBytes(records[0]);
  std::string text(bytes.begin(), bytes.end());
  const size_t second = text.find('\n');
  const size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
  const size_t fourth = third == std::string::npos ? third : text.find('\n', third + 1);
  if (fourth == std::string::npos || text.find("\ntoken ") == std::string::npos) return false;
  text.replace(third + 1, fourth - third - 1, "0 0");
  fs::remove(records[0]);
  test::WriteBytes(records[0].string() + ".Wr1tng", std::vector<uint8_t>(text.begin(), text.end()));
  return true;
}

}  // namespace

// The token of a file's record, put at its end and taken off again, leaves
// the file's bytes as they were; the bytes noted as final are those without
// it, by which the file is known once its run has ended and its disk has
// numbered it anew.
TEST(OwnFileMarkTest, TheTokenAtAFilesEndComesOffWithoutATraceAndIsNotPartOfItsNotedBytes) {
  const fs::path dir = test::MakeTempDir("token");
  const fs::path disk = dir / "disk";
  const fs::path seen = dir / "seen.txt";
  fs::create_directories(disk);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterPrivateMountNamespace() || ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    const std::string path = (disk / "a_TMP.WAV").string();
    const std::vector<uint8_t> wav = WavBytes(1000, 4038, 4000);
    // The run that makes the file, and ends.
    std::fflush(nullptr);
    const pid_t run = ::fork();
    if (run == 0) {
      const int fd = CreateOwnFile(path, true);
      if (fd < 0) ::_exit(2);
      WriteAll(fd, wav);
      const int named = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      std::string out;
      out += PutOwnFileToken(named) ? "put " : "not-put ";
      out += std::to_string(fs::file_size(path)) + " ";
      out += PutOwnFileToken(named) ? "again " : "not-again ";
      out += std::to_string(fs::file_size(path)) + " ";
      out += NoteOwnFileContent(named) ? "noted " : "not-noted ";
      out += TakeOffOwnFileToken(named) ? "off " : "not-off ";
      out += test::ReadBytes(path) == wav ? "same " : "changed ";
      test::WriteBytes(seen, std::vector<uint8_t>(out.begin(), out.end()));
      ::_exit(0);
    }
    int ran = 0;
    if (::waitpid(run, &ran, 0) != run || !WIFEXITED(ran) || WEXITSTATUS(ran) != 0) ::_exit(3);
    // Copied anew under its name: known by the bytes noted.
    ::unlink(path.c_str());
    test::WriteBytes(path, wav);
    const std::vector<uint8_t> before = test::ReadBytes(seen);
    std::string out(before.begin(), before.end());
    const int copy = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    out += CarriesOwnFileMark(copy) ? "own-by-bytes" : "not-own";
    ::close(copy);
    test::WriteBytes(seen, std::vector<uint8_t>(out.begin(), out.end()));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> text = test::ReadBytes(seen);
  const std::string size = std::to_string(4046 + kOwnFileTokenTailBytes);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "put " + size + " again " + size + " noted off same own-by-bytes");
}

// Files a run that ended left on a disk that keeps no mark, each found under
// its name as another file (the disk numbered it anew), or as it was: which
// of them a record still proves the program's, after the records were
// pruned as a run begins. A file is the program's by the token of its
// record at its end or in its header, by a fresh name drawn for it, or by
// the second name its record was told it would take; never by a name alone.
TEST(OwnFileMarkTest, WhatARecordProvesOfAFileAfterItsDiskNumberedItAnew) {
  enum class Made {
    TokenAtEnd,       // a temporary WAV with the token at its end
    TokenInHeader,    // a temporary WAV half written, the token in its header's sizes
    FreshName,        // a partial file under a fresh name
    RenamedNoted,     // a scratch file renamed onto the temporary name, its record told first
    RenamedUnnoted,   // the same without telling its record
    RenamedElsewhere, // told one name, renamed onto another
  };
  enum class Then {
    Renumbered,  // copied anew under its name
    Kept,        // left as it was (the same number)
    OtherToken,  // copied anew, the token's last byte another
    NoToken,     // copied anew without the token
    HeaderSizes, // copied anew with real sizes in its header
    RecordBeingWritten,  // copied anew, its record still being written, its process not noted yet
  };
  struct Case {
    const char* what;
    Made made;
    Then then;
    bool own;
  };
  const Case cases[] = {
      {"token at the end, numbered anew", Made::TokenAtEnd, Then::Renumbered, true},
      {"token at the end, another token", Made::TokenAtEnd, Then::OtherToken, false},
      {"token at the end, cut off", Made::TokenAtEnd, Then::NoToken, false},
      {"token in the header, numbered anew", Made::TokenInHeader, Then::Renumbered, true},
      {"token in the header, real sizes written", Made::TokenInHeader, Then::HeaderSizes, false},
      // A record being written may be of a run that still works on the file.
      {"token at the end, its record being written without its process", Made::TokenAtEnd,
       Then::RecordBeingWritten, false},
      {"fresh name, numbered anew", Made::FreshName, Then::Renumbered, true},
      {"scratch renamed, its record told", Made::RenamedNoted, Then::Kept, true},
      {"scratch renamed, its record not told", Made::RenamedUnnoted, Then::Kept, false},
      {"scratch renamed onto another name than told", Made::RenamedElsewhere, Then::Kept, false},
  };
  const fs::path dir = test::MakeTempDir("renumbered");
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(OwnFileRecordFolder());
    const fs::path seen = dir / "seen.txt";
    fs::remove(seen);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!EnterPrivateMountNamespace() || ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
        ::_exit(77);
      }
      const std::string temporary = (disk / "a_TMP.WAV").string();
      const fs::path nameFile = dir / "name.txt";
      // The run that makes the file, and ends.
      std::fflush(nullptr);
      const pid_t run = ::fork();
      if (run == 0) {
        std::string name = temporary;
        int fd = -1;
        switch (c.made) {
          case Made::TokenAtEnd:
          case Made::TokenInHeader: {
            fd = CreateOwnFile(temporary, true);
            if (fd < 0) ::_exit(2);
            uint32_t riffSize = 0, dataBytes = 0;
            if (c.made == Made::TokenInHeader) PlaceholderWavSizes(temporary, riffSize, dataBytes);
            if (c.made == Made::TokenInHeader && riffSize == 0 && dataBytes == 0) ::_exit(3);
            WriteAll(fd, c.made == Made::TokenInHeader ? WavBytes(500, riffSize, dataBytes)
                                                       : WavBytes(1000, 4038, 4000));
            if (c.made == Made::TokenAtEnd) {
              const int named = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
              if (!PutOwnFileToken(named)) ::_exit(4);
              ::close(named);
            }
            break;
          }
          case Made::FreshName: {
            name = (disk / "a.part-XXXXXX.mp3").string();
            fd = CreateOwnFileWithFreshName(name, 4, true);
            if (fd < 0) ::_exit(2);
            WriteAll(fd, std::vector<uint8_t>(3000, 0x55));
            break;
          }
          case Made::RenamedNoted:
          case Made::RenamedUnnoted:
          case Made::RenamedElsewhere: {
            const std::string scratch = CreateFreshFileBeside(temporary, ".wav");
            if (scratch.empty()) ::_exit(2);
            test::WriteBytes(scratch, WavBytes(1000, 4038, 4000));
            if (c.made == Made::RenamedNoted) NoteOwnFileRename(scratch, temporary);
            if (c.made == Made::RenamedElsewhere) NoteOwnFileRename(scratch, (disk / "b_TMP.WAV").string());
            if (::rename(scratch.c_str(), temporary.c_str()) != 0) ::_exit(5);
            break;
          }
        }
        test::WriteBytes(nameFile, std::vector<uint8_t>(name.begin(), name.end()));
        ::_exit(0);  // killed: nothing more is done
      }
      int ran = 0;
      if (::waitpid(run, &ran, 0) != run || !WIFEXITED(ran) || WEXITSTATUS(ran) != 0) {
        ::_exit(WIFEXITED(ran) ? 10 + WEXITSTATUS(ran) : 9);
      }
      const std::vector<uint8_t> nameBytes = test::ReadBytes(nameFile);
      const std::string name(nameBytes.begin(), nameBytes.end());
      std::vector<uint8_t> bytes = test::ReadBytes(name);
      if (c.then != Then::Kept) {
        switch (c.then) {
          case Then::OtherToken:
            bytes.back() ^= 0x5A;
            break;
          case Then::NoToken:
            bytes.resize(bytes.size() - kOwnFileTokenTailBytes);
            break;
          case Then::HeaderSizes:
            bytes = WavBytes(500, 2038, 2000);
            break;
          default:
            break;
        }
        ::unlink(name.c_str());
        test::WriteBytes(name, bytes);
      }
      if (c.then == Then::RecordBeingWritten && !AsRecordBeingWritten()) ::_exit(6);
      PruneOwnFileRecords();
      const std::string own = CarriesOwnFileMark(name) ? "own" : "not own";
      test::WriteBytes(seen, std::vector<uint8_t>(own.begin(), own.end()));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the run that made the file failed";
    const std::vector<uint8_t> text = test::ReadBytes(seen);
    EXPECT_EQ(std::string(text.begin(), text.end()), c.own ? "own" : "not own");
  }
}

// The bytes of a file are noted as final only when nothing wrote to it while
// they were read: a byte appended in the midst of the reading (by the check
// for a Stop, which the reading makes before each block) leaves the record
// without a size or checksum, so that the file is never known later by
// bytes it did not keep.
TEST(OwnFileMarkTest, BytesThatChangeWhileTheyAreReadAreNotNoted) {
  const fs::path dir = test::MakeTempDir("changing");
  const fs::path disk = dir / "disk";
  const fs::path seen = dir / "seen.txt";
  fs::create_directories(disk);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterPrivateMountNamespace() || ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    fs::remove_all(OwnFileRecordFolder());
    std::string out;
    for (const bool appended : {false, true}) {
      const std::string path = (disk / (appended ? "b_TMP.WAV" : "a_TMP.WAV")).string();
      const int made = CreateOwnFile(path, true);
      if (made < 0) ::_exit(2);
      // Through the name: a file made without one is known to the system by
      // the name it had then, which its record does not hold.
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) ::_exit(2);
      WriteAll(fd, WavBytes(1000, 4038, 4000));
      int checks = 0;
      const bool noted = NoteOwnFileContent(fd, [&] {
        if (appended && checks++ == 0) {
          const uint8_t one = 0x11;
          if (::pwrite(fd, &one, 1, 4046) != 1) ::_exit(3);
        }
        return false;
      });
      // What the record holds: its fourth line is the size and checksum.
      struct stat st {};
      if (::fstat(fd, &st) != 0) ::_exit(4);
      char name[64];
      std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino));
      const std::vector<uint8_t> record = test::ReadBytes(fs::path(OwnFileRecordFolder()) / name);
      const std::string text(record.begin(), record.end());
      const bool sized = text.find("\n4046 ") != std::string::npos || text.find("\n4047 ") != std::string::npos;
      out += std::string(appended ? "appended: " : "unchanged: ") + (noted ? "noted" : "not noted") +
             (sized ? ", size in the record; " : ", no size in the record; ");
      ::close(fd);
      ::close(made);
    }
    test::WriteBytes(seen, std::vector<uint8_t>(out.begin(), out.end()));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> text = test::ReadBytes(seen);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "unchanged: noted, size in the record; appended: not noted, no size in the record; ");
}

// A file known by its bytes alone (its disk numbered it anew, as one mounted
// again through FUSE does), or by the token at its end while its bytes are
// not final, is the program's own only once the run that wrote it has
// ended: while its writer still runs, the file is that run's, no other run
// may take it over, and the record names that run as its writer.
TEST(OwnFileMarkTest, AFileKnownByItsBytesIsNotOwnWhileItsWriterStillRuns) {
  struct Case {
    const char* what;
    bool token;  // the writer leaves its token at the end instead of noting the bytes
  };
  const Case cases[] = {{"known by its bytes", false}, {"known by its token", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = test::MakeTempDir("writer-runs");
    const fs::path disk = dir / "disk";
    const fs::path seen = dir / "seen.txt";
    fs::create_directories(disk);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!EnterPrivateMountNamespace() || ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
        ::_exit(77);
      }
      fs::remove_all(OwnFileRecordFolder());
      const std::string path = (disk / "a_TMP.WAV").string();
      const std::vector<uint8_t> wav = WavBytes(1000, 4038, 4000);
      int ready[2], release[2];
      if (::pipe(ready) != 0 || ::pipe(release) != 0) ::_exit(2);
      std::fflush(nullptr);
      const pid_t writer = ::fork();
      if (writer == 0) {
        // The run that wrote the file, its bytes final (or marked with the
        // token while they are not), still at work (until it is let go, or
        // the test that holds it ends).
        ::close(release[1]);
        const int made = CreateOwnFile(path, true);
        const int fd = made < 0 ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) ::_exit(2);
        WriteAll(fd, wav);
        const char state = (c.token ? PutOwnFileToken(fd) : NoteOwnFileContent(fd)) ? 'n' : 'x';
        if (::write(ready[1], &state, 1) != 1) ::_exit(3);
        char go = 0;
        while (::read(release[0], &go, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      char state = 0;
      if (writer < 0) ::_exit(4);
      ::close(ready[1]);
      if (::read(ready[0], &state, 1) != 1 || state != 'n') {
        ::kill(writer, SIGKILL);
        ::_exit(4);
      }
      // Numbered anew: the same bytes under the name, as another file.
      const std::vector<uint8_t> bytes = test::ReadBytes(path);
      ::unlink(path.c_str());
      test::WriteBytes(path, bytes);
      // Looked at as a run looks at a file it meets: open for reading.
      const auto own = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool carries = fd >= 0 && CarriesOwnFileMark(fd);
        const pid_t running = fd >= 0 ? OwnFileWriterKnownByName(fd) : -1;
        if (fd >= 0) ::close(fd);
        return std::string(carries ? "own" : "not own") +
               (running == writer ? ", its writer named" : running == 0 ? ", no writer" : ", another writer");
      };
      std::string out = own();
      const char go = 'g';
      if (::write(release[1], &go, 1) != 1) ::_exit(5);
      int ended = 0;
      if (::waitpid(writer, &ended, 0) != writer || !WIFEXITED(ended) || WEXITSTATUS(ended) != 0) ::_exit(6);
      out += "; then " + own();
      test::WriteBytes(seen, std::vector<uint8_t>(out.begin(), out.end()));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> text = test::ReadBytes(seen);
    EXPECT_EQ(std::string(text.begin(), text.end()), "not own, its writer named; then own, no writer");
  }
}
