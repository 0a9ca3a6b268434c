#include "ui/advanced/DlgAdvancedOptions.h"

#include <algorithm>

#include <wx/button.h>

#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/common/Controls.h"
#include "ui/common/DialogHelpers.h"

namespace velmarod {

namespace {

constexpr int kMbOk = 0x0;
constexpr int kMbIconStop = 0x10;

constexpr const char* kTreeTexts[kAdvancedPageCount] = {"General", "Input",       "Output",   "WAV",  "MP3",
                                                        "EXT",     "Directories", "Suffixes", "About"};
constexpr int kTreeParents[kAdvancedPageCount] = {-1, -1, -1, 2, 2, 2, -1, -1, -1};
constexpr int kOutputPage = 2;

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

}  // namespace

const char* AdvancedPageTreeText(int index) {
  return index >= 0 && index < kAdvancedPageCount ? kTreeTexts[index] : "";
}

int AdvancedPageTreeParent(int index) { return index >= 0 && index < kAdvancedPageCount ? kTreeParents[index] : -1; }

CDlgAdvancedOptions::CDlgAdvancedOptions(wxWindow* owner, PageMaker makePage)
    // A caption and no close box: only OK leaves the dialog.
    : wxDialog(owner, wxID_ANY, Tr("Advanced Options"), wxDefaultPosition, wxDefaultSize, wxCAPTION),
      makePage_(std::move(makePage)) {
  if (!makePage_) {
    makePage_ = [](int index, CAdvancedOptionsHost* host) { return CreateAdvancedOptionsPage(index, host); };
  }
  CreateControls();
  OnInitDialog();
}

CDlgAdvancedOptions::~CDlgAdvancedOptions() {
  // The tree and the pages go with the window; a selection change the tree
  // may still report while it is taken down must not reach pages already gone.
  ignoreSelection_ = true;
  pages_.clear();
}

void CDlgAdvancedOptions::CreateControls() {
  SetClientSize(ConvertDialogToPixels(wxSize(454, 195)));
  const wxRect treeRect(ConvertDialogToPixels(wxPoint(7, 7)), ConvertDialogToPixels(wxSize(74, 181)));
  tree_ = new CTreeCtrl2(this, kIdAdvancedTree, treeRect.GetPosition(), treeRect.GetSize(),
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
  const wxSize buttonSize = ConvertDialogToPixels(wxSize(50, 14));
  ok_ = new CButton2(this, wxID_OK, Tr("O&K"), ConvertDialogToPixels(wxPoint(397, 7)), buttonSize);
  help_ = new wxButton(this, wxID_HELP, "&Help", ConvertDialogToPixels(wxPoint(397, 24)), buttonSize);

  tree_->Bind(wxEVT_TREE_SEL_CHANGED, &CDlgAdvancedOptions::OnTreeSelChanged, this);
  tree_->Bind(wxEVT_KEY_DOWN, &CDlgAdvancedOptions::OnTreeKeyDown, this);
  ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  help_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelp(); });
  Bind(EVT_ARROW_FOCUS_MOVE, &CDlgAdvancedOptions::OnArrowFocusMove, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgAdvancedOptions::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgAdvancedOptions::OnClose, this);
  // A page's buttons never reach here (the page base takes them); a button
  // command that does is not the container's.
  Bind(wxEVT_BUTTON, [](wxCommandEvent&) {});
}

bool CDlgAdvancedOptions::OnInitDialog() {
  BuildOptionsTree();
  for (int index = 0; index < kAdvancedPageCount; ++index) {
    CDlgAdvancedOptionsChild* page = makePage_(index, this);
    pages_.push_back(page);
    page->Create();
  }
  FitToPages();
  for (CDlgAdvancedOptionsChild* page : pages_) {
    page->Hide();
  }
  visiblePage_ = 0;
  pages_[0]->Show();
  help_->SetLabel(Tr("&Help"));
  // The tree is the menu: it has the keyboard when the dialog opens. The
  // help follows the dialog to the topic of the page it shows, as it follows
  // every other window; the keyboard, which the page's help handler gives to
  // the page, goes back to the tree.
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
    event.Skip();
    CallAfter([this] {
      if (gSettings.showAutoHelp != 0) pages_[static_cast<size_t>(visiblePage_)]->OnHelp();
      tree_->SetFocus();
    });
  });
  if (gSettings.displayGraphics == 0) {
    CallAfter([this] {
      ShowOneTimeMessage(
          static_cast<wxWindow*>(this),
          Translate("Note for screen reader users: the Advanced Options screen consists of three panels. The left "
                    "panel works as a menu. Move the selection using the up and down arrow keys and the center panel "
                    "will change accordingly displaying the corresponding options. The right panel contains the OK "
                    "and Help buttons. To jump from one panel to another use the left and right arrow keys. To jump "
                    "from one option to another inside the center panel, use the TAB key, as you normally do with "
                    "the regular options."),
          Translate("Note"), kSettingsSection, "Info Advanced Options", 360, 200);
    });
  }
  CentreOnParent();
  KeepOnScreen(this);
  return true;
}

void CDlgAdvancedOptions::FitToPages() {
  // GTK's controls are larger than the dialog units promise: the dialog grows
  // until the largest page fits between the tree and the buttons.
  wxSize needed(0, 0);
  for (const CDlgAdvancedOptionsChild* page : pages_) {
    needed.IncTo(page->PageMinSize());
  }
  const wxRect area = PageArea();
  const int extraWidth = std::max(0, needed.x - area.width);
  const int extraHeight = std::max(0, needed.y - area.height);
  if (extraWidth > 0 || extraHeight > 0) {
    Stretch(extraWidth, extraHeight);
  }
  // Never larger than the screen: OK is the only way out. The gap for the
  // pages gives up what the screen lacks, down to a small part of a page, and
  // the pages scroll.
  const wxSize room = ClientRoomOnScreen(this);
  const wxSize client = GetClientSize();
  const wxRect gap = PageArea();
  const wxSize smallest = SmallestPageGap();
  const int cutWidth = std::clamp(client.x - room.x, 0, gap.width - smallest.x);
  const int cutHeight = std::clamp(client.y - room.y, 0, gap.height - smallest.y);
  if (cutWidth > 0 || cutHeight > 0) {
    Stretch(-cutWidth, -cutHeight);
  }
  for (CDlgAdvancedOptionsChild* page : pages_) {
    // Every page sits in the gap, also when the pages keep their own OK
    // buttons (text-only mode), so none covers the tree.
    page->PlacePage();
  }
}

void CDlgAdvancedOptions::Stretch(int width, int height) {
  tree_->SetSize(tree_->GetSize() + wxSize(0, height));
  ok_->Move(ok_->GetPosition() + wxPoint(width, 0));
  help_->Move(help_->GetPosition() + wxPoint(width, 0));
  SetClientSize(GetClientSize() + wxSize(width, height));
}

wxSize CDlgAdvancedOptions::SmallestPageGap() const {
  const wxRect gap = PageArea();
  return wxSize(std::min(gap.width, FromDIP(120)), std::min(gap.height, FromDIP(80)));
}

wxRect CDlgAdvancedOptions::PageArea() const {
  const wxRect tree = tree_->GetRect();
  const wxRect ok = ok_->GetRect();
  const int left = tree.GetRight() + 1 + 5;
  const int right = ok.GetLeft() - 5;
  return wxRect(left, tree.GetTop(), std::max(0, right - left), tree.GetHeight());
}

void CDlgAdvancedOptions::PostHostCommand(int id) {
  CallAfter([this, id] {
    if (id == wxID_OK) {
      OnOK();
    }
    // Cancel leaves the container open: only OK closes it.
  });
}

void CDlgAdvancedOptions::BuildOptionsTree() {
  if (inSelectionChange_) {
    // The tree's own selection handler is still using the item it was given.
    rebuildPending_ = true;
    return;
  }
  ignoreSelection_ = true;
  tree_->DeleteAllItems();
  const wxTreeItemId root = tree_->AddRoot("");
  for (int index = 0; index < kAdvancedPageCount; ++index) {
    const int parent = kTreeParents[index];
    items_[static_cast<size_t>(index)] =
        tree_->AppendItem(parent < 0 ? root : items_[static_cast<size_t>(parent)], Tr(kTreeTexts[index]));
  }
  tree_->Expand(items_[kOutputPage]);
  if (!pages_.empty()) {
    // After a rebuild the entry of the page on show stays selected.
    tree_->SelectItem(items_[static_cast<size_t>(visiblePage_)]);
  }
  ignoreSelection_ = false;
}

void CDlgAdvancedOptions::SaveAndRefreshAllPages() {
  for (CDlgAdvancedOptionsChild* page : pages_) {
    page->SavePage();
    page->RefreshPage();
  }
}

void CDlgAdvancedOptions::OnTreeSelChanged(wxTreeEvent& event) {
  if (ignoreSelection_ || pages_.empty()) {
    return;
  }
  const wxTreeItemId item = event.GetItem();
  inSelectionChange_ = true;
  SaveAndRefreshAllPages();
  for (int index = 0; index < kAdvancedPageCount; ++index) {
    if (item.IsOk() && item == items_[static_cast<size_t>(index)]) {
      ShowPage(index);
      if (gSettings.showAutoHelp != 0) {
        // The help follows the page; the keyboard stays in the tree the
        // user is walking through.
        CDlgAdvancedOptionsChild* page = pages_[static_cast<size_t>(index)];
        CallAfter([this, page] {
          page->OnHelp();
          tree_->SetFocus();
          // The page's help passes the focus through the page, whose view
          // follows it to a field that may lie far down on a page cut short
          // by a small screen: the page opens at its start.
          page->Scroll(0, 0);
        });
      }
      break;
    }
  }
  inSelectionChange_ = false;
  if (rebuildPending_) {
    rebuildPending_ = false;
    CallAfter([this] { BuildOptionsTree(); });
  }
}

void CDlgAdvancedOptions::ShowPage(int index) {
  for (CDlgAdvancedOptionsChild* page : pages_) {
    page->Hide();
  }
  pages_[static_cast<size_t>(index)]->Show();
  visiblePage_ = index;
}

void CDlgAdvancedOptions::OnOK() {
  if (resetRequested != 0) {
    // The opener reads resetRequested and ends the program; nothing is saved.
    EndModal(wxID_OK);
    return;
  }
  for (CDlgAdvancedOptionsChild* page : pages_) {
    page->SavePage();
  }
  const int failed = FirstFailingAdvancedCheck();
  if (failed != 0) {
    SystemMessageBox(static_cast<wxWindow*>(this), AdvancedCheckText(failed), Translate("Please Read"),
                     kMbOk | kMbIconStop);
    return;
  }
  EndModal(wxID_OK);
}

void CDlgAdvancedOptions::OnHelp() {
  if (pages_.empty()) {
    return;
  }
  CDlgAdvancedOptionsChild* page = pages_[static_cast<size_t>(visiblePage_)];
  CallAfter([page] { page->OnHelpAsked(); });
}

void CDlgAdvancedOptions::OnFocusRequest(int request) {
  switch (request) {
    case 1:
      if (!pages_.empty()) {
        pages_[static_cast<size_t>(visiblePage_)]->SetFocus();
      }
      break;
    case 2: tree_->SetFocus(); break;
    case 3: ok_->SetFocus(); break;
    default: break;
  }
}

wxButton* CDlgAdvancedOptions::OkButton() const { return ok_; }

void CDlgAdvancedOptions::OnArrowFocusMove(wxCommandEvent& event) { OnFocusRequest(event.GetInt()); }

void CDlgAdvancedOptions::OnCharHook(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    // There is no Cancel: Escape leaves the window as its close box does,
    // through OK, its checks included.
    case WXK_ESCAPE:
      if (event.GetModifiers() == wxMOD_NONE) OnOK();
      return;
    case WXK_F1: OnHelp(); return;
    default: event.Skip(); return;
  }
}

void CDlgAdvancedOptions::OnTreeKeyDown(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
    OnOK();
    return;
  }
  event.Skip();
}

void CDlgAdvancedOptions::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) {
    // Only OK closes the dialog. The window asks for no close box, but a
    // window manager may draw one all the same: there it is OK, checks
    // included, rather than a box that does nothing.
    event.Veto();
    OnOK();
    return;
  }
  event.Skip();
}

}  // namespace velmarod
