// The "Shut Down" countdown: it counts down to 0 by itself and answers OK,
// "Shut Down Now" answers OK at once, "Cancel" and Escape answer Cancel and
// stop the count, and the windowed program runs it for the shutdown.
#include "ui/app/DlgCountToZero.h"

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "services/Shutdown.h"
#include "ui/app/App.h"

using namespace velmarod;

namespace {

class DlgCountToZeroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
  }
};

std::string Line(const CDlgCountToZero& dialog) { return dialog.CountdownLine()->GetValue().utf8_string(); }

}  // namespace

TEST_F(DlgCountToZeroTest, CountsEveryStepDownToZeroAndThenAnswersOk) {
  CDlgCountToZero dialog(3, 20);
  EXPECT_EQ(Line(dialog), "Will shut down in 3 seconds");
  std::vector<std::string> seen;
  dialog.CountdownLine()->Bind(wxEVT_TEXT, [&](wxCommandEvent& event) {
    seen.push_back(event.GetString().utf8_string());
    event.Skip();
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(seen, (std::vector<std::string>{"Will shut down in 2 seconds", "Will shut down in 1 seconds",
                                            "Will shut down in 0 seconds"}));
  EXPECT_FALSE(dialog.Counting());
}

// The count cannot end by itself here (a step lasts a minute): only the
// answer given ends the dialog, and every answer stops the count.
TEST_F(DlgCountToZeroTest, TheButtonsAndEscapeAnswerAtOnce) {
  struct Case {
    const char* name;
    int expected;
    std::function<void(CDlgCountToZero&)> answer;
  };
  const auto click = [](int id) {
    return [id](CDlgCountToZero& dialog) {
      wxCommandEvent event(wxEVT_BUTTON, id);
      event.SetEventObject(dialog.FindWindow(id));
      dialog.FindWindow(id)->GetEventHandler()->ProcessEvent(event);
    };
  };
  const Case cases[] = {
      {"Shut Down Now", wxID_OK, click(wxID_OK)},
      {"Cancel", wxID_CANCEL, click(wxID_CANCEL)},
      {"Escape", wxID_CANCEL,
       [](CDlgCountToZero& dialog) {
         wxKeyEvent escape(wxEVT_CHAR_HOOK);
         escape.m_keyCode = WXK_ESCAPE;
         escape.SetEventObject(&dialog);
         dialog.GetEventHandler()->ProcessEvent(escape);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgCountToZero dialog(10, 60000);
    bool countingWhenAnswered = false;
    dialog.CallAfter([&] {
      countingWhenAnswered = dialog.Counting();
      c.answer(dialog);
    });
    EXPECT_EQ(dialog.ShowModal(), c.expected);
    EXPECT_TRUE(countingWhenAnswered);
    EXPECT_FALSE(dialog.Counting());
    EXPECT_EQ(Line(dialog), "Will shut down in 10 seconds");
  }
}

// What the user sees: the caption, the two buttons with "Shut Down Now" the
// default, and no close box (their sizes in every font: BoxSizesTest).
TEST_F(DlgCountToZeroTest, HasItsCaptionAndTwoButtonsWithShutDownNowTheDefault) {
  CDlgCountToZero dialog(10, 60000);
  EXPECT_EQ(dialog.GetTitle().utf8_string(), "Shut Down");
  EXPECT_EQ(dialog.GetWindowStyleFlag() & wxCLOSE_BOX, 0);
  auto* now = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
  auto* cancel = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
  ASSERT_NE(now, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(now->GetLabel().utf8_string(), "Shut Down Now");
  EXPECT_EQ(cancel->GetLabel().utf8_string(), "Cancel");
  EXPECT_EQ(dialog.GetDefaultItem(), now);
  EXPECT_TRUE(dialog.CountdownLine()->HasFlag(wxTE_READONLY));
}

// The windowed program puts the dialog in front of the shutdown: a Cancel
// there keeps the computer on and the program running.
TEST_F(DlgCountToZeroTest, TheWindowedProgramAsksThroughTheDialog) {
  GetVelmarodApp().InstallWindowedUi();
  std::string caption;
  velmarod::test::ModalAnswerer answer([&](wxDialog* shown) -> int {
    caption = shown->GetTitle().utf8_string();
    return dynamic_cast<CDlgCountToZero*>(shown) != nullptr ? wxID_CANCEL : wxID_OK;
  });
  EXPECT_EQ(RunShutdownCountdown(10), 0);
  EXPECT_EQ(caption, "Shut Down");
  EXPECT_EQ(answer.count, 1);
  InstallShutdownCountdown(nullptr);
}
