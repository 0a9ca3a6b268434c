// The Input page's rules: the decoder choice, the stored masks, and format
// auto-detection over a stand-in for the decoder self-test.
#include "ui/advanced/InputPageRules.h"

#include <sstream>

#include <gtest/gtest.h>

#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Startup.h"

using namespace velmarod;

namespace {

// A self-test that decodes the types of `works`, fails the types of `fails`
// and cannot test anything else; it logs as the real one does.
struct FakeTester {
  // Types for which the tester sets ok to 1, logs "Success." and returns 1; a type in both lists
  // counts as working, because works is checked first.
  std::vector<std::string> works;
  // Types that return 1 with ok still 0 and a graph failure in the log, so they count as tested
  // but failed.
  std::vector<std::string> fails;
  // Every type asked for, in call order and with repeats, so a test can see a retried or
  // duplicated type.
  std::vector<std::string> called;
  // The user-abort flag as it stood when each call began, one entry for each entry in called.
  std::vector<int> abortSeen;
  // Optional hook that runs after the call is recorded and before its result is decided; the stop
  // test raises the abort flag from it.
  std::function<void(const std::string&)> during;

  static bool Has(const std::vector<std::string>& list, const std::string& type) {
    return std::find(list.begin(), list.end(), type) != list.end();
  }
  // The closure captures this, so the FakeTester must outlive every use of it. A return of 1 means
  // the type was tested, with ok saying whether it passed; 0 means it could not be tested, as for
  // a type in neither list.
  FileTypeTester Tester() {
    return [this](const std::string& type, int& ok, std::string& log) {
      called.push_back(type);
      abortSeen.push_back(GetUserAbort());
      if (during) during(type);
      // ok is cleared first, so a type that fails or cannot be tested never reports a pass.
      ok = 0;
      log += "Will test file type = " + type + "\n";
      if (Has(works, type)) {
        ok = 1;
        log += "Success.\n";
        return 1;
      }
      if (Has(fails, type)) {
        log += "Failed to init the graph:\nno decoder for " + type + "\n";
        return 1;
      }
      log += "Cannot find resource IDR_T" + type + ".\nTest cannot continue.\n";
      return 0;
    };
  }
};

// The probed types in the order they are appended after the typed masks, which the expected lists
// below rely on.
const std::vector<std::string> kAll = {"flac", "aac", "m4a", "ogg", "wma"};

// Records what the boxes would show.
class RecordingUi : public HeadlessUi {
 public:
  RecordingUi() : HeadlessUi(sink_) {}
  // Each box is recorded and answered with IDOK, so the code showing it goes on as if the user had
  // confirmed.
  int ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type, int width) override {
    boxes.push_back({text, caption, type, width});
    return IDOK;
  }
  bool ShowOneTimeNotice(UiWindow, const std::string& text, const std::string& title, int width,
                         int height) override {
    notices.push_back({text, title, width, height});
    return false;
  }
  struct Box {
    std::string text, caption;
    int type, width;
  };
  struct Notice {
    std::string text, title;
    int width, height;
  };
  std::vector<Box> boxes;
  std::vector<Notice> notices;

 private:
  std::ostringstream sink_;
};

class InputPageRulesTest : public ::testing::Test {
 protected:
  // Each test starts with the settings key deleted, an empty session log and the abort and
  // unattended flags lowered, then installs ui so that every box and notice lands in its lists;
  // the deleted key is why the one-time tip can show.
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    ClearSessionLog();
    SetUserAbort(0);
    SetUnattendedMode(0);
    InstallUserInterface(&ui);
  }
  // ui is uninstalled here, before it is destroyed with the fixture.
  void TearDown() override { InstallUserInterface(nullptr); }
  RecordingUi ui;
};

}  // namespace

TEST(InputPageRules, DecoderChoiceMapsRadioPositionsBothWays) {
  EXPECT_EQ(Mp3DecodingChoiceIndex("internal"), 0);
  EXPECT_EQ(Mp3DecodingChoiceIndex("windows"), 1);
  EXPECT_EQ(Mp3DecodingChoiceIndex("tested"), 2);
  EXPECT_EQ(Mp3DecodingChoiceIndex("highestpriority"), 3);
  // Mixed case and empty text both give -1, and choice -1 maps back to internal.
  EXPECT_EQ(Mp3DecodingChoiceIndex("Internal"), -1);  // exact comparison
  EXPECT_EQ(Mp3DecodingChoiceIndex(""), -1);
  EXPECT_EQ(Mp3DecodingForChoice(2), "tested");
  EXPECT_EQ(Mp3DecodingForChoice(-1), "internal");
}

TEST(InputPageRules, EmptyMasksStoreWavAndOthersStayAsTyped) {
  // Only an empty string is replaced; spaces and case are kept as typed.
  EXPECT_EQ(InputMasksToStore(""), "wav");
  EXPECT_EQ(InputMasksToStore(" WAV;Mp3 "), " WAV;Mp3 ");
}

TEST(InputPageRules, TypesAreLowerCasedAndTheProbedTypesAppendedOnce) {
  struct Case {
    const char* masks;
    std::vector<std::string> types;
  } cases[] = {
      {"wav;mp3", {"wav", "mp3", "flac", "aac", "m4a", "ogg", "wma"}},
      {"MP3;Flac", {"mp3", "flac", "aac", "m4a", "ogg", "wma"}},
      {"ogg;ogg", {"ogg", "ogg", "flac", "aac", "m4a", "wma"}},
      {"wav;;aiff;", {"wav", "", "aiff", "flac", "aac", "m4a", "ogg", "wma"}},
      {"", {"flac", "aac", "m4a", "ogg", "wma"}},
  };
  // Typed duplicates and empty entries stay, typed entries are lower-cased, and a probed type
  // already typed, such as ogg or flac, is not appended a second time.
  for (const Case& c : cases) {
    EXPECT_EQ(AutoDetectTypes(c.masks), c.types) << c.masks;
  }
}

TEST_F(InputPageRulesTest, EverythingDecodesGivesTheFullMasksAndOnlyThePassedLine) {
  FakeTester fake;
  fake.works = kAll;
  // wav and mp3 are never probed, yet mp2 and mpa are added after them; the probed types follow in
  // kAll order because all of them pass.
  const std::string masks = RunFormatAutoDetect(nullptr, "wav;mp3", fake.Tester());
  EXPECT_EQ(masks, "wav;mp3;mp2;mpa;flac;aac;m4a;ogg;wma");
  EXPECT_EQ(fake.called, kAll);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "\nThese file types passed: wav mp3 mp2 mpa flac aac m4a ogg wma\n");
  EXPECT_EQ(ui.boxes[0].caption, "Test completed");
  EXPECT_EQ(ui.boxes[0].type, 0);
  EXPECT_EQ(ui.boxes[0].width, 400);
  EXPECT_TRUE(ui.notices.empty());
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("Will test file formats"), std::string::npos);
  EXPECT_NE(log.find("Test succeeded for file type = ogg.\nFile extension ogg is supported. It works.\n"),
            std::string::npos);
  EXPECT_NE(log.find("Done testing file formats"), std::string::npos);
}

TEST_F(InputPageRulesTest, FailedAndUntestedTypesLeaveTheMasksAndBringTheTip) {
  FakeTester fake;
  fake.works = {"flac", "ogg"};
  fake.fails = {"wma"};
  // Trace: MP3 is not probed and becomes mp3 followed by mp2 and mpa; both ogg entries pass and
  // stay; aiff returns 0 and is untested; flac passes and is appended; aac and m4a are untested;
  // wma fails and is dropped.
  const std::string masks = RunFormatAutoDetect(nullptr, "MP3;ogg;aiff;ogg", fake.Tester());
  EXPECT_EQ(fake.called, (std::vector<std::string>{"ogg", "aiff", "ogg", "flac", "aac", "m4a", "wma"}));
  EXPECT_EQ(masks, "wav;mp3;mp2;mpa;ogg;ogg;flac");
  ASSERT_EQ(ui.boxes.size(), 1u);
  const std::string& text = ui.boxes[0].text;
  EXPECT_EQ(text.rfind("\nThese file types passed: wav mp3 mp2 mpa ogg ogg flac\n\n"
                       "This file type did not pass: wma\n\n"
                       "These file types could not be tested: aiff aac m4a\n\n"
                       "If you intend to process only",
                       0),
            0u)
      << text;
  // The box text ends in exactly one newline.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].title, "Velmarod 64 bits - a tip");
  EXPECT_EQ(ui.notices[0].width, 360);
  EXPECT_EQ(ui.notices[0].height, 380);

  // The tip stays away once switched off.
  WriteProfileInt(kSettingsSection, "OTM - Info needs 64 bits decoder", 0);
  RunFormatAutoDetect(nullptr, "aiff", fake.Tester());
  EXPECT_EQ(ui.notices.size(), 1u);
}

TEST_F(InputPageRulesTest, EachResultShowsTheLinesOfItsOwnTestOnly) {
  FakeTester fake;
  fake.fails = {"flac", "ogg"};
  fake.works = {"aac", "m4a", "wma"};
  // TestInputFormats runs without a box; here only the log entries are checked, each built from
  // its own test's log text.
  TestInputFormats("wav", fake.Tester());
  const std::string log = GetSessionLog();
  const size_t ogg = log.find("However, file extension ogg is not supported.");
  ASSERT_NE(ogg, std::string::npos);
  const std::string oggEntry = log.substr(ogg);
  EXPECT_NE(oggEntry.find("Test log follows.\nWill test file type = ogg\n"), std::string::npos);
  // flac was tested before ogg, and its lines must not leak into ogg's entry.
  EXPECT_EQ(oggEntry.find("flac"), std::string::npos) << oggEntry;
  EXPECT_NE(log.find("Test log follows.\nWill test file type = flac\nFailed to init the graph:\nno decoder for flac\n\n"),
            std::string::npos);
}

TEST_F(InputPageRulesTest, AnUntestedTypeWithoutLogLinesSaysSo) {
  // Returns 0 and writes no log at all, so each entry has no test log to quote.
  FileTypeTester silent = [](const std::string&, int& ok, std::string&) {
    ok = 0;
    return 0;
  };
  const AutoDetectOutcome out = TestInputFormats("", silent);
  EXPECT_EQ(out.untested, kAll);
  EXPECT_NE(GetSessionLog().find("Could not test file type flac.\nFile type will be removed from the list.\n"
                                 "Test log not available.\n"),
            std::string::npos);
  // Every probed type is dropped, and an empty mask list still gives the wav, mp3, mp2 and mpa
  // defaults.
  EXPECT_EQ(out.masks, "wav;mp3;mp2;mpa");
}

TEST_F(InputPageRulesTest, AStopDuringTheTestNeitherFailsTheRestNorAbortsTheNextRun) {
  FakeTester fake;
  fake.works = kAll;
  // The user confirms Stop in the progress window while aac is tested: aac
  // is tested again, and no test runs with the flag raised.
  bool stopped = false;
  // The flag is raised only on the first aac call; the stopped guard keeps the retried call from
  // raising it again.
  fake.during = [&stopped](const std::string& type) {
    if (type == "aac" && !stopped) {
      stopped = true;
      SetUserAbort(1);
    }
  };
  const AutoDetectOutcome out = TestInputFormats("wav;mp3", fake.Tester());
  // aac is called twice because the call that saw the stop is run again, and abortSeen shows the
  // flag was lowered before every call.
  EXPECT_EQ(fake.called, (std::vector<std::string>{"flac", "aac", "aac", "m4a", "ogg", "wma"}));
  EXPECT_EQ(fake.abortSeen, (std::vector<int>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(out.masks, "wav;mp3;mp2;mpa;flac;aac;m4a;ogg;wma");
  EXPECT_EQ(GetUserAbort(), 0);

  // Raised on the last type too, it is still lowered at the end.
  fake.during = [](const std::string& type) {
    if (type == "wma") SetUserAbort(1);
  };
  // No call follows wma to lower the flag, so the end of the run itself must lower it.
  TestInputFormats("wav", fake.Tester());
  EXPECT_EQ(GetUserAbort(), 0);
}
