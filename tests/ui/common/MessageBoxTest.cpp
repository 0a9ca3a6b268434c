// The program's message boxes on a real (virtual) screen.
#include "ui/common/MessageBox.h"

#include <cstdlib>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>

#include "ui/WxTestSupport.h"
#include "ui/common/BoxLines.h"
#include "core/Settings.h"
#include "core/UserInterface.h"
#include "ui/app/App.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
using velmarod::test::ModalAnswerer;

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
  }
};

// Runs the box modally and presses a place once its loop runs.
int PressWhileModal(CDlgMyMessageBox& box, int place) {
  box.CallAfter([&box, place] { box.PressButton(place); });
  return box.Run();
}

void SendKey(wxWindow* window, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST_F(MessageBoxTest, ButtonsAndResultsFollowTheType) {
  struct Place {
    int place;
    const char* caption;  // nullptr: no button there
    int result;
  };
  struct Case {
    int type;
    Place places[3];
  };
  const Case cases[] = {
      {1, {{kBoxButton1, "Ok", IDOK}, {kBoxButton3, nullptr, 0}, {kBoxButton2, "Cancel", IDCANCEL}}},
      {2, {{kBoxButton1, "Retry", IDRETRY}, {kBoxButton3, "Ignore", IDIGNORE}, {kBoxButton2, "Abort", IDABORT}}},
      {3, {{kBoxButton1, "Yes", IDYES}, {kBoxButton3, "No", IDNO}, {kBoxButton2, "Cancel", IDCANCEL}}},
      {4, {{kBoxButton1, "Yes", IDYES}, {kBoxButton3, "No", IDNO}, {kBoxButton2, nullptr, 0}}},
      {5, {{kBoxButton1, "Retry", IDRETRY}, {kBoxButton3, nullptr, 0}, {kBoxButton2, "Cancel", IDCANCEL}}},
      {6, {{kBoxButton1, "Try", IDTRYAGAIN}, {kBoxButton3, "Continue", IDCONTINUE}, {kBoxButton2, "Cancel", IDCANCEL}}},
  };
  for (const Case& c : cases) {
    for (const Place& p : c.places) {
      CDlgMyMessageBox box(nullptr, "Question?", "Caption", c.type, -1);
      wxButton* button = box.ButtonAt(p.place);
      if (p.caption == nullptr) {
        EXPECT_EQ(button, nullptr) << "type " << c.type << " place " << p.place;
        continue;
      }
      ASSERT_NE(button, nullptr) << "type " << c.type << " place " << p.place;
      EXPECT_EQ(button->GetLabel().utf8_string(), p.caption);
      EXPECT_EQ(PressWhileModal(box, p.place), p.result) << "type " << c.type << " place " << p.place;
    }
  }
  // Seen from the left the places stand 1, 3, 2.
  CDlgMyMessageBox three(nullptr, "Question?", "Caption", 3, -1);
  EXPECT_LT(three.ButtonAt(kBoxButton1)->GetPosition().x, three.ButtonAt(kBoxButton3)->GetPosition().x);
  EXPECT_LT(three.ButtonAt(kBoxButton3)->GetPosition().x, three.ButtonAt(kBoxButton2)->GetPosition().x);
}

TEST_F(MessageBoxTest, TypeZeroHasOneOkInTheMiddleWhichEscapePresses) {
  CDlgMyMessageBox box(nullptr, "Done.", "Note", 0, -1);
  ASSERT_NE(box.ButtonAt(kBoxButton1), nullptr);
  EXPECT_EQ(box.ButtonAt(kBoxButton2), nullptr);
  EXPECT_EQ(box.ButtonAt(kBoxButton3), nullptr);
  EXPECT_EQ(box.ButtonAt(kBoxButton1)->GetLabel(), "Ok");
  // Centred: equal room on both sides (give or take the halves).
  const wxRect ok = box.ButtonAt(kBoxButton1)->GetRect();
  const int client = box.GetClientSize().x;
  EXPECT_NEAR(ok.x, client - ok.GetRight() - 1, 2 + (box.GetSize().x - client));

  box.CallAfter([&box] {
    SendKey(&box, WXK_ESCAPE);
    box.CallAfter([&box] {
      if (box.IsModal()) box.EndModal(-1);  // Escape left it open
    });
  });
  EXPECT_EQ(box.Run(), IDOK);
}

TEST_F(MessageBoxTest, EscapeGivesTheCancelResult) {
  CDlgMyMessageBox box(nullptr, "Go on?", "Question", 1, -1);
  box.CallAfter([&box] { SendKey(&box, WXK_ESCAPE); });
  EXPECT_EQ(box.Run(), IDCANCEL);
}

TEST_F(MessageBoxTest, SizesToItsText) {
  CDlgMyMessageBox one(nullptr, "One line.", "Note", 0, 400);
  CDlgMyMessageBox five(nullptr, "1\n2\n3\n4\n5", "Note", 0, 400);
  EXPECT_EQ(one.TextLines(), 1);
  EXPECT_EQ(five.TextLines(), 5);
  const int lh = five.LineHeight();
  ASSERT_GT(lh, 0);
  wxWindow* text = five.FindWindow(kBoxTextId);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetSize().y, 5 * lh * 8 / 10);
  EXPECT_EQ(text->GetSize().x, 360);
  EXPECT_EQ(five.GetSize().x, 400);
  // The buttons move down with the text, and the box grows with it.
  const int grown = text->GetSize().y - one.FindWindow(kBoxTextId)->GetSize().y;
  EXPECT_EQ(five.ButtonAt(kBoxButton1)->GetPosition().y - one.ButtonAt(kBoxButton1)->GetPosition().y, grown);
  EXPECT_GT(five.GetSize().y, one.GetSize().y);
  // The button stays 20 below the text.
  EXPECT_EQ(five.ButtonAt(kBoxButton1)->GetPosition().y, text->GetRect().GetBottom() + 1 + 20);
  // A long line wraps at the narrower width into more lines.
  const std::string words = "word word word word word word word word word word word word word word word word";
  CDlgMyMessageBox wide(nullptr, words, "Note", 0, 900);
  CDlgMyMessageBox narrow(nullptr, words, "Note", 0, 200);
  EXPECT_EQ(wide.TextLines(), 1);
  EXPECT_GT(narrow.TextLines(), 1);
  EXPECT_GT(narrow.GetSize().y, wide.GetSize().y);
}

TEST_F(MessageBoxTest, CentresOverItsParent) {
  wxFrame parent(nullptr, wxID_ANY, "Parent", wxPoint(100, 80), wxSize(600, 400));
  parent.Show();
  velmarod::test::RunEventsFor(100);
  CDlgMyMessageBox box(&parent, "Centred", "Note", 0, -1);
  const wxRect p = parent.GetScreenRect();
  const wxRect b = box.GetScreenRect();
  EXPECT_NEAR(b.x + b.width / 2, p.x + p.width / 2, 1);
  EXPECT_NEAR(b.y + b.height / 2, p.y + p.height / 2, 1);
}

TEST_F(MessageBoxTest, OneTimeMessageRemembersItsBox) {
  DeleteSettingsValue(kSettingsSection, "OTM - Test Tip");
  int shown = 0;
  ModalAnswerer answer([&shown](wxDialog* dialog) {
    auto* box = dynamic_cast<CDlgOneTime*>(dialog);
    if (box == nullptr) {
      return static_cast<int>(wxID_NONE);
    }
    ++shown;
    box->SetBoxTicked(true);
    return static_cast<int>(IDOK);
  });
  ShowOneTimeMessage(nullptr, "A tip.", "Tip", kSettingsSection, "Test Tip", 370, 220);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "OTM - Test Tip", 1), 0);
  EXPECT_FALSE(IsOneTimeEnabled(kSettingsSection, "Test Tip"));
  ShowOneTimeMessage(nullptr, "A tip.", "Tip", kSettingsSection, "Test Tip", 370, 220);
  EXPECT_EQ(shown, 1);
  // "Enable All Screens" deletes the flag: the tip shows again.
  DeleteSettingsValue(kSettingsSection, "OTM - Test Tip");
  ShowOneTimeMessage(nullptr, "A tip.", "Tip", kSettingsSection, "Test Tip", 370, 220);
  EXPECT_EQ(shown, 2);
  // Unattended runs show none.
  DeleteSettingsValue(kSettingsSection, "OTM - Test Tip");
  SetUnattendedMode(1);
  ShowOneTimeMessage(nullptr, "A tip.", "Tip", kSettingsSection, "Test Tip", 370, 220);
  SetUnattendedMode(0);
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(IsOneTimeEnabled(kSettingsSection, "Test Tip"));
}

TEST_F(MessageBoxTest, OneTimeBoxWithoutTickKeepsTheMessageAndEscapeIsItsOk) {
  DeleteSettingsValue(kSettingsSection, "OTM - Other Tip");
  CDlgOneTime box(nullptr, "Text", "Title", 370, 220);
  bool openAfterEscape = true;
  box.CallAfter([&box, &openAfterEscape] {
    SendKey(&box, WXK_ESCAPE);
    box.CallAfter([&box, &openAfterEscape] {
      openAfterEscape = box.IsModal();
      if (openAfterEscape) box.PressOk();
    });
  });
  EXPECT_FALSE(box.Run());
  EXPECT_FALSE(openAfterEscape);
}

TEST_F(MessageBoxTest, OneTimeBoxSizeAndPlace) {
  CDlgOneTime box(nullptr, "Text", "Title", 370, 220);
  // The size asked for, or more where OK and the check box need it side by side.
  EXPECT_GE(box.GetSize().x, 370);
  EXPECT_GE(box.GetSize().y, 220);
  const OneTimeGeometry& g = box.Geometry();
  const int clientHeight = box.GetClientSize().y;
  const int clientWidth = box.GetClientSize().x;
  // The check box ends 20 left of the right edge and 11 above the bottom, OK
  // starts at 15 and ends 8 above the bottom.
  EXPECT_EQ(box.FindWindow(kBoxCheckId)->GetRect().GetRight() + 1, clientWidth - 20);
  EXPECT_EQ(box.FindWindow(kBoxCheckId)->GetRect().GetBottom() + 1, clientHeight - 11);
  EXPECT_EQ(box.FindWindow(kBoxButton1)->GetPosition().x, 15);
  EXPECT_EQ(box.FindWindow(kBoxButton1)->GetRect().GetBottom() + 1, clientHeight - 8);
  EXPECT_EQ(g.text.left, 20);
  EXPECT_EQ(g.text.right, clientWidth - 20);
  // Without a parent the box was centred by its template size, then grown
  // from that corner: its top-left lies left of and above the work-area centre.
  const wxRect work = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
  const wxPoint at = box.GetPosition();
  EXPECT_GE(at.x, 0);
  EXPECT_LT(at.x, work.x + work.width / 2);
  EXPECT_LT(at.y, work.y + work.height / 2);
  EXPECT_GT(at.x + 370, work.x + work.width / 2);
}

TEST_F(MessageBoxTest, FinalReportShowsTheText) {
  CDlgFinalReport report(nullptr, "line one\nline two", "Final Report - Errors Found");
  EXPECT_EQ(report.GetTitle(), "Final Report - Errors Found");
  EXPECT_NE(report.ShownText().find("line one"), std::string::npos);
  EXPECT_NE(report.ShownText().find("line two"), std::string::npos);
  report.CallAfter([&report] {
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    report.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
  });
  EXPECT_EQ(report.Run(), IDOK);
}

TEST_F(MessageBoxTest, ModelessNoticeStaysUntilClosedByItsUser) {
  const int id = OpenModelessNotice(nullptr, "Please wait", "Closing threads, please wait...");
  ASSERT_NE(id, 0);
  CDlgMsgModeless* notice = nullptr;
  for (wxWindow* w : wxTopLevelWindows) {
    if (auto* n = dynamic_cast<CDlgMsgModeless*>(w)) {
      notice = n;
    }
  }
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->IsShown());
  EXPECT_EQ(notice->ShownText(), "Closing threads, please wait...");
  SendKey(notice, WXK_ESCAPE);
  SendKey(notice, WXK_RETURN);
  EXPECT_FALSE(notice->Close(false));  // a close that may be refused is refused
  velmarod::test::RunEventsFor(50);
  EXPECT_TRUE(notice->IsShown());
  CloseModelessNotice(id);
  velmarod::test::RunEventsUntil([] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (dynamic_cast<CDlgMsgModeless*>(w) != nullptr) {
        return false;
      }
    }
    return true;
  }, 2000);
  for (wxWindow* w : wxTopLevelWindows) {
    EXPECT_EQ(dynamic_cast<CDlgMsgModeless*>(w), nullptr);
  }
}

// Questions and notices with an icon use the toolkit's standard box: its
// buttons, icon and default follow the system message-box type, and each
// button gives the system's result code.
TEST_F(MessageBoxTest, StandardBoxFollowsTheSystemType) {
  struct Case {
    int type;
    long buttons;  // the standard box's button styles
    long icon;
    bool secondIsDefault;
    int answer;  // what the user presses
    int result;
  };
  const Case cases[] = {
      {0x00, wxOK, 0, false, wxID_OK, IDOK},
      {0x30, wxOK, wxICON_WARNING, false, wxID_OK, IDOK},
      {0x10, wxOK, wxICON_ERROR, false, wxID_OK, IDOK},
      {0x41, wxOK | wxCANCEL, wxICON_INFORMATION, false, wxID_CANCEL, IDCANCEL},
      {0x23, wxYES_NO | wxCANCEL, wxICON_QUESTION, false, wxID_NO, IDNO},
      {0x34, wxYES_NO, wxICON_WARNING, false, wxID_YES, IDYES},
      {0x134, wxYES_NO, wxICON_WARNING, true, wxID_NO, IDNO},
      {0x05, wxOK | wxCANCEL, 0, false, wxID_OK, IDRETRY},
  };
  const long kButtons = wxOK | wxCANCEL | wxYES_NO;
  const long kIcons = wxICON_NONE | wxICON_WARNING | wxICON_ERROR | wxICON_QUESTION | wxICON_INFORMATION;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << c.type);
    long style = 0;
    std::string message, caption;
    velmarod::test::ModalAnswerer answerer([&](wxDialog* dialog) {
      auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
      if (box == nullptr) return static_cast<int>(wxID_CANCEL);
      style = box->GetMessageDialogStyle();
      message = box->GetMessage().utf8_string();
      caption = box->GetTitle().utf8_string();
      return c.answer;
    });
    EXPECT_EQ(SystemMessageBox(nullptr, "Text & more", "Caption", c.type), c.result);
    EXPECT_EQ(answerer.count, 1);
    EXPECT_EQ(style & kButtons, c.buttons);
    EXPECT_EQ(style & kIcons, c.icon);
    EXPECT_EQ((style & (wxNO_DEFAULT | wxCANCEL_DEFAULT)) != 0, c.secondIsDefault);
    EXPECT_EQ(message, "Text & more");
    EXPECT_EQ(caption, "Caption");
  }
}

// Layouts the standard box has no buttons for keep the program's own box.
TEST_F(MessageBoxTest, StandardBoxFallsBackToTheOwnBoxForLayoutsItLacks) {
  for (const int type : {2, 6}) {
    bool own = false;
    velmarod::test::ModalAnswerer answerer([&](wxDialog* dialog) {
      own = dynamic_cast<CDlgMyMessageBox*>(dialog) != nullptr;
      return static_cast<int>(wxID_NONE);  // let it run
    });
    int result = 0;
    wxTheApp->CallAfter([] {
      for (wxWindow* w : wxTopLevelWindows) {
        if (auto* box = dynamic_cast<CDlgMyMessageBox*>(w)) box->PressButton(kBoxButton2);
      }
    });
    result = SystemMessageBox(nullptr, "Question?", "Caption", type);
    EXPECT_TRUE(own) << type;
    EXPECT_EQ(result, type == 2 ? IDABORT : IDCANCEL);
  }
}

// The standard box as it shows: the icon of its type drawn beside the text
// (red for stop, yellow for the exclamation, blue for the question and the
// information), none without a type, and the program's name as its title
// when it has no caption of its own.
TEST_F(MessageBoxTest, StandardBoxShowsTheIconOfItsTypeAndATitle) {
  struct Case {
    int type;
    const char* caption;
    const char* title;
    bool icon;
    unsigned char red, green, blue;  // the icon's main colour
  };
  const Case cases[] = {
      {0x10, "Not a number", "Not a number", true, 204, 0, 0},
      {0x30, "Warning", "Warning", true, 250, 200, 0},
      {0x24, "Question", "Question", true, 0, 84, 166},
      {0x40, "", "Velmarod", true, 0, 84, 166},
      {0x00, "", "Velmarod", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << c.type);
    std::string title;
    int bitmaps = 0;
    int iconPixels = -1;
    velmarod::test::ModalAnswerer answerer([](wxDialog*) { return static_cast<int>(wxID_NONE); });
    wxTheApp->CallAfter([&] {
      wxDialog* box = nullptr;
      for (wxWindow* w : wxTopLevelWindows) {
        if (auto* d = dynamic_cast<wxDialog*>(w); d != nullptr && d->IsModal()) box = d;
      }
      if (box == nullptr) return;
      velmarod::test::RunEventsUntil([box] { return box->IsShownOnScreen(); }, 10000);
      velmarod::test::RunEventsFor(300);
      title = box->GetTitle().utf8_string();
      for (wxWindow* child : box->GetChildren()) {
        auto* shown = dynamic_cast<wxStaticBitmap*>(child);
        if (shown == nullptr || !shown->GetBitmap().IsOk()) continue;
        ++bitmaps;
        const std::string path = velmarod::test::PictureFolder() + "box-icon.png";
        if (!velmarod::test::SaveWindowPicture(shown, path)) continue;
        const wxImage picture(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        iconPixels = 0;
        for (int y = 0; y < picture.GetHeight(); ++y) {
          for (int x = 0; x < picture.GetWidth(); ++x) {
            if (std::abs(picture.GetRed(x, y) - c.red) < 24 && std::abs(picture.GetGreen(x, y) - c.green) < 24 &&
                std::abs(picture.GetBlue(x, y) - c.blue) < 24) {
              ++iconPixels;
            }
          }
        }
      }
      box->EndModal(wxID_OK);
    });
    SystemMessageBox(nullptr, "Please enter a valid number", c.caption, c.type);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(bitmaps, c.icon ? 1 : 0);
    if (c.icon) {
      EXPECT_GT(iconPixels, 100) << "the icon is not drawn in its colour";
    }
  }
}

// The standard box breaks a long message once, at spaces, into lines of at
// most 60 characters, as the desktop's own boxes do; line breaks of the
// message are kept.
TEST_F(MessageBoxTest, StandardBoxBreaksLongLinesOnceAtSixtyCharacters) {
  for (const std::string& text : velmarod::test::LongMessages()) {
    SCOPED_TRACE(text);
    const std::vector<std::string> lines = velmarod::test::LinesShownByStandardBox(nullptr, text);
    ASSERT_FALSE(lines.empty());
    std::string shown;
    for (const std::string& line : lines) shown += "[" + line + "]\n";
    EXPECT_EQ(velmarod::test::SingleBreakBetween(lines, text, 60, 60), 60) << shown;
  }
}
