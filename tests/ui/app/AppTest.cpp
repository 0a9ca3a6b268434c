// The whole program in-process: the application object starts, the main
// window runs a batch through the progress window, Stop aborts, Quit ends the
// session with its bookkeeping.
#include "ui/app/App.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <wx/timer.h>

#include "ui/WxTestSupport.h"
#include "batch/RunBatch.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/common/Controls.h"
#include "ui/app/MainWindow.h"
#include "ui/common/MessageBox.h"
#include "ui/app/ProgressWindow.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// A 16-bit stereo tone with a click every half second.
void WriteToneWav(const fs::path& path, int seconds) {
  velmarod::test::WriteStereoTone(path, {.seconds = seconds * 1.0, .overtone3k = 0.05, .clicks = true});
}

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

using velmarod::test::PictureFolder;

void Press(CVelmarodDlg* main, int id) {
  // Posted, as a click is: the handler runs from the window's own loop.
  main->CallAfter([main, id] {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(main->Button(id));
    main->Button(id)->GetEventHandler()->ProcessEvent(click);
  });
}

// Drives the running program from a timer of its own, which fires from the
// main window's loop and from the run's message pumps alike.
class Script : public wxEvtHandler {
 public:
  explicit Script(std::function<bool()> step) : step_(std::move(step)), timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      ++ticks;
      if (!step_()) {
        timer_.Stop();
      }
    });
    timer_.Start(20);
  }
  ~Script() override { timer_.Stop(); }
  int ticks = 0;

 private:
  std::function<bool()> step_;
  wxTimer timer_;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    folder_ = velmarod::test::MakeTempDir("music");
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    // A known profile: no first-run note, no help window, no update check,
    // start in the test folder.
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "Check For Updates", 0);
    WriteProfileString(kSettingsSection, "Update Server", "127.0.0.1:9");
    WriteProfileInt(kSettingsSection, "Remember Dir", 1);
    WriteProfileString(kSettingsSection, "Current Dir", folder_.string());
    WriteProfileInt(kSettingsSection, "Main Window Pos Top", 120);
    WriteProfileInt(kSettingsSection, "Main Window Pos Left", 120);
    WriteProfileInt(kSettingsSection, "Main Window Pos Right", 120 + 420);
    WriteProfileInt(kSettingsSection, "Main Window Pos Bottom", 120 + 300);
    for (const char* off : {"Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                            "Normalize Frequency", "Normalize Volume", "Stereo Modifiers", "Create Log Files"}) {
      WriteProfileInt(kSettingsSection, off, 0);
    }
    SetUserAbort(0);
  }

  fs::path folder_;
};

}  // namespace

TEST_F(AppTest, StartProcessesAListedFileAndQuitSaves) {
  WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  WriteProfileInt(kSettingsSection, "Minimize Noise", 1);
  WriteToneWav(folder_ / "tone.wav", 30);
  const std::string source = velmarod::test::ReadString(folder_ / "tone.wav");

  std::vector<std::string> dialogs;
  velmarod::test::ModalAnswerer answer([&dialogs](wxDialog* dialog) {
    dialogs.push_back(dialog->GetTitle().utf8_string());
    return static_cast<int>(IDOK);
  });

  CVelmarodApp& app = GetVelmarodApp();
  int stage = 0;
  bool sawStop = false, quitDisabled = false, sawProgress = false, progressPicture = false;
  int ticksDuringRun = 0, shownTicks = 0;
  Script script([&] {
    CVelmarodDlg* main = app.GetMainDialog();
    switch (stage) {
      case 0:
        // Give the server a moment to draw the new window.
        if (main == nullptr || !main->IsShown() || ++shownTicks < 10) {
          return true;
        }
        EXPECT_EQ(main->GetTitle(), "Velmarod");
        for (int id : {kIdStart, kIdQuit, kIdOptions, kIdHelp, kIdBrowse, kIdAll}) {
          EXPECT_TRUE(main->Button(id) != nullptr && main->Button(id)->IsShown()) << id;
        }
        velmarod::test::SaveWindowPicture(main, PictureFolder() + "app-main-window.png");
        main->SetFileList("tone.wav");
        Press(main, kIdStart);
        stage = 1;
        return true;
      case 1:
        if (GetProcessingFlag() == 1) {
          ++ticksDuringRun;  // the loop keeps answering while the run works
          sawStop = sawStop || main->Button(kIdStart)->GetLabel() == "&Stop";
          quitDisabled = quitDisabled || !main->Button(kIdQuit)->IsEnabled();
          CDlgProgress* progress = app.GetWxUi()->GetProgressWindow();
          if (progress != nullptr && progress->IsShown() && !progress->Line2Text().empty()) {
            sawProgress = true;
            if (!progressPicture && ticksDuringRun > 10) {
              progressPicture = velmarod::test::SaveWindowPicture(progress, PictureFolder() + "progress-window.png");
              velmarod::test::SaveWindowPicture(main, PictureFolder() + "app-main-window-during-run.png");
            }
          }
          return true;
        }
        if (ticksDuringRun > 0 && !IsBatchRunActive()) {
          velmarod::test::SaveWindowPicture(main, PictureFolder() + "app-main-window-after-run.png");
          Press(main, kIdQuit);
          stage = 2;
          return false;
        }
        return true;
      default:
        return false;
    }
  });

  const int status = app.InitInstance();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stage, 2);
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(quitDisabled);
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(progressPicture);
  EXPECT_GT(ticksDuringRun, 5);
  EXPECT_EQ(app.GetMainDialog(), nullptr);

  // A destination was written beside the untouched source.
  EXPECT_EQ(velmarod::test::ReadString(folder_ / "tone.wav"), source);
  std::set<std::string> files = FilesIn(folder_);
  files.erase("tone.wav");
  bool destination = false;
  for (const std::string& name : files) {
    destination = destination || (name.size() > 4 && name.substr(name.size() - 4) == ".wav");
  }
  EXPECT_TRUE(destination) << "files: " << files.size();

  // Quit saved the settings and the clean exit did its bookkeeping.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Previous Session Log", "x"), "");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Current Dir", ""), folder_.string());
  EXPECT_GE(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), 20);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Big Clicks", -1), 1);
  EXPECT_TRUE(fs::exists(GetSettingsBackupPath()));
}

TEST_F(AppTest, StopFromTheProgressWindowAbortsAndLeavesTheSourceAlone) {
  for (const char* on : {"Minimize Big Clicks", "Minimize Pops", "Minimize Noise", "Normalize Frequency",
                         "Normalize Volume", "Filter Frequencies"}) {
    WriteProfileInt(kSettingsSection, on, 1);
  }
  WriteToneWav(folder_ / "long.wav", 240);
  const std::string source = velmarod::test::ReadString(folder_ / "long.wav");
  const std::set<std::string> before = FilesIn(folder_);

  std::vector<std::string> texts;
  velmarod::test::ModalAnswerer answer([&texts](wxDialog* dialog) {
    texts.push_back(dialog->GetTitle().utf8_string());
    return static_cast<int>(IDOK);
  });

  CVelmarodApp& app = GetVelmarodApp();
  int stage = 0;
  bool asked = false;
  Script script([&] {
    CVelmarodDlg* main = app.GetMainDialog();
    if (stage == 0) {
      if (main == nullptr || !main->IsShown()) {
        return true;
      }
      main->SetFileList("long.wav");
      Press(main, kIdStart);
      stage = 1;
      return true;
    }
    if (stage == 1) {
      CDlgProgress* progress = app.GetWxUi()->GetProgressWindow();
      if (progress == nullptr || GetProcessingFlag() == 0) {
        return true;
      }
      if (!asked) {
        // Answered Yes as it opens, with the run held.
        velmarod::test::ModalAnswerer yes([&asked](wxDialog* shown) {
          if (dynamic_cast<CDlgStopQuestion*>(shown) == nullptr) return static_cast<int>(wxID_NONE);
          asked = IsRunHeld();
          return static_cast<int>(wxID_YES);
        });
        progress->OnStop();
        stage = 2;
      }
      return true;
    }
    if (stage == 2 && GetProcessingFlag() == 0 && !IsBatchRunActive()) {
      Press(main, kIdQuit);
      stage = 3;
      return false;
    }
    return true;
  });

  const int status = app.InitInstance();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stage, 3);
  EXPECT_TRUE(asked);
  // The source is untouched and nothing of the run stays behind.
  EXPECT_EQ(velmarod::test::ReadString(folder_ / "long.wav"), source);
  EXPECT_EQ(FilesIn(folder_), before);
  EXPECT_EQ(GetUserAbort(), 0);  // the run clears the flag at its very end
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
}

namespace {

// The files of a folder with their sizes: what a run has done there.
std::map<std::string, uintmax_t> Sizes(const fs::path& folder) {
  std::map<std::string, uintmax_t> sizes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    sizes[entry.path().filename().string()] = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
  }
  return sizes;
}

}  // namespace

// Three files listed, deletion on, Start, then a click on Stop in the
// progress window. While its question waits, the run holds: nothing is
// written, no file is started or finished and no source is deleted. No
// lets the run go on to its end (each source deleted after its success);
// Yes stops it, and the files not done keep their sources.
TEST_F(AppTest, StopHoldsTheRunUntilItsQuestionIsAnswered) {
  WriteProfileInt(kSettingsSection, "Normalize Volume", 1);
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  struct Case {
    const char* name;
    int answer;  // the question's button
    bool allDone;
  };
  for (const Case& c : {Case{"No", wxID_NO, true}, Case{"Yes", wxID_YES, false}}) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) WriteToneWav(folder_ / name, 4);
    std::vector<std::string> titles;
    bool asked = false, held = true;
    std::map<std::string, uintmax_t> atQuestion, afterWaiting;
    velmarod::test::ModalAnswerer answer([&](wxDialog* dialog) {
      titles.push_back(dialog->GetTitle().utf8_string());
      auto* question = dynamic_cast<CDlgStopQuestion*>(dialog);
      if (question == nullptr) return static_cast<int>(IDOK);
      asked = true;
      question->CallAfter([&, question] {
        // A run that went on would write, finish a file or delete a source
        // meanwhile.
        atQuestion = Sizes(folder_);
        velmarod::test::RunEventsFor(1500);
        afterWaiting = Sizes(folder_);
        held = IsRunHeld();
        wxWindow* button = question->FindWindow(c.answer);
        wxCommandEvent click(wxEVT_BUTTON, c.answer);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
      });
      return static_cast<int>(wxID_NONE);
    });
    CVelmarodApp& app = GetVelmarodApp();
    int stage = 0;
    Script script([&] {
      CVelmarodDlg* main = app.GetMainDialog();
      if (stage == 0) {
        if (main == nullptr || !main->IsShown()) return true;
        main->SetFileList("one.wav\r\ntwo.wav\r\nthree.wav");
        Press(main, kIdStart);
        stage = 1;
        return true;
      }
      if (stage == 1) {
        CDlgProgress* progress = app.GetWxUi()->GetProgressWindow();
        if (progress == nullptr || GetProcessingFlag() == 0) return true;
        // The click on Stop, as the button gives it.
        wxWindow* stop = progress->FindWindow(kProgressStopId);
        wxCommandEvent click(wxEVT_BUTTON, kProgressStopId);
        click.SetEventObject(stop);
        stage = 2;
        stop->GetEventHandler()->ProcessEvent(click);
        return true;
      }
      if (stage == 2 && GetProcessingFlag() == 0 && !IsBatchRunActive()) {
        Press(main, kIdQuit);
        stage = 3;
        return false;
      }
      return true;
    });
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(stage, 3);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(held);
    EXPECT_EQ(afterWaiting, atQuestion) << "the run went on while its question waited";
    const std::set<std::string> files = FilesIn(folder_);
    if (c.allDone) {
      EXPECT_EQ(files, (std::set<std::string>{"one_NEW.wav", "two_NEW.wav", "three_NEW.wav"}));
    } else {
      EXPECT_TRUE(files.count("three.wav") == 1 && files.count("three_NEW.wav") == 0)
          << testing::PrintToString(files);
      EXPECT_NE(std::find(titles.begin(), titles.end(), "Stopped"), titles.end()) << testing::PrintToString(titles);
    }
    for (const std::string& name : files) fs::remove(folder_ / name);
  }
}
