#include "ui/presets/DlgPreview.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/HelpWindow.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/AskedHelp.h"
#include "ui/common/MessageBox.h"
#include "ui/common/ShownNames.h"

namespace velmarod {

namespace {

// Whether the key is the Alt letter of a caption (the letter after its
// single '&'), in either case.
bool IsMnemonicOf(const wxString& caption, int key) {
  for (size_t i = 0; i + 1 < caption.length(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return key > 0 && key < 0x110000 && wxToupper(caption[i + 1]) == wxToupper(static_cast<wxUniChar>(key));
  }
  return false;
}

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

// A template rectangle grown to at least the control's natural size, so that
// no text is cut by a font larger than the one the template was drawn for.
wxRect AtLeastBest(wxWindow* control, wxRect r) {
  const wxSize best = control->GetBestSize();
  r.width = std::max(r.width, best.x);
  r.height = std::max(r.height, best.y);
  return r;
}

constexpr long kPopupStyle = wxCAPTION;  // a caption, no close box, no system menu

bool IsInside(wxWindow* window, wxWindow* ancestor) {
  for (; window != nullptr; window = window->GetParent()) {
    if (window == ancestor) return true;
  }
  return false;
}

}  // namespace

// ---- CDlgPreviewInfo ------------------------------------------------------------------------

CDlgPreviewInfo::CDlgPreviewInfo(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Please wait", wxDefaultPosition, wxDefaultSize, kPopupStyle) {
  const wxRect r = DialogUnitsRect(this, 7, 7, 127, 14);
  // Wide enough for the longest line it shows in any language the font can
  // measure now: the step line with two-digit numbers.
  line_ = new wxStaticText(this, kIdPreviewInfoLine, "", r.GetPosition(), r.GetSize(),
                           wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  const wxSize longest = line_->GetTextExtent(wxString::FromUTF8(PreviewStepText(8, 10)));
  const wxSize lineSize(std::max(r.width, longest.x + r.x), std::max(r.height, longest.y));
  line_->SetSize(lineSize);
  const wxRect frame = DialogUnitsRect(this, 0, 0, 141, 28);
  SetClientSize(std::max(frame.width, lineSize.x + 2 * r.x), std::max(frame.height, lineSize.y + 2 * r.y));
  KeepOnlyControlInMargins(this, line_, r.x, r.y);
  SetEscapeId(wxID_NONE);
  SetAffirmativeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, &CDlgPreviewInfo::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgPreviewInfo::OnClose, this);
  if (parent != nullptr) {
    CentreOnParent();
  } else {
    CentreOnScreen();
  }
}

void CDlgPreviewInfo::SetLine(const std::string& text) {
  line_->SetLabel(wxString::FromUTF8(text));
  line_->Update();
}

std::string CDlgPreviewInfo::Line() const { return line_->GetLabel().utf8_string(); }

void CDlgPreviewInfo::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    return;  // neither Enter nor Escape closes it
  }
  event.Skip();
}

void CDlgPreviewInfo::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    return;
  }
  Destroy();
}

// ---- CDlgPreviewing -------------------------------------------------------------------------

CDlgPreviewing::CDlgPreviewing(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Previewing", wxDefaultPosition, wxDefaultSize, kPopupStyle) {
  // Its texts are the same in every language.
  const wxRect textRect = DialogUnitsRect(this, 7, 7, 72, 17);
  text_ = new wxStaticText(this, kIdPreviewingText, "Previewing, click OK or press ENTER to stop.",
                           textRect.GetPosition(), textRect.GetSize());
  text_->Wrap(textRect.width);
  ok_ = new wxButton(this, wxID_OK, "OK");
  ok_->SetDefault();
  const wxSize textSize = text_->GetBestSize();
  const wxRect okRect = AtLeastBest(ok_, DialogUnitsRect(this, 18, 28, 50, 14));
  const int okTop = std::max(okRect.y, textRect.y + textSize.y + textRect.y / 2);
  const wxRect frame = DialogUnitsRect(this, 0, 0, 86, 49);
  const int width = std::max({frame.width, textRect.x * 2 + textSize.x, okRect.width + textRect.x * 2});
  ok_->SetSize((width - okRect.width) / 2, okTop, okRect.width, okRect.height);
  SetClientSize(width, std::max(frame.height, okTop + okRect.height + textRect.y));
  // Its only button is OK: Enter and Escape are taken below, wherever the
  // focus is, so the sound can always be stopped from the keyboard.
  SetAffirmativeId(wxID_OK);
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, &CDlgPreviewing::OnCharHook, this);
  Bind(wxEVT_INIT_DIALOG, &CDlgPreviewing::OnInitDialog, this);
  Bind(wxEVT_BUTTON, &CDlgPreviewing::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CDlgPreviewing::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgPreviewing::OnClose, this);
  if (parent != nullptr) {
    CentreOnParent();
  }
}

CDlgPreviewing::~CDlgPreviewing() {
  // The sound never outlives its window.
  if (playing_) {
    StopLoopingSound();
  }
}

std::string CDlgPreviewing::ShownText() const { return text_->GetLabel().utf8_string(); }

void CDlgPreviewing::PressOk() {
  wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
  click.SetEventObject(ok_);
  ok_->GetEventHandler()->ProcessEvent(click);
}

void CDlgPreviewing::OnInitDialog(wxInitDialogEvent& event) {
  event.Skip();
  std::string error;
  playing_ = StartLoopingSound(wavPath, error);
  if (!playing_) {
    // The player has logged the reason; the user is told here, and OK
    // closes the window as always.
    ShowFailure(PreviewCannotPlayText(error));
  }
  ok_->SetFocus();
}

void CDlgPreviewing::ShowFailure(const std::string& text) {
  const wxRect margin = DialogUnitsRect(this, 7, 7, 200, 0);
  text_->SetLabel(wxString::FromUTF8(text));
  text_->Wrap(margin.width);
  const wxSize textSize = text_->GetBestSize();
  text_->SetSize(margin.x, margin.y, textSize.x, textSize.y);
  const wxSize okSize = ok_->GetSize();
  const int width = std::max(GetClientSize().x, textSize.x + margin.x * 2);
  const int okTop = margin.y * 2 + textSize.y;
  ok_->SetSize((width - okSize.x) / 2, okTop, okSize.x, okSize.y);
  SetClientSize(width, okTop + okSize.y + margin.y);
  if (GetParent() != nullptr) {
    CentreOnParent();
  }
}

void CDlgPreviewing::EndPlaying(int result) {
  if (playing_) {
    StopLoopingSound();
    playing_ = false;
  }
  if (IsModal()) {
    EndModal(result);
  } else {
    Hide();
  }
}

void CDlgPreviewing::OnOk(wxCommandEvent&) { EndPlaying(wxID_OK); }

void CDlgPreviewing::OnCancel(wxCommandEvent&) { EndPlaying(wxID_CANCEL); }

void CDlgPreviewing::OnClose(wxCloseEvent&) { EndPlaying(wxID_CANCEL); }

void CDlgPreviewing::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (event.GetModifiers() == wxMOD_NONE && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER)) {
    EndPlaying(wxID_OK);
    return;
  }
  if (event.GetModifiers() == wxMOD_NONE && key == WXK_ESCAPE) {
    EndPlaying(wxID_CANCEL);
    return;
  }
  event.Skip();
}

// ---- CDlgPreview ----------------------------------------------------------------------------

CDlgPreview::CDlgPreview(wxWindow* parent, const std::string& fileList)
    : wxDialog(parent, wxID_ANY, "Preview", wxDefaultPosition, wxDefaultSize, kPopupStyle), fileList_(fileList) {
  CreateControls();
  LayOut();
  SetAffirmativeId(wxID_NONE);  // Play does not close the dialog
  SetEscapeId(wxID_CANCEL);
  Bind(wxEVT_INIT_DIALOG, &CDlgPreview::OnInitDialog, this);
  Bind(wxEVT_BUTTON, &CDlgPreview::OnButton, this);
  Bind(wxEVT_SPIN, &CDlgPreview::OnSpin, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgPreview::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgPreview::OnClose, this);
  start_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    OnKillFocusStart();
  });
  length_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    OnKillFocusLength();
  });
  if (parent != nullptr) {
    CentreOnParent();
  } else {
    CentreOnScreen();
  }
}

CDlgPreview::~CDlgPreview() {
  if (info_) {
    info_->Destroy();
  }
}

void CDlgPreview::CreateControls() {
  // The controls are placed by hand on a panel that scrolls where the
  // screen is too small for the whole window.
  placed_ = MakePlacedArea(this);
  wxWindow* panel = placed_.panel;
  fileLabel_ = new wxStaticText(panel, kIdPreviewFileLabel, "File List");
  list_ = new wxListCtrl(panel, kIdPreviewFileList, wxDefaultPosition, wxDefaultSize,
                         wxLC_REPORT | wxLC_NO_HEADER | wxBORDER_SUNKEN);
  startLabel_ = new wxStaticText(panel, kIdPreviewStartLabel, "&Start (s):");
  start_ = new wxTextCtrl(panel, kIdPreviewStart, "");
  startSpin_ = new wxSpinButton(panel, kIdPreviewStartSpin, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
  lengthLabel_ = new wxStaticText(panel, kIdPreviewLengthLabel, "&Length:");
  length_ = new wxTextCtrl(panel, kIdPreviewLength, "");
  lengthSpin_ = new wxSpinButton(panel, kIdPreviewLengthSpin, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
  play_ = new wxButton(panel, wxID_OK, "&Play");
  quit_ = new wxButton(panel, wxID_CANCEL, "&Quit");
  help_ = new wxButton(panel, wxID_HELP, "&Help");
  play_->SetDefault();
}

// The template's places, each control grown to its natural size where the
// font needs more room, the controls after it moved along.
void CDlgPreview::LayOut() {
  const wxRect du = DialogUnitsRect(this, 0, 0, 4, 8);  // 4 x 8 units: one character
  const auto dux = [&](int units) { return units * du.width / 4; };

  const wxRect labelRect = AtLeastBest(fileLabel_, DialogUnitsRect(this, 7, 8, 75, 8));
  fileLabel_->SetSize(labelRect);
  const wxRect listRect = DialogUnitsRect(this, 7, std::max(20, 0), 241, 50);
  list_->SetSize(listRect.x, std::max(listRect.y, labelRect.GetBottom() + dux(2)), listRect.width, listRect.height);

  // The Start and Length row under the list.
  const int rowTop = std::max(DialogUnitsRect(this, 0, 76, 0, 0).y, list_->GetRect().GetBottom() + dux(6));
  const wxRect edit = DialogUnitsRect(this, 0, 0, 24, 14);
  const int editWidth = std::max(edit.width, start_->GetTextExtent("00000").x + dux(6));
  const int editHeight = std::max(edit.height, start_->GetBestSize().y);
  const wxSize spin = startSpin_->GetBestSize();
  const int spinWidth = std::max(dux(10), spin.x);
  const int spinHeight = std::max(editHeight, spin.y);
  const int rowHeight = std::max(editHeight, spinHeight);
  auto placeLabel = [&](wxStaticText* label, int rightEdge) {
    const wxSize best = label->GetBestSize();
    label->SetSize(rightEdge - best.x, rowTop + (rowHeight - best.y) / 2, best.x, best.y);
  };
  auto placeEditAndSpin = [&](wxTextCtrl* e, wxSpinButton* s, int x) {
    e->SetSize(x, rowTop + (rowHeight - editHeight) / 2, editWidth, editHeight);
    s->SetSize(x + editWidth, rowTop + (rowHeight - spinHeight) / 2, spinWidth, spinHeight);
    return x + editWidth + spinWidth;
  };
  const int startEditX = std::max(dux(80), dux(7) + startLabel_->GetBestSize().x + dux(2));
  placeLabel(startLabel_, startEditX - dux(2));
  const int startRight = placeEditAndSpin(start_, startSpin_, startEditX);
  const int lengthLabelX = std::max(dux(144), startRight + dux(12));
  const int lengthEditX = std::max(dux(173), lengthLabelX + lengthLabel_->GetBestSize().x + dux(3));
  placeLabel(lengthLabel_, lengthEditX - dux(3));
  const int rowRight = placeEditAndSpin(length_, lengthSpin_, lengthEditX);

  // The buttons in their column right of the list.
  const int listRight = std::max(list_->GetRect().GetRight(), rowRight);
  int buttonTop = DialogUnitsRect(this, 0, 7, 0, 0).y;
  const int buttonX = std::max(DialogUnitsRect(this, 259, 0, 0, 0).x, listRight + dux(11));
  int buttonWidth = DialogUnitsRect(this, 0, 0, 50, 14).width;
  for (wxButton* b : {play_, quit_, help_}) buttonWidth = std::max(buttonWidth, b->GetBestSize().x);
  for (wxButton* b : {play_, quit_, help_}) {
    const wxRect r = AtLeastBest(b, DialogUnitsRect(this, 0, 0, 50, 14));
    b->SetSize(buttonX, buttonTop, buttonWidth, r.height);
    buttonTop += r.height + dux(3);
  }
  if (emptyNote_ != nullptr) {
    // In the list's place, its lines as wide as the list.
    const wxRect place = list_->GetRect();
    emptyNote_->SetLabel(emptyNote_->GetLabel());  // unwrapped again before wrapping anew
    emptyNote_->Wrap(place.width);
    emptyNote_->SetSize(place.x, place.y, place.width, std::max(place.height, emptyNote_->GetBestSize().y));
  }
  const wxRect frame = DialogUnitsRect(this, 0, 0, 316, 97);
  FitPlacedArea(this, placed_,
                wxSize(std::max(frame.width, buttonX + buttonWidth + dux(7)),
                       std::max({frame.height, rowTop + rowHeight + dux(7), buttonTop + dux(4)})));
}

void CDlgPreview::OnInitDialog(wxInitDialogEvent& event) {
  event.Skip();
  SetTitle(Tr("Preview"));
  play_->SetLabel(Tr("&Play"));
  quit_->SetLabel(Tr("&Quit"));
  help_->SetLabel(Tr("&Help"));
  startLabel_->SetLabel(Tr("&Start (s):"));
  lengthLabel_->SetLabel(Tr("&Length:"));
  fileLabel_->SetLabel(Tr("&File List:"));
  LayOut();  // translated captions can be longer

  if (gSettings.showAutoHelp != 0) {
    HtmlHelp("::/html/us/preview.htm");
    Raise();
    SetFocus();
  }

  list_->InsertColumn(0, "Files", wxLIST_FORMAT_LEFT, 400);
  // The names stay as the file system spells them; the list shows them legibly.
  items_ = SplitPreviewFileList(fileList_);
  fileList_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    list_->InsertItem(static_cast<long>(i), LegibleText(items_[i]));
  }
  if (items_.empty()) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{play_, start_, length_, startSpin_, lengthSpin_}) {
      w->Disable();
    }
    // A greyed Play alone does not tell why: where the list would be, the
    // window says where files come from.
    emptyNote_ = new wxStaticText(placed_.panel, kIdPreviewEmptyNote,
                                  Tr("There is no file to preview. Add files to the list of the main window "
                                     "(Browse or All), then open Preview again."));
    list_->Hide();
    LayOut();
    // An empty list takes no focus: without this nothing would have it, and
    // Escape and Enter would do nothing until Tab is pressed.
    quit_->SetFocus();
  }
  start_->ChangeValue(wxString::Format("%d", gSettings.previewStart));
  length_->ChangeValue(wxString::Format("%d", gSettings.previewDuration));
  for (wxSpinButton* spin : {startSpin_, lengthSpin_}) {
    spin->SetRange(0, 2);
    spin->SetValue(1);
  }
}

std::string CDlgPreview::GetSelectedListFile() const {
  const long first = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return velmarod::GetSelectedListFile(items_, static_cast<int>(first));
}

void CDlgPreview::ClampEdit(wxTextCtrl* edit) {
  const int32_t value = ClampPreviewSeconds(ReadDialogInt(edit->GetValue().utf8_string()));
  edit->ChangeValue(wxString::Format("%d", value));
}

void CDlgPreview::OnKillFocusStart() { ClampEdit(start_); }

void CDlgPreview::OnKillFocusLength() { ClampEdit(length_); }

void CDlgPreview::SpinClick(int spinId, bool up) {
  wxTextCtrl* edit = spinId == kIdPreviewStartSpin ? start_ : length_;
  const int32_t value = StepPreviewSeconds(ReadDialogInt(edit->GetValue().utf8_string()), up);
  edit->ChangeValue(wxString::Format("%d", value));
}

void CDlgPreview::OnSpin(wxSpinEvent& event) {
  auto* spin = dynamic_cast<wxSpinButton*>(event.GetEventObject());
  if (spin != startSpin_ && spin != lengthSpin_) {
    event.Skip();
    return;
  }
  // The spin only reports the click: it goes back to the middle each time,
  // so it can go on reporting at either end of the edit's range.
  const int position = spin->GetValue();
  if (position == 1) {
    return;
  }
  spin->SetValue(1);
  SpinClick(spin->GetId(), position > 1);
}

void CDlgPreview::StoreEdits() {
  gSettings.previewStart = ReadDialogInt(start_->GetValue().utf8_string());
  gSettings.previewDuration = ReadDialogInt(length_->GetValue().utf8_string());
}

void CDlgPreview::OnPlay() {
  // A click delivered while a preview is being prepared starts nothing.
  if (preparing_ || !play_->IsEnabled()) {
    return;
  }
  // Start and length are kept to their range here as well, whatever was
  // typed: the edit may still have the focus.
  ClampEdit(start_);
  ClampEdit(length_);
  PreviewRequest request;
  request.source = GetSelectedListFile();
  request.start = ReadDialogInt(start_->GetValue().utf8_string());
  request.length = ReadDialogInt(length_->GetValue().utf8_string());
  request.switches = {bigClicks, smallPops, filters, hiss, normalizeVolume, normalizeFrequency, stereoModifiers};
  request.parent = this;
  request.windows = this;
  // The control the user pressed Play from; the boxes of the preview take
  // the focus, and disabling Play drops it.
  wxWindow* focused = wxWindow::FindFocus();
  if (focused != nullptr && wxGetTopLevelParent(focused) != this) focused = nullptr;
  preparing_ = true;
  play_->Disable();
  lastOutcome_ = PlayPreview(request);
  preparing_ = false;
  play_->Enable();
  // The focus comes back to this dialog, so that its keys (Escape is Quit)
  // work at once after the boxes.
  if (focused == nullptr || !focused->IsEnabled()) focused = play_;
  focused->SetFocus();
  if (closeAfterPreview_) {
    closeAfterPreview_ = false;
    StoreEdits();
    EndModal(wxID_CANCEL);
  }
}

void CDlgPreview::OnQuit() {
  if (preparing_) {
    // Quit while the excerpt is prepared stops the preparation; the dialog
    // closes once it has stopped.
    SetUserAbort(1);
    closeAfterPreview_ = true;
    return;
  }
  StoreEdits();
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else {
    Hide();
  }
}

void CDlgPreview::OnHelp() {
  // The dialog has no topic of its own on its Help button: the command goes
  // on to the window that opened it (the Options dialog).
  if (wxWindow* owner = GetParent()) {
    wxCommandEvent help(wxEVT_BUTTON, wxID_HELP);
    help.SetEventObject(help_);
    owner->GetEventHandler()->ProcessEvent(help);
  } else {
    ShowHelpFor(this, "::/html/us/preview.htm", HelpAsked::ByTheUser);
  }
}

void CDlgPreview::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case wxID_OK: OnPlay(); break;
    case wxID_CANCEL: OnQuit(); break;
    case wxID_HELP: OnHelp(); break;
    default: event.Skip(); break;
  }
}

void CDlgPreview::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1) {
    OnHelp();
    return;
  }
  // The list is no single widget of the toolkit, which finds nothing to
  // give its label's Alt letter to (and warns): the letter is taken here.
  // With no file to preview the list is hidden and the letter does nothing.
  if (event.GetModifiers() == wxMOD_ALT && IsMnemonicOf(fileLabel_->GetLabel(), event.GetKeyCode())) {
    if (list_->IsShown() && list_->IsEnabled()) list_->SetFocus();
    return;
  }
  // Enter is Play wherever the focus is but on a button, which it presses:
  // the file list keeps Enter to itself once it has a current item (a click
  // gives it one), and the arrows beside the edits do nothing with it.
  const int key = event.GetKeyCode();
  wxWindow* focus = wxWindow::FindFocus();
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.GetModifiers() == wxMOD_NONE &&
      (IsInside(focus, list_) || focus == startSpin_ || focus == lengthSpin_)) {
    OnPlay();
    return;
  }
  event.Skip();
}

void CDlgPreview::OnClose(wxCloseEvent&) { OnQuit(); }

void CDlgPreview::OpenInfo(const std::string& caption, const std::string& text) {
  if (info_) {
    info_->Destroy();
  }
  auto* info = new CDlgPreviewInfo(this);
  info->SetTitle(wxString::FromUTF8(caption));
  info->SetLine(text);
  info->Show();
  info_ = info;
  // The decoding that follows does not let the window system in for a
  // while: give the box the moment it needs to appear and draw itself.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  while (std::chrono::steady_clock::now() < until) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
      loop->YieldFor(wxEVT_CATEGORY_UI);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  info->Update();
}

void CDlgPreview::SetInfoText(const std::string& text) {
  if (info_) {
    info_->SetLine(text);
  }
}

void CDlgPreview::CloseInfo() {
  if (info_) {
    info_->Destroy();
  }
  info_ = nullptr;
}

void CDlgPreview::Play(const std::string& excerptPath) {
  CDlgPreviewing playing(this);
  playing.wavPath = excerptPath;
  playing.ShowModal();
}

}  // namespace velmarod
