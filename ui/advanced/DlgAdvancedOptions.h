#pragma once
// The Advanced Options: the program's own modal dialog with a tree on the
// left that works as a menu, the page of the selected item in the middle and
// OK and Help on the right. It holds the nine pages for its whole life, saves
// every page at each change of page and at OK, and only OK closes it: after
// the checks of the folders and suffixes, or at once when the General page
// has asked for the reset of all settings (the opener then reads
// resetRequested and ends the program).
#include <array>
#include <functional>
#include <vector>

#include <wx/dialog.h>
#include <wx/treectrl.h>

#include "ui/advanced/AdvPage.h"

class wxButton;

namespace velmarod {

class CTreeCtrl2;
class CButton2;

// The tree's control id.
inline constexpr int kIdAdvancedTree = 1001;

class CDlgAdvancedOptions : public wxDialog, public CAdvancedOptionsHost {
 public:
  // Makes page `index` (0 to 8) of the container; the program uses
  // CreateAdvancedOptionsPage. Tests hand in pages of their own.
  using PageMaker = std::function<CDlgAdvancedOptionsChild*(int index, CAdvancedOptionsHost* host)>;

  explicit CDlgAdvancedOptions(wxWindow* owner, PageMaker makePage = {});
  ~CDlgAdvancedOptions() override;

  // Builds the tree, creates the nine pages and shows the General page.
  bool OnInitDialog();

  // CAdvancedOptionsHost
  wxWindow* HostWindow() override { return this; }
  wxRect PageArea() const override;
  void PostHostCommand(int id) override;
  void BuildOptionsTree() override;

  // OK: the reset hand-over, or save every page and run the checks.
  void OnOK();
  // Help and F1: the visible page's help.
  void OnHelp();
  // Focus moves between the panels: 1 the visible page, 2 the tree, 3 OK.
  void OnFocusRequest(int request);

  int VisiblePageIndex() const { return visiblePage_; }
  CDlgAdvancedOptionsChild* Page(int index) const { return pages_.at(static_cast<size_t>(index)); }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  CTreeCtrl2* Tree() const { return tree_; }
  wxTreeItemId TreeItem(int index) const { return items_.at(static_cast<size_t>(index)); }
  wxButton* OkButton() const;

 private:
  void CreateControls();
  void OnTreeSelChanged(wxTreeEvent& event);
  void ShowPage(int index);
  void SaveAndRefreshAllPages();
  void OnArrowFocusMove(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnTreeKeyDown(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  void FitToPages();
  // Widens (or narrows, given less than 0) the gap for the pages and makes
  // the tree and the gap taller (or lower) by the pixels given.
  void Stretch(int width, int height);
  // The smallest part of a page the gap for the pages keeps.
  wxSize SmallestPageGap() const;

  PageMaker makePage_;
  std::vector<CDlgAdvancedOptionsChild*> pages_;
  int visiblePage_ = 0;
  std::array<wxTreeItemId, 9> items_{};
  CTreeCtrl2* tree_ = nullptr;
  CButton2* ok_ = nullptr;
  wxButton* help_ = nullptr;
  // Inside the tree's selection handler; a tree rebuild asked for then waits
  // until the handler has returned.
  bool inSelectionChange_ = false;
  bool rebuildPending_ = false;
  // While the tree is being rebuilt or reselected by the program itself.
  bool ignoreSelection_ = false;
};

// The number of Advanced Options pages and their tree entries, in page order:
// "General", "Input", "Output", "WAV", "MP3", "EXT", "Directories",
// "Suffixes", "About" ("WAV", "MP3" and "EXT" sit under "Output").
inline constexpr int kAdvancedPageCount = 9;
const char* AdvancedPageTreeText(int index);
// The index of the page a tree entry sits under, or -1 for the tree's top level.
int AdvancedPageTreeParent(int index);

// Makes the page of the entry `index` in the host. Every page class is
// registered here, in one place (ui/AdvPages.cpp); an entry without its page
// yet gets a page that says so.
CDlgAdvancedOptionsChild* CreateAdvancedOptionsPage(int index, CAdvancedOptionsHost* host);

}  // namespace velmarod
