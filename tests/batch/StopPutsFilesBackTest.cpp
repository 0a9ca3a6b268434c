// A Stop with several files in flight ends them before they are restored:
// they remain to be done, so they go back to the main file list, in their
// order and before the files the run did not reach, and the report and the
// "Stopped" box name them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/LogFile.h"
#include "batch/RunBatch.h"
#include "core/Progress.h"
#include "core/Translate.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class StopPutsFilesBackTest : public BatchTestBase {};

// Six files, restored several at a time, stopped as the first is restored:
// the list afterwards holds every file that has no restored copy, in list
// order; each file the Stop ended is named in the report and in the box.
TEST_F(StopPutsFilesBackTest, FilesAStopEndedGoBackToTheListInTheirOrder) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 6.0);
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"};
  std::string list;
  for (const std::string& name : names) {
    WriteBytes(dir / name, wav);
    list += (list.empty() ? "" : "\r\n") + name;
  }
  gSettings.minimizeNoise = 1;
  SetUnattendedMode(0);
  ActAtStatusUi stopping(out, "Minimizing hiss", [] { SetUserAbort(1); });
  InstallUserInterface(&stopping);
  SetMainFileList(list);
  RunBatch(stopping.GetMainWindow());
  const std::string listAfter = GetMainFileList();
  InstallUserInterface(ui.get());
  ASSERT_TRUE(stopping.acted) << "the run never reached its hiss";

  std::string notRestored;
  for (const std::string& name : names) {
    EXPECT_EQ(ReadBytes(dir / name), wav) << name;
    if (!Exists(name.substr(0, 1) + "_NEW.wav")) notRestored += (notRestored.empty() ? "" : "\r\n") + name;
  }
  EXPECT_EQ(listAfter, notRestored);

  const std::vector<std::string> stopped = GetLastBatchOutcome().stoppedEntries;
  ASSERT_FALSE(stopped.empty()) << "no file was in flight at the Stop";
  EXPECT_EQ(stopped.front(), "a.wav");
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Aborted by user"), std::string::npos) << report;
  for (const std::string& name : stopped) {
    EXPECT_EQ(CountOf(report, name + " was not processed: the run was stopped"), 1u) << name << "\n" << report;
  }
  EXPECT_NE(out.str().find("[Stopped] " + StoppedRunText(stopped)), std::string::npos) << out.str();
}

// The box names the files, as many as fit a screen, after "Aborted by user".
TEST(StoppedRunTextTest, NamesTheFilesAStopEnded) {
  const std::string intro =
      "Aborted by user\n\nThese files were stopped before they were restored, and are back in the file list:";
  std::vector<std::string> many;
  std::string firstTwelve;
  for (int i = 1; i <= 14; ++i) {
    many.push_back("take" + std::to_string(i) + ".wav");
    if (i <= 12) firstTwelve += "\ntake" + std::to_string(i) + ".wav";
  }
  struct Case {
    std::vector<std::string> stopped;
    std::string text;
  };
  const Case cases[] = {
      {{}, "Aborted by user"},
      {{"b.wav", "a b.wav"}, intro + "\nb.wav\na b.wav"},
      {std::vector<std::string>(many.begin(), many.begin() + 12), intro + firstTwelve},
      {many, intro + firstTwelve + "\nand 2 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped.size());
    EXPECT_EQ(StoppedRunText(c.stopped), c.text);
  }
}

}  // namespace
