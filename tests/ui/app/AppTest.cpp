// The whole program in-process: the application object starts, the main
// window runs a batch through the progress window, Stop aborts, Quit ends the
// session with its bookkeeping.
#include "ui/app/App.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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
