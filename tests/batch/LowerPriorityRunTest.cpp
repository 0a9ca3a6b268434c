// "Lower Priority When Processing" in an unattended run lowers the run's own
// thread too (it decodes and starts every other thread of the run), not only
// the workers; off, the thread keeps its priority.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "support/FileBytes.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

class LowerPriorityRunTest : public BatchTestBase {};

}  // namespace

TEST_F(LowerPriorityRunTest, AnUnattendedRunLowersItsOwnThreadOnlyWhenAsked) {
  const int start = OwnNice();
  if (start >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  // Off first: a thread cannot take back a priority it lowered.
  for (const int lower : {0, 1}) {
    SCOPED_TRACE(lower);
    std::filesystem::remove(dir / "a_NEW.wav");
    WriteBytes(dir / "a.wav", wav);
    gSettings.lowerPriorityWhenProcessing = lower;
    SetMainFileList("a.wav");
    RunBatch(ui->GetMainWindow());
    EXPECT_TRUE(Exists("a_NEW.wav")) << GetFinalReport();
    if (lower == 0) {
      EXPECT_EQ(OwnNice(), start);
    } else {
      EXPECT_GT(OwnNice(), start);
    }
  }
}
