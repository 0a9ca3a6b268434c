#pragma once
// The base of every Advanced Options page, and what a page needs of the
// window that holds it (the tree-and-pages container, or the text-only host
// that shows one page alone).
//
// A page is a panel made once by its host and kept for the host's whole life:
// the host constructs it, calls Create() once (which runs the page's
// OnInitDialog and wires its arrow keys), and from then on only shows, hides,
// saves and refreshes it. Pages read and write their controls themselves and
// keep no data of their own: their controls show the settings globals and
// SavePage writes them back.
//
// A page binds the handlers of its buttons on the buttons themselves: the
// base takes every button command that reaches the panel (OK, Cancel, Help,
// and anything else) so that none travels on to the host, whose OK and Help
// share their ids with the page's.
#include <string>

#include <wx/scrolwin.h>

class wxButton;
class wxKeyEvent;

namespace velmarod {

class CDlgAdvancedOptionsChild;

// The window a page lives in.
class CAdvancedOptionsHost {
 public:
  virtual ~CAdvancedOptionsHost() = default;

  // The host's window: the pages' parent and the owner of their message boxes.
  virtual wxWindow* HostWindow() = 0;
  // Where a page goes in the host, in the host's client coordinates.
  virtual wxRect PageArea() const = 0;
  // Posts the host its own OK (wxID_OK) or Cancel (wxID_CANCEL) command, to be
  // handled after the page's handler has returned.
  virtual void PostHostCommand(int id) = 0;
  // Empties and refills the host's list of pages (the container's tree), for a
  // page whose save changes what that list shows. A host without such a list
  // does nothing. It never runs inside the handler of the list's own
  // selection change: there it is done once that handler has returned.
  virtual void BuildOptionsTree() {}

  // 1 once the user has confirmed the reset of all settings (the General
  // page's Reset Defaults); the host's OK then closes without saving and hands
  // the request to its opener.
  int resetRequested = 0;
};

// Sent to the host (a wxCommandEvent with the int 1, 2 or 3) to move the focus
// between its panels: 1 the visible page, 2 the tree, 3 the OK button. The
// same event type the container's tree and OK button send.
// (EVT_ARROW_FOCUS_MOVE, declared in ui/Controls.h.)

// A page scrolls when its host has less room for it than its controls need
// (a small or high-density screen).
class CDlgAdvancedOptionsChild : public wxScrolledWindow {
 public:
  // The page's panel inside the host's window; it has no controls until Create().
  explicit CDlgAdvancedOptionsChild(CAdvancedOptionsHost* host);
  ~CDlgAdvancedOptionsChild() override;

  // Runs OnInitDialog and then lets every control the page made turn the left
  // and right arrow keys into focus moves. Hosts call it once, right after
  // constructing the page.
  bool Create();

  // Fills the page: the base places it in graphical mode ("Display Graphics"
  // set). Every page's override calls the base first, then makes and fills its
  // controls, and has no OK button of its own in graphical mode (MakeOkButton
  // does that for it).
  virtual bool OnInitDialog();
  // Moves and sizes the page to the host's page area. Graphical mode only; the
  // container also uses it in text-only mode to keep the page off its tree.
  virtual void PlacePage();
  // Writes the page's controls to the settings globals; the base writes every
  // setting to the store (SaveGlobalSettings). Overrides end by calling it.
  virtual void SavePage();
  // Copies into the settings globals only the controls the folder and suffix
  // checks read, writing nothing to the store, so that the checks can run
  // before anything is saved. The base has none of them.
  virtual void StoreCheckedValues() {}
  // Reloads the page's controls from the settings. The base does nothing.
  virtual void RefreshPage();
  // Graphical mode only: the release of the left arrow asks the host for the
  // focus on its tree, of the right arrow for its OK button. True when the key
  // was turned into such a request and must go no further. In a text field
  // the arrows move the caret first; they leave the field only when pressed
  // with the caret already at that end.
  virtual bool HandleArrowKey(const wxKeyEvent& event);

  // The page's help topic file, such as "advancedopt.htm"; "" for none.
  virtual std::string HelpTopic() const { return ""; }
  // The help shown by itself (auto help): opens the page's topic and gives
  // the focus back to the page.
  virtual void OnHelp();
  // The help asked for (the host's Help button, F1, the page's own Help in
  // text-only mode): opens the page's topic, which takes the keyboard until
  // it closes; the focus stays on the control that had it.
  virtual void OnHelpAsked();
  // The page's own OK: nothing in graphical mode; in text-only mode it ends
  // the page by posting Cancel to its host, which closes the host.
  virtual void OnOK();

  // The smallest size the page's controls need, in pixels, whatever part of
  // them the page shows now.
  virtual wxSize PageMinSize() const;
  // Shows the page in the rectangle given (its parent's client coordinates);
  // a rectangle smaller than the page needs makes it scroll.
  void ShowPageIn(const wxRect& rect);

  CAdvancedOptionsHost* Host() const { return host_; }
  // True in graphical mode ("Display Graphics" non-zero).
  static bool IsGraphicalMode();

 protected:
  // A rectangle in dialog units of this page, in pixels.
  wxRect DluRect(int x, int y, int width, int height) const;
  // Makes the page's OK button (id wxID_OK, caption "OK") at a place given in
  // dialog units; in graphical mode, where the host's OK serves, there is
  // none (nullptr).
  wxButton* MakeOkButton(int x, int y);
  // The page's message boxes are owned by the host's window.
  wxWindow* BoxOwner() const;

 private:
  void WireArrowKeys(wxWindow* window);
  void OnChildKeyDown(wxKeyEvent& event);
  void OnChildKeyUp(wxKeyEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);

  CAdvancedOptionsHost* host_;
  // Whether the last arrow key went down with the caret of a text field
  // already at that end: only then does its release leave the field.
  bool caretAtEdge_ = true;
};

}  // namespace velmarod
