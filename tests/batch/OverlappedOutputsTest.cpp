// The output of each file is written while the next files are restored, and
// several outputs at once. Whatever order the outputs end in, the report
// lists the files in the list's order, a source goes only after the files
// before it have ended well, and a stop or an end at once with several files
// in flight leaves every recording under its own name and nothing else.
//
// The outputs are made by an external command (a shell script written by
// the test) that waits for what the test needs (other outputs started or
// done) before it writes, so that the files are in flight together whatever
// the speed of the machine; each wait has a limit, after which the script
// goes on and the test finds that the files never were in flight together.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "support/ChildProgram.h"
#include "platform/Utf.h"
#include "support/FileBytes.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class OverlappedOutputsTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    control = dir / "control";
    fs::create_directories(control);
    recording = MakeWav(1, 16, 2, 44100, 0.5);
  }

  // Stores the settings of a run whose output is `body`, a shell script run
  // with the temporary WAV and the output file as $1 and $2 and `name` set
  // to the listed file's name without its extension; `ctl` is the test's
  // control folder and `wait_for CONDITION` waits up to ten seconds for a
  // shell condition (false when it never came).
  void StoreRun(const std::string& body, bool deleteSources, const std::string& oldSuffix = "") {
    const fs::path script = control / "output.sh";
    WriteBytes(script, ToBytes("ctl='" + control.string() +
                               "'\n"
                               "name=$(basename \"$1\"); name=${name%%_TMP*}\n"
                               "wait_for() { i=0; while [ $i -lt 500 ]; do eval \"$1\" && return 0; sleep 0.02; "
                               "i=$((i+1)); done; return 1; }\n" +
                               body));
    WriteProfileString(kSettingsSection, "Output Format", "EXT");
    WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "wav");
    WriteProfileString(kSettingsSection, "Output External Command",
                       "exec sh '" + script.string() + "' \"%src\" \"%dst\"");
    WriteProfileString(kSettingsSection, "Old File Suffix", oldSuffix);
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", deleteSources ? 1 : 0);
    WriteProfileInt(kSettingsSection, "Disable Parallel Processing", 0);
    WriteProfileInt(kSettingsSection, "Create Log Files", 1);
    WriteProfileString(kSettingsSection, "Log Directory", dir.string());
    CloseSettingsStore();
  }
  static std::vector<uint8_t> ToBytes(const std::string& text) { return {text.begin(), text.end()}; }
  int Run(const Strings& files, std::string& output) {
    for (const std::string& name : files) WriteBytes(dir / name, recording);
    return RunUnattendedWatching(BuiltProgramPath(), dir, files, [](pid_t, const std::string&) {}, output);
  }
  // The log file of the run (UTF-16 with a byte-order mark).
  std::string Log() const {
    const std::vector<uint8_t> bytes = ReadBytes(dir / "velmarod4_log.txt");
    std::u16string text;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) text += static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    return Utf16ToUtf8(text);
  }
  bool Marked(const std::string& mark) const { return fs::exists(control / mark); }
  // The files left in the run's folder, but for the control folder and the log.
  Strings Left() const {
    Strings names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "control" && name != "velmarod4_log.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool EnoughProcessors() { return std::thread::hardware_concurrency() >= 3; }

  fs::path control;
  std::vector<uint8_t> recording;
};

// The first file's output ends only after the two later files' outputs are
// written: the report and the log still tell the files in the list's order.
TEST_F(OverlappedOutputsTest, TheReportListsTheFilesInTheListsOrderWhenTheFirstOutputEndsLast) {
  if (!EnoughProcessors()) GTEST_SKIP() << "one output at a time on this machine";
  StoreRun(
      "if [ \"$name\" = a ]; then\n"
      "  wait_for '[ -e \"$ctl/done-b\" ] && [ -e \"$ctl/done-c\" ]' && touch \"$ctl/a-ended-last\"\n"
      "fi\n"
      "cat \"$1\" > \"$2\" || exit 1\n"
      "touch \"$ctl/done-$name\"\n",
      false);
  std::string output;
  const int status = Run({"a.wav", "b.wav", "c.wav"}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(Marked("a-ended-last")) << "the later outputs were not written while the first one was\n" << output;
  const size_t a = output.find("Success: a_NEW.wav is the new file");
  const size_t b = output.find("Success: b_NEW.wav is the new file");
  const size_t c = output.find("Success: c_NEW.wav is the new file");
  ASSERT_NE(a, std::string::npos) << output;
  EXPECT_LT(a, b) << output;
  EXPECT_LT(b, c) << output;
  EXPECT_NE(c, std::string::npos) << output;
  // The session log holds each file's lines together, in the list's order.
  const std::string log = Log();
  const size_t aOutput = log.find("After wav Output - ");
  const size_t bStart = log.find("Will process file \"b.wav\"");
  const size_t bOutput = log.find("After wav Output - ", bStart);
  const size_t cStart = log.find("Will process file \"c.wav\"");
  ASSERT_NE(aOutput, std::string::npos) << log;
  EXPECT_LT(aOutput, bStart) << log;
  EXPECT_LT(bOutput, cStart) << log;
  EXPECT_NE(cStart, std::string::npos) << log;
  EXPECT_EQ(Left(), (Strings{"a.wav", "a_NEW.wav", "b.wav", "b_NEW.wav", "c.wav", "c_NEW.wav"})) << output;
}

// Each success line gives the time that file's own threads worked on it. A
// file whose output takes ten seconds to write (its command waits for the
// second file's output, then sleeps) is listed first; the later files are
// restored and written meanwhile and then wait for it to finish, in the
// list's order. Their processing time is
// their own work, not the first file's: well below it, however fast or
// busy the machine is (the files are alike but for the sleep, and the
// margin leaves half the sleep to what a loaded machine makes of alike
// work).
TEST_F(OverlappedOutputsTest, EachFileTellsItsOwnProcessingTimeNotTheTimeItWaitedForTheFilesBeforeIt) {
  if (!EnoughProcessors()) GTEST_SKIP() << "one output at a time on this machine";
  constexpr int kSleepSeconds = 10;
  // a's command waits for b's output first (at most 100 s), however long a
  // busy machine takes to restore b, then sleeps.
  StoreRun("if [ \"$name\" = a ]; then\n"
           "  i=0\n"
           "  while [ ! -e \"$ctl/done-b\" ] && [ $i -lt 1000 ]; do sleep 0.1; i=$((i + 1)); done\n"
           "  sleep " + std::to_string(kSleepSeconds) + "\n"
           "  [ -e \"$ctl/done-b\" ] && touch \"$ctl/b-written-before-a\"\n"
           "fi\n"
           "cat \"$1\" > \"$2\" || exit 1\n"
           "touch \"$ctl/done-$name\"\n",
           false);
  std::string output;
  const int status = Run({"a.wav", "b.wav", "c.wav"}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // b was written while a's command slept: it was in flight beside a.
  EXPECT_TRUE(Marked("b-written-before-a")) << output;
  struct Row {
    const char* file;
    int atLeast;  // seconds
    int belowTheFirst;  // seconds below the first file's time, at least
  };
  const Row rows[] = {{"a", kSleepSeconds, 0}, {"b", 0, kSleepSeconds / 2}, {"c", 0, kSleepSeconds / 2}};
  std::map<std::string, int> seconds;
  const std::regex success(R"(Success: (\w+)_NEW\.wav is the new file \((\d\d):(\d\d):(\d\d) processing time\))");
  for (std::sregex_iterator it(output.begin(), output.end(), success), end; it != end; ++it) {
    seconds[(*it)[1]] = std::stoi((*it)[2]) * 3600 + std::stoi((*it)[3]) * 60 + std::stoi((*it)[4]);
  }
  std::printf("processing seconds: a %d, b %d, c %d\n", seconds["a"], seconds["b"], seconds["c"]);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_EQ(seconds.count(row.file), 1u) << output;
    EXPECT_GE(seconds[row.file], row.atLeast) << output;
    if (row.belowTheFirst > 0) {
      EXPECT_LE(seconds[row.file], seconds["a"] - row.belowTheFirst) << output;
    }
  }
}

// The second file is restored and written while the first file's output
// still runs, and that output then fails: the second source stays, as after
// any problem of an earlier file, although its own output was done first.
TEST_F(OverlappedOutputsTest, ALaterSourceStaysWhenAnEarlierOutputFailsAfterTheLaterOneWasWritten) {
  if (!EnoughProcessors()) GTEST_SKIP() << "one output at a time on this machine";
  StoreRun(
      "if [ \"$name\" = a ]; then\n"
      "  wait_for '[ -e \"$ctl/done-b\" ]' && touch \"$ctl/b-written-first\"\n"
      "  exit 3\n"
      "fi\n"
      "cat \"$1\" > \"$2\" || exit 1\n"
      "touch \"$ctl/done-$name\"\n",
      true);
  std::string output;
  const int status = Run({"a.wav", "b.wav"}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_TRUE(Marked("b-written-first")) << "the second output was not written while the first one ran\n" << output;
  EXPECT_NE(output.find("The external command ended with status 3"), std::string::npos) << output;
  EXPECT_EQ(ReadBytes(dir / "a.wav"), recording);
  EXPECT_EQ(ReadBytes(dir / "b.wav"), recording) << output;
  EXPECT_EQ(output.find("b.wav was moved to the trash"), std::string::npos) << output;
  EXPECT_EQ(output.find("b.wav was deleted"), std::string::npos) << output;
  EXPECT_EQ(Left(), (Strings{"a.wav", "b.wav", "b_NEW.wav"})) << output;
}

// Three outputs run at once when the last of them to start stops the run
// (one stop signal, as Stop in the window) or ends the program at once (a
// second one): every recording keeps or gets back its listed name with its
// bytes, and no temporary, partial or output file stays.
TEST_F(OverlappedOutputsTest, AStopOrAnEndAtOnceWithSeveralFilesInFlightLeavesEveryRecordingUnderItsName) {
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "fewer than three outputs at once on this machine";
  struct Case {
    const char* what;
    const char* signals;
    bool atOnce;
  };
  const Case cases[] = {{"stop", "kill -TERM $PPID", false},
                        // The two signals come from a process of their own: the stop that the
                        // first one starts ends the output's script, which on a busy machine
                        // could otherwise be ended before it sent the second.
                        {"end at once", "setsid sh -c 'kill -TERM \"$0\"; kill -INT \"$0\"' $PPID </dev/null >/dev/null 2>&1 &",
                         true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(control);
    fs::create_directories(control);
    for (const std::string& name : Left()) fs::remove(dir / name);
    // The listed files take their old-suffix names while they are processed.
    StoreRun(std::string("touch \"$ctl/started-$name\"\n"
                         "if wait_for '[ -e \"$ctl/started-a\" ] && [ -e \"$ctl/started-b\" ] && "
                         "[ -e \"$ctl/started-c\" ]' && mkdir \"$ctl/together\" 2>/dev/null; then\n  ") +
                 c.signals +
                 "\nfi\n"
                 "wait_for '[ -e \"$ctl/go\" ]'\n"
                 "cat \"$1\" > \"$2\"\n",
             true, "_OLD");
    std::string output;
    const int status = Run({"a.wav", "b.wav", "c.wav"}, output);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(Marked("together")) << "the three outputs never ran at once\n" << output;
    if (c.atOnce) {
      EXPECT_TRUE(WIFSIGNALED(status)) << output;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << output;
      EXPECT_EQ(WEXITSTATUS(status), 1) << output;
      EXPECT_NE(output.find("Aborted by user"), std::string::npos) << output;
    }
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) EXPECT_EQ(ReadBytes(dir / name), recording) << name;
    EXPECT_EQ(Left(), (Strings{"a.wav", "b.wav", "c.wav"})) << output;
  }
}

// The destination disk fills while the outputs of two files are written at
// once (a small tmpfs holds both temporary WAVs and one output): each file in
// flight ends as a failed file ends, with no temporary, partial or cut file
// left, no source touched, and the report in the list's order.
TEST_F(OverlappedOutputsTest, ADestinationDiskThatFillsWhileTwoOutputsAreWrittenLeavesNoFileBehind) {
  if (!EnoughProcessors()) GTEST_SKIP() << "one output at a time on this machine";
  recording = MakeWav(1, 16, 2, 44100, 1.5);  // 264,600 data bytes
  StoreRun(
      "touch \"$ctl/started-$name\"\n"
      "[ \"$name\" = c ] || { wait_for '[ -e \"$ctl/started-a\" ] && [ -e \"$ctl/started-b\" ]' && "
      "touch \"$ctl/together-$name\"; }\n"
      "cat \"$1\" > \"$2\"\n",
      false);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteBytes(dir / name, recording);
  const fs::path small = dir / "small";
  fs::create_directory(small);
  LoadGlobalSettings();
  gSettings.destinationDirectory = small.string();
  gSettings.logDirectory = dir.string();
  gSettings.warnLowDiskSpace = 0;
  gSettings.restoreAfterProcessing = 0;

  // Room for the two temporary WAVs and one output, not for two.
  const int ran = RunBatchOnSmallDisk("a.wav\r\nb.wav\r\nc.wav", small, 920 * 1024);
  if (ran == 77) GTEST_SKIP() << "no private mount namespace on this machine";
  ASSERT_EQ(ran, 0);

  const std::string report = ReadString(dir / "report.txt");
  EXPECT_TRUE(Marked("together-a") || Marked("together-b")) << "the two outputs never ran at once\n" << report;
  EXPECT_NE(report.find("The external command ended with status"), std::string::npos) << report;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) EXPECT_EQ(ReadBytes(dir / name), recording) << name;
  // What stays in the destination folder is a finished destination, told
  // as a success; the files are told in the list's order.
  size_t last = 0;
  std::istringstream left(ReadString(dir / "destination-folder.txt"));
  for (std::string name; std::getline(left, name);) {
    EXPECT_TRUE(name == "a_NEW.wav" || name == "b_NEW.wav" || name == "c_NEW.wav") << "left behind: " << name;
    EXPECT_NE(report.find("Success: " + (small / name).string()), std::string::npos) << name << "\n" << report;
  }
  for (const char* name : {"a_NEW.wav", "b_NEW.wav", "c_NEW.wav"}) {
    const size_t at = report.find((small / name).string());
    if (at == std::string::npos) continue;
    EXPECT_GE(at, last) << report;
    last = at;
  }
}

}  // namespace
