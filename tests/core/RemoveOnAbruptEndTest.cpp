#include "core/RemoveOnAbruptEnd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include <unistd.h>
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

class RemoveOnAbruptEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velmarod::test::MakeTempDir("abrupt");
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

// The renamed recording gets its name back after the partial files are
// gone, and never over a file that has the name: a cut destination under
// that name is deleted first and makes way, a finished one keeps the name
// and the recording stays under its other name. Forgotten, nothing moves.
TEST_F(RemoveOnAbruptEndTest, TheRenamedRecordingTakesItsNameBackOnlyWhereNothingHasIt) {
  struct Case {
    const char* name;
    bool partialDestination;   // a cut destination under the listed name, registered
    bool finishedDestination;  // a finished one under that name, not registered
    bool forgotten;
    bool back;  // the recording is under its listed name afterwards
  };
  const Case cases[] = {
      {"nothing under the listed name", false, false, false, true},
      {"a cut destination under the listed name", true, false, false, true},
      {"a finished destination under the listed name", false, true, false, false},
      {"forgotten", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path listed = dir / "take.wav";
    const fs::path renamed = dir / "take_OLD.wav";
    fs::remove(listed);
    std::ofstream(renamed) << "recording";
    if (c.partialDestination || c.finishedDestination) std::ofstream(listed) << "destination";
    if (c.partialDestination) RegisterForAbruptEnd(listed.string());
    RegisterRenameBackForAbruptEnd(renamed.string(), listed.string());
    if (c.forgotten) ForgetRenameBackForAbruptEnd(renamed.string());
    RemoveRegisteredFilesNow();
    ForgetRenameBackForAbruptEnd(renamed.string());
    if (c.partialDestination) ForgetForAbruptEnd(listed.string());

    std::string atListed;
    std::getline(std::ifstream(listed), atListed);
    if (c.back) {
      EXPECT_EQ(atListed, "recording");
      EXPECT_FALSE(fs::exists(renamed));
    } else {
      EXPECT_TRUE(fs::exists(renamed));
      EXPECT_EQ(atListed, c.finishedDestination ? "destination" : "");
    }
    fs::remove(renamed);
  }
}

// Several entries in flight each have their recording under its old-suffix
// name: an abrupt end gives every one of them its name back, and one whose
// entry has ended (forgotten) keeps the name it has.
TEST_F(RemoveOnAbruptEndTest, GivesEveryRegisteredRecordingItsNameBack) {
  const char* const takes[] = {"one", "two", "three", "four"};
  for (const char* take : takes) {
    std::ofstream(dir / (std::string(take) + "_OLD.wav")) << take;
    RegisterRenameBackForAbruptEnd((dir / (std::string(take) + "_OLD.wav")).string(),
                                   (dir / (std::string(take) + ".wav")).string());
  }
  ForgetRenameBackForAbruptEnd((dir / "four_OLD.wav").string());
  RemoveRegisteredFilesNow();
  for (const char* take : takes) ForgetRenameBackForAbruptEnd((dir / (std::string(take) + "_OLD.wav")).string());

  for (const char* take : {"one", "two", "three"}) {
    SCOPED_TRACE(take);
    std::string content;
    std::getline(std::ifstream(dir / (std::string(take) + ".wav")), content);
    EXPECT_EQ(content, take);
    EXPECT_FALSE(fs::exists(dir / (std::string(take) + "_OLD.wav")));
  }
  EXPECT_TRUE(fs::exists(dir / "four_OLD.wav"));
  EXPECT_FALSE(fs::exists(dir / "four.wav"));
}

// While one entry registers and forgets its recording's name back (entries
// start and end all the time while others are in flight), an abrupt end at
// any moment still gives every other entry's recording its name back: the
// forgetting entry never takes the other slots out of reach, even briefly.
TEST_F(RemoveOnAbruptEndTest, AnEntryForgettingItsNameBackNeverHidesAnotherEntrysName) {
  const fs::path renamed = dir / "kept_OLD.wav";
  const fs::path listed = dir / "kept.wav";
  std::ofstream(renamed) << "recording";
  RegisterRenameBackForAbruptEnd(renamed.string(), listed.string());
  std::atomic<bool> done{false};
  std::thread churn([&] {
    const std::string other = (dir / "other_OLD.wav").string();
    const std::string otherBack = (dir / "other.wav").string();
    while (!done.load()) {
      RegisterRenameBackForAbruptEnd(other, otherBack);
      ForgetRenameBackForAbruptEnd(other);
    }
  });
  int missed = 0;
  for (int i = 0; i < 3000 && missed == 0; ++i) {
    RemoveRegisteredFilesNow();
    if (!fs::exists(listed)) {
      ++missed;
      break;
    }
    fs::rename(listed, renamed);
  }
  done = true;
  churn.join();
  ForgetRenameBackForAbruptEnd(renamed.string());
  EXPECT_EQ(missed, 0) << "an abrupt end left the recording under its old-suffix name";
}
