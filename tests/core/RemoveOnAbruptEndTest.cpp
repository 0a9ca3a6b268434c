#include "core/RemoveOnAbruptEnd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

class RemoveOnAbruptEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("abrupt-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Make(const std::string& name) {
    const fs::path p = dir / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  fs::path dir;
};

// Only the files registered at the moment of the abrupt end are deleted:
// one handed back (renamed onto its destination, say) stays.
TEST_F(RemoveOnAbruptEndTest, DeletesWhatIsRegisteredAndNothingThatWasHandedBack) {
  const std::string temporary = Make("a_TMP.WAV");
  const std::string finished = Make("b_NEW.wav");
  const std::string partial = Make("c.part-123456.mp3");
  const std::string delivered = Make("d.part-654321.mp3");
  const int before = RegisteredFileCount();
  {
    RemoveOnAbruptEnd heldTemporary(temporary);
    RemoveOnAbruptEnd handedBack(finished);
    handedBack.Forget();
    RegisterForAbruptEnd(partial);
    RegisterForAbruptEnd(delivered);
    ForgetForAbruptEnd(delivered);
    EXPECT_EQ(RegisteredFileCount(), before + 2);
    RemoveRegisteredFilesNow();
    ForgetForAbruptEnd(partial);
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(fs::exists(delivered));
  EXPECT_EQ(RegisteredFileCount(), before);
}

// A guard that goes out of scope hands its file back.
TEST_F(RemoveOnAbruptEndTest, AGuardHandsItsFileBackWhenItGoes) {
  const int before = RegisteredFileCount();
  const std::string kept = Make("kept.wav");
  { const RemoveOnAbruptEnd guard(kept); }
  EXPECT_EQ(RegisteredFileCount(), before);
  RemoveRegisteredFilesNow();
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
