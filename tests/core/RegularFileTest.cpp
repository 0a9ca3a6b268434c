#include "core/RegularFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "core/SessionLog.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// What stands under the name, made in the folder given.
struct NameRow {
  const char* what;
  std::function<fs::path(const fs::path&)> make;
  FollowLinks links;
  int err;  // 0: opened; else the errno of the refusal
  bool logged;  // a line of the session log says it was passed over
};

void PrintTo(const NameRow& row, std::ostream* out) { *out << row.what; }

fs::path RegularFile(const fs::path& d) {
  test::WriteBytes(d / "a.txt", std::string("hello"));
  return d / "a.txt";
}

// A socket's name in the folder.
fs::path Socket(const fs::path& d) {
  test::MakeSocketName(d / "socket");
  return d / "socket";
}

class RegularFileTest : public ::testing::TestWithParam<NameRow> {};

// Only a regular file is handed on, in blocking mode; a pipe (which a plain
// open would wait on for a writer), a folder or a device is passed over
// without a wait and named in the session log.
TEST_P(RegularFileTest, OnlyARegularFileIsOpenedAndAnythingElseIsPassedOverWithoutAWait) {
  const NameRow& row = GetParam();
  const fs::path dir = test::MakeTempDir("regular");
  const fs::path path = row.make(dir);
  ClearSessionLog();
  errno = 0;
  const int fd = OpenRegularFile(path.string(), row.links);
  const int err = errno;
  if (row.err == 0) {
    ASSERT_GE(fd, 0) << std::strerror(err);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char text[8] = {};
    EXPECT_EQ(::read(fd, text, sizeof text), 5);
    ::close(fd);
  } else {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, row.err);
  }
  const std::string line = path.string() + " was passed over: it is not a regular file";
  EXPECT_EQ(GetSessionLog().find(line) != std::string::npos, row.logged) << GetSessionLog();
  std::string bytes;
  const SmallFileRead read = ReadSmallRegularFile(path.string(), row.links, 5, bytes);
  EXPECT_EQ(read, row.err == 0 ? SmallFileRead::Read
                  : row.err == ENODATA ? SmallFileRead::NotRegular
                                       : SmallFileRead::CannotOpen);
  EXPECT_EQ(bytes, row.err == 0 ? "hello" : "");
  // Once for each name, however often it is met.
  EXPECT_EQ(GetSessionLog().find(line) == GetSessionLog().rfind(line), true);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RegularFileTest,
    ::testing::Values(
        NameRow{"a regular file", RegularFile, FollowLinks::No, 0, false},
        NameRow{"a pipe with no writer",
                [](const fs::path& d) {
                  EXPECT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
                  return d / "pipe";
                },
                FollowLinks::Yes, ENODATA, true},
        NameRow{"a folder",
                [](const fs::path& d) {
                  fs::create_directories(d / "folder");
                  return d / "folder";
                },
                FollowLinks::Yes, ENODATA, true},
        NameRow{"a device", [](const fs::path&) { return fs::path("/dev/null"); }, FollowLinks::Yes, ENODATA, true},
        NameRow{"a socket", Socket, FollowLinks::Yes, ENODATA, true},
        NameRow{"a link to a regular file, followed",
                [](const fs::path& d) {
                  fs::create_symlink(RegularFile(d), d / "link");
                  return d / "link";
                },
                FollowLinks::Yes, 0, false},
        NameRow{"a link to a regular file, not followed",
                [](const fs::path& d) {
                  fs::create_symlink(RegularFile(d), d / "link");
                  return d / "link";
                },
                FollowLinks::No, ELOOP, false},
        NameRow{"nothing", [](const fs::path& d) { return d / "none"; }, FollowLinks::Yes, ENOENT, false}));

// A file made for writing: a regular file is emptied (or made), anything
// else is refused without a wait, a pipe even when another program reads
// it, and named in the session log.
TEST(CreateRegularFileTest, OnlyARegularFileIsWrittenAndAnythingElseIsPassedOverWithoutAWait) {
  const fs::path dir = test::MakeTempDir("create-regular");
  int reader = -1;
  const struct {
    const char* what;
    std::function<fs::path()> make;
    int err;  // 0: opened, emptied
  } rows[] = {
      {"a regular file", [&] { return RegularFile(dir); }, 0},
      {"nothing", [&] { return dir / "new.zip"; }, 0},
      {"a pipe with no reader",
       [&] {
         EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         return dir / "pipe";
       },
       ENODATA},
      {"a pipe that is read",
       [&] {
         EXPECT_EQ(::mkfifo((dir / "read-pipe").c_str(), 0600), 0);
         reader = ::open((dir / "read-pipe").c_str(), O_RDONLY | O_NONBLOCK);
         EXPECT_GE(reader, 0);
         return dir / "read-pipe";
       },
       ENODATA},
      {"a folder",
       [&] {
         fs::create_directories(dir / "folder");
         return dir / "folder";
       },
       ENODATA},
      {"a socket", [&] { return Socket(dir / "s"); }, ENODATA},
  };
  fs::create_directories(dir / "s");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path path = r.make();
    ClearSessionLog();
    errno = 0;
    const int fd = CreateRegularFile(path.string());
    const int err = errno;
    if (r.err == 0) {
      ASSERT_GE(fd, 0) << std::strerror(err);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_EQ(::write(fd, "ab", 2), 2);
      ::close(fd);
      EXPECT_EQ(test::ReadString(path), "ab");
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(err, r.err);
      EXPECT_NE(GetSessionLog().find(path.string() + " was passed over: it is not a regular file"),
                std::string::npos)
          << GetSessionLog();
    }
  }
  if (reader >= 0) ::close(reader);
}

// A file larger than the bound is not read, nor is one that grew past it.
TEST(RegularFileSizeTest, AFileLargerThanTheBoundIsNotRead) {
  const fs::path dir = test::MakeTempDir("regular-size");
  test::WriteBytes(dir / "big.txt", std::string(70000, 'x'));
  std::string bytes = "left";
  EXPECT_EQ(ReadSmallRegularFile((dir / "big.txt").string(), FollowLinks::No, 69999, bytes), SmallFileRead::TooLarge);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadSmallRegularFile((dir / "big.txt").string(), FollowLinks::No, 70000, bytes), SmallFileRead::Read);
  EXPECT_EQ(bytes.size(), 70000u);
}

}  // namespace
