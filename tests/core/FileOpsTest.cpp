#include "core/FileOps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/OwnFileMark.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

std::string AsText(const fs::path& path) {
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(FileOpsTest, RemoveFileForceDeletesReadOnlyFileButNeverFolder) {
  const fs::path dir = test::MakeTempDir("rm");
  const fs::path file = dir / "ro.wav";
  WriteBytes(file, "abc");
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_EQ(RemoveFileForce(file.string()), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(RemoveFileForce(file.string()), -1);  // now missing
  EXPECT_EQ(RemoveFileForce(""), -1);

  const fs::path sub = dir / "sub";
  fs::create_directory(sub);
  EXPECT_EQ(RemoveFileForce(sub.string()), -1);
  EXPECT_TRUE(fs::is_directory(sub));
}

TEST(FileOpsTest, RemoveFileForceRemovesLinkNotTarget) {
  const fs::path dir = test::MakeTempDir("rmlink");
  const fs::path target = dir / "target.txt";
  WriteBytes(target, "keep");
  fs::permissions(target, fs::perms::owner_read);
  fs::create_symlink(target, dir / "link");
  EXPECT_EQ(RemoveFileForce((dir / "link").string()), 0);
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read);
}

TEST(FileOpsTest, FileExistsTable) {
  const fs::path dir = test::MakeTempDir("exists");
  WriteBytes(dir / "a.wav", "x");
  fs::create_symlink(dir / "a.wav", dir / "link.wav");
  fs::create_symlink(dir / "none", dir / "dangling");
  // '*' and '?' are ordinary characters of Linux names: only the name as
  // written counts, never a pattern.
  WriteBytes(dir / "take*1?.wav", "x");
  struct Case {
    std::string path;
    int expected;
  };
  const Case cases[] = {
      {(dir / "a.wav").string(), 1},    {(dir / "A.WAV").string(), 0},  // names keep their case
      {(dir / "link.wav").string(), 1}, {(dir / "dangling").string(), 0},
      {dir.string(), 0},                {(dir / "*.wav").string(), 0},
      {(dir / "a.wa?").string(), 0},    {"", 0},
      {(dir / "missing").string(), 0},  {(dir / "take*1?.wav").string(), 1},
      {(dir / "take*").string(), 0},    {(dir / "take?1?.wav").string(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.expected) << c.path;
}

TEST(FileOpsTest, GetFileLengthOfFileFolderAndMissingFile) {
  const fs::path dir = test::MakeTempDir("len");
  WriteBytes(dir / "five.bin", "12345");
  ClearSessionLog();
  EXPECT_EQ(GetFileLength((dir / "five.bin").string()), 5);
  EXPECT_EQ(GetFileLength(dir.string()), 0);
  EXPECT_TRUE(IsSessionLogEmpty());  // no log lines when the length is found

  EXPECT_EQ(GetFileLength((dir / "missing.bin").string()), 0);
  const std::string log = GetSessionLog();
  EXPECT_EQ(CountOccurrences(log, "Cannot get file length. File missing.bin."), 1u);
  EXPECT_EQ(CountOccurrences(log, "Could get file length using old method"), 0u);
}

TEST(FileOpsTest, GetFileLengthIsSixtyFourBit) {
  const fs::path dir = test::MakeTempDir("big");
  const fs::path file = dir / "sparse.bin";
  WriteBytes(file, "");
  std::error_code ec;
  fs::resize_file(file, (int64_t{5} << 30) + 3, ec);  // sparse: takes no disk space
  if (ec) GTEST_SKIP() << "file system refuses a 5 GiB sparse file";
  EXPECT_EQ(GetFileLength(file.string()), (int64_t{5} << 30) + 3);
}

TEST(FileOpsTest, GetDiskFreeBytes) {
  const fs::path dir = test::MakeTempDir("free");
  const uint64_t free = GetDiskFreeBytes(dir.string());
  EXPECT_NE(free, UINT64_MAX);
  // Other tests run beside this one and write or delete files between the two
  // readings, so the two agree within a margin rather than to the byte.
  const uint64_t available = fs::space(dir).available;
  const uint64_t margin = uint64_t{256} << 20;
  EXPECT_LE(free, available + margin);
  EXPECT_GE(free + margin, available);
  EXPECT_EQ(GetDiskFreeBytes((dir / "no/such/folder").string()), UINT64_MAX);
  EXPECT_EQ(GetDiskFreeBytes(""), UINT64_MAX);
}

TEST(FileOpsTest, CreateFolderTreeStopsAtLastSeparator) {
  const fs::path dir = test::MakeTempDir("mk");
  EXPECT_EQ(CreateFolderTree((dir / "a/b/file.txt").string()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_FALSE(fs::exists(dir / "a/b/file.txt"));

  EXPECT_EQ(CreateFolderTree((dir / "c/d").string()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "c/d"));

  EXPECT_EQ(CreateFolderTree((dir / "e/f/").string()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "e/f"));
  EXPECT_EQ(CreateFolderTree((dir / "e/f/").string()), 1);  // already there

  EXPECT_EQ(CreateFolderTree("x"), 0);  // shorter than 2 characters
  EXPECT_EQ(CreateFolderTree("/"), 0);
}

TEST(FileOpsTest, CreateFolderTreeFailsOnFileInTheWay) {
  const fs::path dir = test::MakeTempDir("mkfile");
  WriteBytes(dir / "a", "i am a file");
  errno = 0;
  EXPECT_EQ(CreateFolderTree((dir / "a/b/c.txt").string()), 0);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(fs::exists(dir / "a/b"));
}

TEST(FileOpsTest, CreateFolderTreeRelativeToCurrentFolder) {
  const fs::path dir = test::MakeTempDir("mkrel");
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  // Starting with a digit or a letter makes no difference: both are made whole.
  EXPECT_EQ(CreateFolderTree("1st/2nd/"), 1);
  EXPECT_EQ(CreateFolderTree("abc/def/x.txt"), 1);
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_directory(dir / "1st/2nd"));
  EXPECT_TRUE(fs::is_directory(dir / "abc/def"));
}

TEST(FileOpsTest, DeleteFolderTreeEmptiesButKeepsTop) {
  const fs::path dir = test::MakeTempDir("del");
  fs::create_directories(dir / "top/one/two");
  WriteBytes(dir / "top/a.txt", "a");
  WriteBytes(dir / "top/.hidden", "h");
  WriteBytes(dir / "top/one/b.txt", "b");
  WriteBytes(dir / "top/one/two/c.txt", "c");
  fs::permissions(dir / "top/one/two/c.txt", fs::perms::owner_read);
  EXPECT_EQ(DeleteFolderTree((dir / "top").string()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "top"));
  EXPECT_TRUE(fs::is_empty(dir / "top"));

  // With a trailing separator the same.
  fs::create_directories(dir / "top/x");
  EXPECT_EQ(DeleteFolderTree((dir / "top").string() + "/"), 1);
  EXPECT_TRUE(fs::is_empty(dir / "top"));

  EXPECT_EQ(DeleteFolderTree((dir / "missing").string()), 1);
  EXPECT_EQ(DeleteFolderTree(""), 0);
}

TEST(FileOpsTest, DeleteFolderTreeNeverFollowsLinksOutside) {
  const fs::path dir = test::MakeTempDir("dellink");
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "deep");
  WriteBytes(outside / "precious.txt", "must survive");
  WriteBytes(outside / "deep/also.txt", "must survive too");
  const fs::path top = dir / "top";
  fs::create_directories(top / "sub");
  WriteBytes(top / "sub/gone.txt", "x");
  fs::create_directory_symlink(outside, top / "linkToOutside");
  fs::create_directory_symlink(outside, top / "sub/nestedLink");
  fs::create_symlink(outside / "precious.txt", top / "fileLink");

  EXPECT_EQ(DeleteFolderTree(top.string()), 1);
  EXPECT_TRUE(fs::is_empty(top));  // the links themselves are gone
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "deep/also.txt"));
}

TEST(FileOpsTest, DeleteFolderTreeStopsAfterHundredLevels) {
  const fs::path dir = test::MakeTempDir("deep");
  const fs::path top = dir / "top";
  fs::path p = top;
  // top is level 1; folders at levels 2 to 105 hold one file each.
  for (int level = 2; level <= 105; ++level) {
    p /= "d";
    fs::create_directories(p);
    WriteBytes(p / "f.txt", "x");
  }
  EXPECT_EQ(DeleteFolderTree(top.string()), 1);
  // Levels 2 to 100 were entered and emptied of their files; the folder of
  // level 101 was not entered, so it and everything below it stays.
  fs::path level100 = top;
  for (int level = 2; level <= 100; ++level) level100 /= "d";
  EXPECT_FALSE(fs::exists(level100 / "f.txt"));
  EXPECT_TRUE(fs::exists(level100 / "d/f.txt"));
  EXPECT_FALSE(fs::exists(top / "d/f.txt"));
  // A second run finds the same wall.
  EXPECT_EQ(DeleteFolderTree(top.string()), 1);
  EXPECT_TRUE(fs::exists(level100 / "d/f.txt"));
}

TEST(FileOpsTest, DeleteFilesInFolderMatchesFilesOnly) {
  const fs::path dir = test::MakeTempDir("delfiles");
  WriteBytes(dir / "a.htm", "");
  WriteBytes(dir / "B.HTM", "");
  WriteBytes(dir / "c.png", "");
  WriteBytes(dir / "noext", "");
  fs::create_directory(dir / "sub.htm");
  WriteBytes(dir / "sub.htm/inner.htm", "");

  EXPECT_EQ(DeleteFilesInFolder((dir / "*.htm").string()), 1);
  EXPECT_FALSE(fs::exists(dir / "a.htm"));
  EXPECT_FALSE(fs::exists(dir / "B.HTM"));  // masks ignore case
  EXPECT_TRUE(fs::exists(dir / "c.png"));
  EXPECT_TRUE(fs::exists(dir / "sub.htm/inner.htm"));

  EXPECT_EQ(DeleteFilesInFolder((dir / "*.*").string()), 1);
  EXPECT_FALSE(fs::exists(dir / "c.png"));
  EXPECT_FALSE(fs::exists(dir / "noext"));  // "*.*" means every file
  EXPECT_TRUE(fs::is_directory(dir / "sub.htm"));

  EXPECT_EQ(DeleteFilesInFolder("*.*"), 0);  // no folder part
  EXPECT_EQ(DeleteFilesInFolder((dir / "missing/*.*").string()), 1);
}

TEST(FileOpsTest, IsFolderWritableLeavesNoProbe) {
  const fs::path dir = test::MakeTempDir("wr");
  EXPECT_EQ(IsFolderWritable(dir.string()), 1);
  EXPECT_EQ(IsFolderWritable(dir.string() + "/"), 1);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(IsFolderWritable((dir / "missing").string()), 0);

  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(IsFolderWritable(""), 1);
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_empty(dir));

  if (!RunningAsRoot()) {
    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(IsFolderWritable(ro.string()), 0);
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(ro));
  }
}

// A process id that no process has now: a child's that has ended.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The probe a run ended at once left on a disk that makes no unnamed file
// goes; anything that is not certainly such a probe stays.
TEST(FileOpsTest, OnlyProbesOfEndedRunsThatHoldNothingButTheProbesBytesGo) {
  const fs::path dir = test::MakeTempDir("probes");
  const std::string ended = std::to_string(EndedProcess());
  const std::vector<uint8_t> probe(8, 0xFF);
  struct Row {
    std::string name;
    std::vector<uint8_t> bytes;
    bool goes;
  };
  std::vector<uint8_t> changed = probe;
  changed[3] = 0x00;
  const Row rows[] = {
      {"vd" + ended + "_aB3dE9", probe, true},
      {"vd" + ended + "_cutAt5", std::vector<uint8_t>(5, 0xFF), true},
      {"vd" + ended + "_empty0", {}, true},
      {"vd" + std::to_string(::getpid()) + "_mine00", probe, false},
      {"vd" + std::to_string(::getppid()) + "_parent", probe, false},
      {"vd" + ended + "_change", changed, false},
      {"vd" + ended + "_longer", std::vector<uint8_t>(9, 0xFF), false},
      {"vd" + ended + "_five5", probe, false},
      {"vd" + ended + "_sevenCh", probe, false},
      {"vd" + ended + "_aB3dE9.wav", probe, false},
      {"vdx" + ended + "_aB3dE9", probe, false},
      {"vd_aB3dE9", probe, false},
  };
  for (const Row& row : rows) WriteBytes(dir / row.name, row.bytes);
  // A link to a probe, and a folder, under probes' names.
  fs::create_symlink(dir / rows[0].name, dir / ("vd" + ended + "_link00"));
  fs::create_directory(dir / ("vd" + ended + "_folder"));

  RemoveProbesOfEndedRuns(dir.string() + "/");
  for (const Row& row : rows) EXPECT_EQ(fs::exists(dir / row.name), !row.goes) << row.name;
  EXPECT_TRUE(fs::is_symlink(dir / ("vd" + ended + "_link00")));
  EXPECT_TRUE(fs::is_directory(dir / ("vd" + ended + "_folder")));

  // The current folder, named as "".
  WriteBytes(dir / rows[0].name, probe);
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  RemoveProbesOfEndedRuns("");
  fs::current_path(saved);
  EXPECT_FALSE(fs::exists(dir / rows[0].name));
}

TEST(FileOpsTest, IsFolderWritableOnReadOnlyFileSystem) {
  // No one, root included, can create a file in /proc.
  if (!fs::is_directory("/proc")) GTEST_SKIP();
  EXPECT_EQ(IsFolderWritable("/proc"), 0);
}

TEST(FileOpsTest, DumpFileStartTexts) {
  const fs::path dir = test::MakeTempDir("dump");
  WriteBytes(dir / "three.bin", "ABC");
  EXPECT_EQ(DumpFileStart((dir / "three.bin").string(), 512),
            "0000  41 42 43 " + std::string(55 - 15, ' ') + " ABC" + std::string(14, ' ') + "\n");

  std::string big(600, 'z');
  WriteBytes(dir / "big.bin", big);
  const std::string dump = DumpFileStart((dir / "big.bin").string(), 512);
  EXPECT_EQ(CountOccurrences(dump, "\n"), 32u);  // 512 bytes, 16 per line

  WriteBytes(dir / "empty.bin", "");
  EXPECT_EQ(DumpFileStart((dir / "empty.bin").string(), 512),
            "Zero bytes in file \"" + (dir / "empty.bin").string() + "\"");
  EXPECT_EQ(DumpFileStart((dir / "missing %s.bin").string(), 512),
            "Zero bytes in file \"" + (dir / "missing %s.bin").string() + "\"");

  if (!RunningAsRoot()) {
    WriteBytes(dir / "locked.bin", "secret");
    fs::permissions(dir / "locked.bin", fs::perms::none);
    const std::string text = DumpFileStart((dir / "locked.bin").string(), 512);
    EXPECT_EQ(text.rfind("Cannot open \"" + (dir / "locked.bin").string() + "\": ", 0), 0u) << text;
    EXPECT_GT(text.size(), ("Cannot open \"" + (dir / "locked.bin").string() + "\": ").size());
  }
}

TEST(FileOpsTest, LogFileSizeTreatsPrefixAsPlainText) {
  const fs::path dir = test::MakeTempDir("logsize");
  WriteBytes(dir / "out%d.wav", "1234567");
  ClearSessionLog();
  LogFileSize("100% done: ", (dir / "out%d.wav").string());
  EXPECT_NE(GetSessionLog().find("100% done: Size of file out%d.wav is 7 bytes"), std::string::npos)
      << GetSessionLog();
}

}  // namespace

// A copy in blocks that looks at Stop: whole copies to a new name and over a
// file in place (the same file afterwards, so that a lock on it holds on), a
// name already taken left alone without replace, and a Stop that ends the
// copy, removing a file the copy made but never one that stood there.
TEST(FileOpsTest, ACopyThatLooksAtStopIsWholeOrLeavesNoFileOfItsOwn) {
  struct Case {
    const char* name;
    bool toExists;
    bool replace;
    bool stop;
    bool copied;
    int err;
  };
  const Case cases[] = {
      {"to a new name", false, false, false, true, 0},
      {"to a new name, replace allowed", false, true, false, true, 0},
      {"over a file in place", true, true, false, true, 0},
      {"onto a taken name without replace", true, false, false, false, EEXIST},
      {"stopped, to a new name", false, false, true, false, ECANCELED},
      {"stopped, replace allowed, to a new name", false, true, true, false, ECANCELED},
      {"stopped, over a file in place", true, true, true, false, ECANCELED},
  };
  const fs::path dir = test::MakeTempDir("copy-stop");
  // Three blocks and a bit, so that the copy loops.
  std::string bytes(3 * (1 << 20) + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  const fs::path from = dir / "second.wav";
  WriteBytes(from, bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path to = dir / "take.wav";
    fs::remove(to);
    ino_t inodeBefore = 0;
    if (c.toExists) {
      WriteBytes(to, "the file that stood there");
      struct stat st {};
      ::stat(to.c_str(), &st);
      inodeBefore = st.st_ino;
    }
    SetUserAbort(c.stop ? 1 : 0);
    errno = 0;
    const bool copied = CopyFileWatchingStop(from.string(), to.string(), c.replace);
    const int err = errno;
    SetUserAbort(0);
    EXPECT_EQ(copied, c.copied);
    if (!c.copied) {
      EXPECT_EQ(err, c.err);
    }
    if (c.copied) {
      EXPECT_EQ(AsText(to), bytes);
    } else if (!c.toExists) {
      EXPECT_FALSE(fs::exists(to)) << "the cut copy was left";
    } else if (c.err == EEXIST) {
      EXPECT_EQ(AsText(to), "the file that stood there");
    }
    if (c.toExists && fs::exists(to)) {
      struct stat st {};
      ::stat(to.c_str(), &st);
      EXPECT_EQ(st.st_ino, inodeBefore) << "the file was replaced, not written over";
    }
  }
  EXPECT_EQ(AsText(from), bytes);
  errno = 0;
  EXPECT_FALSE(CopyFileWatchingStop((dir / "missing.wav").string(), (dir / "out.wav").string(), false));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  fs::remove_all(dir);
}

namespace {

// A scratch file a run makes beside its temporary WAV carries the program's
// mark from the start: should the run be killed, the next one tells it from
// a file of the user's that has such a name, and clears it.
TEST(FileOpsTest, AFreshFileBesideCarriesTheProgramsMark) {
  const fs::path dir = test::MakeTempDir("fresh");
  const std::string made = CreateFreshFileBeside((dir / "take_TMP.WAV").string(), ".wav");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(fs::path(made).parent_path(), dir);
  EXPECT_EQ(fs::path(made).filename().string().rfind("take_TMP-", 0), 0u) << made;
  EXPECT_TRUE(CarriesOwnFileMark(made)) << made;
  fs::remove_all(dir);
}

}  // namespace
