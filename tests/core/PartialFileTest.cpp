// Partial files: a destination is written under a partial name that is
// locked while it is written, and what killed runs left is removed by the
// next run that makes the same destination.
#include "core/PartialFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

// A partial file is locked from its creation until it is committed or
// discarded, so that another run can tell it is being written.
TEST(PartialFileLock, APartialFileIsLockedWhileItIsWritten) {
  const fs::path dir = test::MakeTempDir("partial-lock");
  const std::string destination = (dir / "take_NEW.wav").string();
  auto lockedByAnother = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
  };
  const std::string committed = CreatePartialFile(destination);
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(lockedByAnother(committed));
  WriteBytes(committed, "finished");
  ASSERT_TRUE(CommitPartialFile(committed, destination));
  EXPECT_FALSE(lockedByAnother(destination));

  const std::string discarded = CreatePartialFile(destination);
  ASSERT_FALSE(discarded.empty());
  EXPECT_TRUE(lockedByAnother(discarded));
  DiscardPartialFile(discarded);
  EXPECT_FALSE(fs::exists(discarded));
}

// Partial files of a destination that no process holds are what killed runs
// left: they go. Held ones, and names that only look alike, stay.
TEST(PartialFileLock, StalePartialFilesOfTheDestinationAreRemovedHeldOnesStay) {
  const fs::path dir = test::MakeTempDir("partial-stale");
  const std::string destination = (dir / "take_NEW.wav").string();
  WriteBytes(dir / "take_NEW.wav", "finished");
  const std::vector<std::string> stale = {"take_NEW.part-a1B2c3.wav", "take_NEW.part-ZZZZZZ.wav",
                                          "take_NEW.part-Q1w2E3.out.wav"};
  const std::vector<std::string> others = {"take_NEW.part-a1B2c.wav",  "take_NEW.part-a1B2c34.wav",
                                           "take_NEW.part-a1B2c3.mp3", "other_NEW.part-a1B2c3.wav",
                                           "take_NEW.part-a1_2c3.wav", "take.part-a1B2c3.wav"};
  for (const std::string& n : stale) WriteBytes(dir / n, "cut");
  for (const std::string& n : others) WriteBytes(dir / n, "not ours");
  // Another run writing: its partial file, and a command's output beside the
  // partial file it belongs to, both held.
  const std::string held = CreatePartialFile(destination);
  ASSERT_FALSE(held.empty());
  const std::string heldOutput = CommandOutputName(held);
  WriteBytes(heldOutput, "being written");
  // A link named like a partial file is not followed nor removed.
  fs::create_symlink(dir / "take_NEW.wav", dir / "take_NEW.part-L1nk00.wav");

  const std::vector<std::string> removed = RemoveStalePartialFiles(destination);
  EXPECT_EQ(removed.size(), stale.size());
  for (const std::string& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const std::string& n : others) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(heldOutput));
  EXPECT_TRUE(fs::is_symlink(dir / "take_NEW.part-L1nk00.wav"));
  EXPECT_EQ(ReadString(dir / "take_NEW.wav"), "finished");
  DiscardPartialFile(heldOutput);
  DiscardPartialFile(held);
}

}  // namespace
