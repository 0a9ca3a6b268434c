// The processing time a success line gives is the time the file itself was
// worked on. A long source listed before a one-second WAV, both restored to
// MP3 side by side: the long one is restored on the worker threads first,
// and the short one waits for its turn meanwhile. That wait is no work on the
// short file: its line shows far less time than the long file's, where it
// showed about as much when the wait was counted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/TurnLock.h"
#include "support/ProcessorLimit.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class TurnWaitTimeTest : public BatchTestBase {};

using Clock = std::chrono::steady_clock;

// The second file of the run begins once the first holds the restoration
// turn, so that it certainly waits for it: left to itself it might be
// decoded first, and pass before the long file took the turn. Each file of
// the run sets the main window's buttons at its start, and the run takes a
// file off the main window's list as it ends. What the test sees of the
// short file, on the clock: its start, the moment the long file let go of
// the turn, and its end.
class SecondFileWaitsUi : public HeadlessUi {
 public:
  using HeadlessUi::HeadlessUi;
  ~SecondFileWaitsUi() override {
    if (watcher_.joinable()) watcher_.join();
  }
  void SetMainButtonsStop() override {
    if (++starts_ == 2) {
      const auto until = Clock::now() + std::chrono::seconds(60);
      while (!RestorationTurn::OthersHeldBack() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      heldBack = RestorationTurn::OthersHeldBack();
      shortStarted = Clock::now();
      watcher_ = std::thread([this] {
        const auto limit = Clock::now() + std::chrono::minutes(10);
        while (RestorationTurn::OthersHeldBack() && Clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        turnFreed = Clock::now();
      });
    }
    HeadlessUi::SetMainButtonsStop();
  }
  void SetMainFileList(const std::string& list) override {
    if (starts_ >= 2 && !shortEnded && list.find("short.wav") == std::string::npos) shortEnded = Clock::now();
    HeadlessUi::SetMainFileList(list);
  }
  void JoinWatcher() {
    if (watcher_.joinable()) watcher_.join();
  }
  bool heldBack = false;
  Clock::time_point shortStarted{};
  Clock::time_point turnFreed{};
  std::optional<Clock::time_point> shortEnded;

 private:
  int starts_ = 0;
  std::thread watcher_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The seconds of "(HH:MM:SS processing time)" on the success line of the
// destination; -1 when there is no such line.
long ProcessingSeconds(const std::string& report, const std::string& destination) {
  const std::regex line("Success: " + destination + R"( is the new file \((\d\d):(\d\d):(\d\d) processing time\))");
  std::smatch found;
  if (!std::regex_search(report, found, line)) return -1;
  return std::stol(found[1]) * 3600 + std::stol(found[2]) * 60 + std::stol(found[3]);
}

TEST_F(TurnWaitTimeTest, TheWaitForARestorationTurnIsNoWorkOnTheFileThatWaits) {
  // Three processors: two files in flight, and a long source is restored on
  // the worker threads before the others.
  const ProcessorLimit processors(3);
  if (processors.count() < 2) GTEST_SKIP() << "one processor: no two files are in flight at once here";
  // Small pops looked for at the highest precision: the long restoration
  // takes seconds. A machine that restores it too quickly for the wait to be
  // told from the short file's own work is given a longer source, until the
  // wait lasts a few seconds.
  gSettings.minimizeBigClicks = 0;
  gSettings.minimizePops = 1;
  gSettings.smallPopsPrecision = 3;
  for (const double longSeconds : {120.0, 300.0, 600.0}) {
    SCOPED_TRACE(longSeconds);
    std::filesystem::remove(dir / "long_NEW.mp3");
    std::filesystem::remove(dir / "short_NEW.mp3");
    WriteStereoTone(dir / "long.wav", {.seconds = longSeconds});
    WriteStereoTone(dir / "short.wav", {.seconds = 1});
    WriteProfileString(kSettingsSection, "Output Format", "MP3");
    ClearFinalReport();
    SecondFileWaitsUi waiting(out, 0);
    InstallUserInterface(&waiting);
    SetMainFileList("long.wav\r\nshort.wav");
    RunBatch(waiting.GetMainWindow());
    InstallUserInterface(ui.get());
    waiting.JoinWatcher();
    ASSERT_TRUE(waiting.heldBack) << "the long file did not hold the short one back";
    ASSERT_TRUE(waiting.shortEnded.has_value()) << "the short file never left the list";

    const std::string report = GetFinalReport();
    const long longTime = ProcessingSeconds(report, "long_NEW.mp3");
    const long shortTime = ProcessingSeconds(report, "short_NEW.mp3");
    ASSERT_GE(longTime, 0) << report;
    ASSERT_GE(shortTime, 0) << report;
    // Compared with what the test saw, not with the long file's time: on a
    // busy machine the short file's own work may take as long as the
    // other's. Counted without the wait, the short file's time is its span
    // less most of the wait (its decoding may come before it asks for the
    // turn); with the wait, it is the whole span. Whole seconds: the wait
    // must be a few.
    const double span = Seconds(*waiting.shortEnded - waiting.shortStarted);
    const double wait = Seconds(waiting.turnFreed - waiting.shortStarted);
    std::printf("short file: %.2f s in the run, %.2f s of them waiting; reported %ld s (the long one %ld s)\n", span,
                wait, shortTime, longTime);
    if (wait < 4.0 && longSeconds < 600.0) continue;
    ASSERT_GE(wait, 4.0) << "the long file let go of the turn too soon to tell\n" << report;
    EXPECT_LE(static_cast<double>(shortTime), span - wait / 2) << report;
    return;
  }
}

}  // namespace
