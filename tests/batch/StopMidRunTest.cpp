// Stop pressed while a long file is half way through its restoration: the
// source stays as it was, no destination is left behind that could pass for
// a finished one, no temporary file remains and the run says it was stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "core/Progress.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Raises the user-abort flag from the message pump once the restoration has
// reached the given status line, as the progress window's Stop would.
class StoppingUi : public HeadlessUi {
 public:
  StoppingUi(std::ostream& o, std::string stopAt) : HeadlessUi(o, 0), stopAt_(std::move(stopAt)) {}
  PendingMessage PeekPendingMessage() override {
    if (!stopped && GetProgressSnapshot().line2.find(stopAt_) != std::string::npos) {
      stopped = true;
      SetUserAbort(1);
    }
    return HeadlessUi::PeekPendingMessage();
  }
  bool stopped = false;

 private:
  std::string stopAt_;
};

class StopMidRunTest : public BatchTestBase, public ::testing::WithParamInterface<const char*> {};

TEST_P(StopMidRunTest, SourceUntouchedAndNothingLeftThatLooksFinished) {
  // Long enough for several chunks, so that Stop lands between chunks.
  const auto wav = MakeWav(1, 16, 2, 44100, 14.0);
  WriteBytes(dir / "long.wav", wav);
  gSettings.minimizeBigClicks = 1;
  gSettings.minimizePops = 1;
  gSettings.minimizeNoise = 1;
  gSettings.normalizeVolume = 1;
  // The window's message pump meets the step at a known point only when the
  // file is restored on the window's thread, one file at a time (a Stop with
  // several files in flight is a test of the built program).
  gSettings.disableParallelProcessing = 1;
  StoppingUi stopping(out, GetParam());
  InstallUserInterface(&stopping);
  SetMainFileList("long.wav");
  RunBatch(stopping.GetMainWindow());
  InstallUserInterface(ui.get());

  ASSERT_TRUE(stopping.stopped) << "the run never reached " << GetParam();
  EXPECT_EQ(ReadBytes(dir / "long.wav"), wav);
  EXPECT_NE(GetFinalReport().find("Aborted by user"), std::string::npos) << GetFinalReport();
  EXPECT_EQ(GetFinalReport().find("Success:"), std::string::npos) << GetFinalReport();
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 0);
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "long.wav" || name == "velmarod4_log.txt") << "left behind: " << name;
  }
  EXPECT_EQ(GetUserAbort(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, StopMidRunTest,
                         ::testing::Values("Minimizing hiss", "Applying Minimize Big Clicks", "Normalizing Volume"));

}  // namespace
