// Under a dark theme (GTK_THEME=Adwaita:dark, set before the toolkit starts)
// the texts and frames the program draws itself stay readable: each colour a
// control draws with is checked against the background it lies on.
#include <cstdlib>
#include <vector>

#include <wx/settings.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "ui/WxTestSupport.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/Controls.h"
#include "ui/common/DlgAbout.h"
#include "ui/common/Layout.h"

using namespace velmarod;

namespace {

void Links(wxWindow* window, std::vector<CButtonLink*>& out) {
  for (wxWindow* child : window->GetChildren()) {
    if (auto* link = dynamic_cast<CButtonLink*>(child)) out.push_back(link);
    Links(child, out);
  }
}

void ExpectReadableLinks(wxWindow* window) {
  std::vector<CButtonLink*> links;
  Links(window, links);
  ASSERT_FALSE(links.empty());
  for (CButtonLink* link : links) {
    SCOPED_TRACE(link->GetLabel().utf8_string());
    // The background is the theme's, not a light one the test assumed.
    EXPECT_EQ(link->BackdropColour(), link->GetParent()->GetBackgroundColour());
    EXPECT_GE(ContrastRatio(link->TextColour(), link->BackdropColour()), kReadableTextContrast);
  }
}

class DarkThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("GTK_THEME", "Adwaita:dark", 1); }
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    GetVelmarodApp().InstallWindowedUi();
    // The theme took: dialogs are dark grey, the theme's text light.
    ASSERT_LT(ContrastRatio(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE), *wxBLACK), 3.0);
  }
};

}  // namespace

TEST_F(DarkThemeTest, LinksOfTheAboutBoxAndPageCanBeRead) {
  {
    CAboutDlg about(nullptr);
    ExpectReadableLinks(&about);
  }
  CDlgAdvancedOptions container(nullptr);
  container.Tree()->SelectItem(container.TreeItem(8));
  ExpectReadableLinks(container.Page(8));
}

// The frame around the file list shows on every strip of the blue background
// it crosses, at the window's first size and widened.
TEST_F(DarkThemeTest, FileListFrameShowsOnTheBackground) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  velmarod::test::RunEventsFor(100);
  for (int extra : {0, 300}) {
    SCOPED_TRACE(extra);
    if (extra > 0) {
      main->SetSize(main->GetSize() + wxSize(extra, 0));
      velmarod::test::RunEventsFor(100);
    }
    const wxRect group = main->FindWindow(kIdGroup)->GetRect();
    const wxColour frame = main->ListFrameColour();
    int crossed = 0;
    for (int strip = 0; strip < kGradientStrips; ++strip) {
      const LayoutRect r = GradientStripRect(strip, main->GetSize().x, main->GetSize().y);
      if (r.right < group.GetLeft() || r.left > group.GetRight()) continue;
      ++crossed;
      EXPECT_GE(ContrastRatio(frame, ColourFromRef(GradientStripColour(strip))), kVisibleLineContrast) << strip;
    }
    EXPECT_GT(crossed, 10);
  }
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  velmarod::test::RunEventsFor(20);
}
