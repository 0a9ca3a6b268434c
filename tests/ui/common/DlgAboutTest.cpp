// The About box: the version, build and maker lines of the running program,
// the web link through the desktop's opener, and OK or Escape closing it.
#include "ui/common/DlgAbout.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "services/SystemInfo.h"
#include "services/UpdateCheck.h"
#include "support/TestEnvironment.h"
#include "ui/common/AboutInfo.h"
#include "ui/app/MainWindow.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// Returns the text of the text control with that id, or "<missing>" when there is none, so that an
// absent line fails the comparison instead of dereferencing null.
std::string LineText(wxWindow* dialog, int id) {
  auto* line = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  return line != nullptr ? line->GetValue().utf8_string() : "<missing>";
}

using velmarod::test::PictureFolder;

class DlgAboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    // The settings key is deleted and the program file path reset before each test, so that the
    // test that sets a file of its own leaves nothing behind.
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    SetProgramFilePath("");
  }
};

}  // namespace

TEST_F(DlgAboutTest, ShowsTheVersionAndBuildOfTheRunningProgram) {
  // The toolkit was started with a bare program name that names no file.
  ASSERT_FALSE(fs::exists(wxTheApp->argv[0].utf8_string()));
  // GetBuildVersion fills the four parts, and the version line must equal FormatVersionLine of
  // exactly those parts.
  uint16_t a = 0, b = 0, c = 0, d = 0;
  GetBuildVersion(a, b, c, d);
  CAboutDlg about(nullptr);
  EXPECT_EQ(about.GetTitle(), "Velmarod");
  EXPECT_EQ(LineText(&about, kIdAboutVersion), FormatVersionLine(a, b, c, d));
  EXPECT_EQ(LineText(&about, kIdAboutBuild), "Built on " + GetBuildDateTime());
  // The maker line only has to contain the year taken from the build date and time.
  EXPECT_NE(LineText(&about, kIdAboutMaker).find(BuildYear(GetBuildDateTime())), std::string::npos);
  EXPECT_EQ(about.FindWindow(kIdAboutWebLabel)->GetLabel(), "Web site:");
  EXPECT_EQ(about.FindWindow(kIdAboutWebLink)->GetLabel(), kAboutWebSite);

  // Every line shows in full.
  about.Show();
  velmarod::test::RunEventsFor(100);
  // After the box is shown and its events have run, each line must be at least as wide as its
  // label's text, so none is clipped; the link's right edge must stay inside the client area.
  for (int id : {kIdAboutVersion, kIdAboutBuild, kIdAboutMaker}) {
    wxWindow* line = about.FindWindow(id);
    EXPECT_GE(line->GetSize().x, line->GetTextExtent(line->GetLabel()).x) << id;
  }
  wxWindow* link = about.FindWindow(kIdAboutWebLink);
  EXPECT_LE(link->GetRect().GetRight(), about.GetClientSize().x);
  velmarod::test::SaveWindowPicture(&about, PictureFolder() + "about-box.png");
  about.Hide();
}

TEST_F(DlgAboutTest, AProgramFileWithoutVersionLeavesOnlyTheVersionLineEmpty) {
  const fs::path plain = velmarod::test::MakeTempDir("about") / "plain";
  // The file holds plain text with no version in it, so only the version line comes out empty
  // while the build and maker lines are still filled.
  std::ofstream(plain) << "no version";
  SetProgramFilePath(plain.string());
  CAboutDlg about(nullptr);
  EXPECT_EQ(LineText(&about, kIdAboutVersion), "");
  EXPECT_FALSE(LineText(&about, kIdAboutBuild).empty());
  EXPECT_FALSE(LineText(&about, kIdAboutMaker).empty());
  SetProgramFilePath("");
}

TEST_F(DlgAboutTest, TheWebLinkOpensThroughTheDesktopOpenerAndOkCloses) {
  const fs::path bin = velmarod::test::MakeTempDir("opener");
  const fs::path record = bin / "opened.txt";
  {
    // The script is named xdg-open and appends its first argument to the record file; the braces
    // close the stream before chmod makes it executable, and putting its folder first on PATH
    // makes the link's opener reach it.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  chmod((bin / "xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

  CAboutDlg about(nullptr);
  int result = 0;
  // CallAfter runs the clicks only once ShowModal's loop is running; the link click is sent first,
  // then OK ends the loop with wxID_OK.
  about.CallAfter([&] {
    wxCommandEvent click(wxEVT_BUTTON, kIdAboutWebLink);
    click.SetEventObject(about.FindWindow(kIdAboutWebLink));
    about.FindWindow(kIdAboutWebLink)->GetEventHandler()->ProcessEvent(click);
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(about.FindWindow(wxID_OK));
    about.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
  });
  result = about.ShowModal();
  // PATH is restored straight after the box closes, before any check, so later tests never run the
  // script.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(result, wxID_OK);
  std::ifstream in(record);
  std::string opened;
  std::getline(in, opened);
  EXPECT_EQ(opened, kAboutWebSite);
}

TEST_F(DlgAboutTest, EscapeClosesTheBox) {
  CAboutDlg about(nullptr);
  about.CallAfter([&] {
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    // Escape is sent as a char-hook event to the OK button, and either OK or cancel counts as the
    // box closing.
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(about.FindWindow(wxID_OK));
    about.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(escape);
  });
  const int result = about.ShowModal();  // returns: the box closed
  EXPECT_TRUE(result == wxID_OK || result == wxID_CANCEL) << result;
}

TEST_F(DlgAboutTest, TheWindowMenuOpensTheBox) {
  auto* main = new CVelmarodDlg();
  std::string version;
  // The answerer reads the version line only from an About box, answers OK, and must be called
  // exactly once by the window menu command.
  velmarod::test::ModalAnswerer answer([&](wxDialog* shown) {
    if (dynamic_cast<CAboutDlg*>(shown) != nullptr) {
      version = LineText(shown, kIdAboutVersion);
    }
    return wxID_OK;
  });
  main->OnSysCommand(kIdSysAbout);
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(version, ProgramVersionLine());
  EXPECT_FALSE(version.empty());
  main->Destroy();
  velmarod::test::RunEventsFor(20);
}
