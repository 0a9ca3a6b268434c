/*
 * Checks the helpers behind file dialogs, window placement and opening targets with the desktop
 * opener. Filter strings split into description and pattern pairs or are built from audio masks as
 * case-insensitive globs, chosen files are joined as bare names, and rectangles are centred and
 * checked. ShellOpenTest puts an executable script named xdg-open first in PATH; it writes each
 * argument it gets, one per line, to a record file and exits with a chosen status, so a test sees
 * exactly what ShellOpenTarget passed on.
 */
#include "core/DialogHelpers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/Startup.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// The string's last character is the separator, so '!' works like '|'; pieces pair up as
// description then pattern.
TEST(SplitFileFilter, TheLastCharacterIsTheSeparator) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(SplitFileFilter("Wave files|*.wav|"), (Pairs{{"Wave files", "*.wav"}}));
  EXPECT_EQ(SplitFileFilter("Audio (*.mp3,*.wav)|*.mp3;*.wav|All files|*.*|"),
            (Pairs{{"Audio (*.mp3,*.wav)", "*.mp3;*.wav"}, {"All files", "*.*"}}));
  EXPECT_EQ(SplitFileFilter("Text!*.txt!"), (Pairs{{"Text", "*.txt"}}));
  EXPECT_EQ(SplitFileFilter(""), Pairs{});
  EXPECT_EQ(SplitFileFilter("lonely|"), Pairs{});  // a description without a pattern is dropped
}

// Each mask shows as *.mask in the description and as a case-insensitive glob in the pattern, with
// ';' between globs; the All files pair ends the string.
TEST(BuildAudioFormatsFilter, MasksJoinedForTheDescriptionAndThePattern) {
  InitializeCoreServices();
  EXPECT_EQ(BuildAudioFormatsFilter({"wav", "mp3", "flac"}),
            "Audio formats (*.wav,*.mp3,*.flac)|*.[wW][aA][vV];*.[mM][pP]3;*.[fF][lL][aA][cC]|All files|*.*|");
  // Masks are data: a '%' in one is never read as a placeholder.
  EXPECT_EQ(BuildAudioFormatsFilter({"w%s"}), "Audio formats (*.w%s)|*.[wW]%[sS]|All files|*.*|");
}

TEST(BuildAudioFormatsFilter, ShowsTheMasksInLowerCaseAndMatchesThemInAnyCase) {
  InitializeCoreServices();
  EXPECT_EQ(BuildAudioFormatsFilter({"WAV", "Mp3"}),
            "Audio formats (*.wav,*.mp3)|*.[wW][aA][vV];*.[mM][pP]3|All files|*.*|");
}

// Each ASCII letter becomes a bracket of its lower and upper form, and glob specials are bracketed
// so they match only themselves: 'Mp3' gives [mM][pP]3.
TEST(CaseInsensitiveGlob, LettersInBothCasesEverythingElseAsItself) {
  EXPECT_EQ(CaseInsensitiveGlob("Mp3"), "[mM][pP]3");
  EXPECT_EQ(CaseInsensitiveGlob("m4a"), "[mM]4[aA]");
  EXPECT_EQ(CaseInsensitiveGlob(""), "");
  // Wildcards in a mask are no wildcards to the folder search either.
  EXPECT_EQ(CaseInsensitiveGlob("a*?[b"), "[aA][*][?][[][bB]");
  // Letters outside ASCII keep their one spelling, as the folder search does.
  EXPECT_EQ(CaseInsensitiveGlob("\xc3\xa9x"), "\xc3\xa9[xX]");
}

TEST(ChosenFilesText, BareNamesSeparatedByCrLfWithoutFinalLineEnd) {
  EXPECT_EQ(ChosenFilesText({"/music/a.wav", "/music/b.mp3", "/music/c d.flac"}), "a.wav\r\nb.mp3\r\nc d.flac");
  EXPECT_EQ(ChosenFilesText({"/music/one.wav"}), "one.wav");
  EXPECT_EQ(ChosenFilesText({}), "");
}

// Placement is the integer midpoint minus half the size: for 1920 by 1040, 960 - 400 = 560 and 520
// - 300 = 220. A window larger than the area is pinned to the area's left or top edge.
TEST(CenteredRect, IntegerHalvesAndTheEdgeForLargeWindows) {
  const ScreenRect work{0, 0, 1920, 1040};
  EXPECT_EQ(CenteredRect(work, 800, 600).left, 560);
  EXPECT_EQ(CenteredRect(work, 800, 600).top, 220);
  EXPECT_EQ(CenteredRect(work, 800, 600).right, 1360);
  EXPECT_EQ(CenteredRect(work, 800, 600).bottom, 820);
  EXPECT_EQ(CenteredRect(work, 2000, 600).left, 0);      // wider than the work area
  EXPECT_EQ(CenteredRect(work, 2000, 600).right, 2000);
  EXPECT_EQ(CenteredRect(work, 801, 1200).left, 560);    // 960 - 400
  EXPECT_EQ(CenteredRect(work, 801, 1200).top, 0);
  EXPECT_EQ(CenteredRect({100, 50, 1101, 851}, 300, 201).left, 450);  // (100+1101)/2 - 150
  EXPECT_EQ(CenteredRect({100, 50, 1101, 851}, 300, 201).top, 350);   // (50+851)/2 - 100
}

TEST(IsUsableWorkArea, NegativeOrInvertedAreasAreNot) {
  EXPECT_TRUE(IsUsableWorkArea({0, 0, 1920, 1040}));
  EXPECT_TRUE(IsUsableWorkArea({0, 0, 0, 0}));
  // A default ScreenRect is refused while an explicit {0, 0, 0, 0} passes; so do areas whose right
  // or bottom is below left or top.
  EXPECT_FALSE(IsUsableWorkArea(ScreenRect{}));
  EXPECT_FALSE(IsUsableWorkArea({0, 0, -1, 100}));
  EXPECT_FALSE(IsUsableWorkArea({10, 10, 100, 5}));
}

class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binDir_ = test::MakeTempDir("bin");
    record_ = binDir_ / "args.txt";
    oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // Puts a stand-in opener first in PATH that writes its arguments, one per
  // line, and ends with the given status.
  void UseOpener(int status) {
    const fs::path opener = binDir_ / "xdg-open";
    std::ofstream script(opener);
    // The record is overwritten on each run, so Recorded shows only the last call's arguments.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_.string() << "'\nexit "
           << status << "\n";
    script.close();
    fs::permissions(opener, fs::perms::owner_all);
    setenv("PATH", (binDir_.string() + ":" + oldPath_).c_str(), 1);
  }
  std::string Recorded() const {
    std::ifstream in(record_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path binDir_;
  fs::path record_;
  std::string oldPath_;
};

TEST_F(ShellOpenTest, TargetReachesTheOpenerAsOneArgumentWithoutAShell) {
  UseOpener(0);
  // A shell reading this target would run commands; a record equal to the target plus one line
  // feed shows it arrived as one untouched argument.
  const std::string target = "mailto:help@example.org?subject=Velmarod; rm -rf ~ $(id) `id` \"q\"";
  EXPECT_GT(ShellOpenTarget(target), 32);
  EXPECT_EQ(Recorded(), target + "\n");
}

TEST_F(ShellOpenTest, OpenerStatusesBecomeReasons) {
  struct Case {
    int status;
    int expected;
  };
  // An opener exiting 0 gives more than 32; statuses 2 and 3 give 2 and 31, while 1 and 4 give
  // 1000 plus the status.
  for (const Case c : {Case{2, 2}, Case{3, 31}, Case{4, 1004}, Case{1, 1001}}) {
    UseOpener(c.status);
    EXPECT_EQ(ShellOpenTarget("http://localhost/"), c.expected) << c.status;
  }
}

// The program may run with the stop signals blocked (the `velmarod` command
// starts it so); the opener it starts never inherits them blocked, or it
// could not be stopped.
TEST_F(ShellOpenTest, TheOpenerStartsWithNoSignalBlocked) {
  const fs::path opener = binDir_ / "xdg-open";
  std::ofstream script(opener);
  script << "#!/bin/sh\nwhile read key value; do [ \"$key\" = SigBlk: ] && echo \"$value\"; done </proc/$$/status >'"
         << record_.string() << "'\nexit 0\n";
  script.close();
  fs::permissions(opener, fs::perms::owner_all);
  setenv("PATH", (binDir_.string() + ":" + oldPath_).c_str(), 1);
  int result = 0;
  // Signals are blocked only in this thread so the test's main thread keeps its mask; the script
  // copies SigBlk from its /proc status, and all zero digits mean nothing is blocked.
  std::thread([&result] {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    result = ShellOpenTarget("http://localhost/");
  }).join();
  EXPECT_GT(result, 32);
  EXPECT_EQ(Recorded(), "0000000000000000\n");
}

TEST_F(ShellOpenTest, MissingOpenerAndOptionLikeTargetsAreRefused) {
  UseOpener(0);
  // A target starting with '-' and an empty one give 2 before any opener runs, as the absent
  // record shows; with PATH naming an empty folder the missing opener gives 31.
  EXPECT_EQ(ShellOpenTarget("--help"), 2);
  EXPECT_EQ(ShellOpenTarget(""), 2);
  EXPECT_FALSE(fs::exists(record_));
  setenv("PATH", (binDir_ / "empty").c_str(), 1);
  EXPECT_EQ(ShellOpenTarget("/tmp/"), 31);
}

}  // namespace
