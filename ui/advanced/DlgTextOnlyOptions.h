#pragma once
// The Advanced Options in text-only mode (the mode for screen-reader users):
// a launcher with one button per page, each opening a modal window that holds
// that page alone. A page's OK saves it, runs the checks the tree container's
// OK runs and closes its window; Escape closes it without saving. A reset of
// all settings asked for on the General page travels from the page's window
// to the launcher and on to its opener.
#include <string>

#include <wx/dialog.h>

#include "ui/advanced/AdvPage.h"

class wxButton;

namespace velmarod {

// The launcher's page buttons, in page order (General, Input, Output, Out -
// WAV, Out - MP3, Out - EXT, Directories, Suffixes, About).
inline constexpr int kTextOnlyPageButtonIds[9] = {1181, 1182, 1183, 1187, 1188, 1189, 1184, 1185, 1186};
// The button caption and the page window's title of page `index`.
const char* TextOnlyPageButtonCaption(int index);
const char* TextOnlyPageTitle(int index);
// The message of a page's OK refused by the folder and suffix check `check`
// (AdvancedCheckText) on page `index`; when the value to change is on
// another page, it ends by naming that page and field.
std::string RefusedPageOkText(int check, int pageIndex);

class CDlgVdAdvancedOptions : public wxDialog {
 public:
  explicit CDlgVdAdvancedOptions(wxWindow* parent);

  // Opens page `index` (0 to 8) in its own window and waits for it to close.
  void OpenPage(int index);
  // A page's window passed on a reset request: the launcher closes with OK.
  void OnOK();

  wxButton* PageButton(int index) const { return buttons_[index]; }
  // Set when a page asked for the reset of all settings; the opener reads it
  // after the launcher has closed.
  int resetRequested = 0;

 private:
  void OnCharHook(wxKeyEvent& event);
  wxButton* buttons_[9] = {};
};

class CDlgVdAdvancedOptions2 : public wxDialog, public CAdvancedOptionsHost {
 public:
  CDlgVdAdvancedOptions2(CDlgVdAdvancedOptions* launcher, int pageIndex);
  ~CDlgVdAdvancedOptions2() override;

  // Makes the page, titles the window after it and fits the window to it.
  bool OnInitDialog();

  // CAdvancedOptionsHost
  wxWindow* HostWindow() override { return this; }
  wxRect PageArea() const override;
  // Cancel from the page (its OK, or the end of Auto detect) saves the page
  // and closes when the checks pass; OK closes only with a reset request.
  void PostHostCommand(int id) override;

  // The page's OK: save, check, close.
  void OnPageOK();
  // The host's OK: with a reset request, close and pass it on to the launcher.
  void OnOK();

  CDlgAdvancedOptionsChild* Page() const { return page_; }
  int PageIndex() const { return pageIndex_; }

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);

  CDlgVdAdvancedOptions* launcher_;
  int pageIndex_;
  CDlgAdvancedOptionsChild* page_ = nullptr;
};

}  // namespace velmarod
