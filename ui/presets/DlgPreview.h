#pragma once
// The three windows of the preview: the preview dialog (which file, where
// the excerpt starts and how long it is, Play), the "Please wait" box shown
// while the excerpt is prepared, and the playback window that plays it in a
// loop until OK, Enter or Escape. The preparation itself lives in
// batch/Preview; these windows only ask for it and show it.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/weakref.h>

#include "batch/Preview.h"
#include "ui/common/DialogHelpers.h"

class wxButton;
class wxListCtrl;
class wxSpinButton;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;

namespace velmarod {

// Control ids of the preview dialog.
inline constexpr int kIdPreviewStart = 1003;
inline constexpr int kIdPreviewLength = 1004;
inline constexpr int kIdPreviewFileLabel = 1101;
inline constexpr int kIdPreviewFileList = 1102;
inline constexpr int kIdPreviewStartLabel = 1103;
inline constexpr int kIdPreviewLengthLabel = 1104;
inline constexpr int kIdPreviewStartSpin = 1105;
inline constexpr int kIdPreviewLengthSpin = 1106;
inline constexpr int kIdPreviewingText = 1108;
inline constexpr int kIdPreviewInfoLine = 1003;
// What stands in the list's place when there is no file to preview.
inline constexpr int kIdPreviewEmptyNote = 1107;

// The "Please wait" box: a caption and one line; Enter, Escape and the
// window manager cannot close it. Its user destroys it.
class CDlgPreviewInfo : public wxDialog {
 public:
  explicit CDlgPreviewInfo(wxWindow* parent);
  void SetLine(const std::string& text);
  std::string Line() const;

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  wxStaticText* line_ = nullptr;
};

// The playback window: plays wavPath in a loop from the moment it opens
// until it is closed by OK, Enter or Escape. When nothing can be heard it
// says why instead.
class CDlgPreviewing : public wxDialog {
 public:
  explicit CDlgPreviewing(wxWindow* parent);
  ~CDlgPreviewing() override;

  std::string wavPath;

  bool IsPlaying() const { return playing_; }
  std::string ShownText() const;
  // Presses OK as a click would.
  void PressOk();

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnOk(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void EndPlaying(int result);
  void ShowFailure(const std::string& text);

  wxStaticText* text_ = nullptr;
  wxButton* ok_ = nullptr;
  bool playing_ = false;
};

class CDlgPreview : public wxDialog, private PreviewWindows {
 public:
  // fileList: the main window's list text (names separated by CR LF).
  // Whoever opens the dialog sets the seven switches before showing it.
  CDlgPreview(wxWindow* parent, const std::string& fileList);
  ~CDlgPreview() override;

  int32_t bigClicks = 0;
  int32_t smallPops = 0;
  int32_t filters = 0;
  int32_t hiss = 0;
  int32_t normalizeVolume = 0;
  int32_t normalizeFrequency = 0;
  int32_t stereoModifiers = 0;

  // The handlers, also for tests.
  void OnPlay();
  void OnQuit();
  void OnKillFocusStart();
  void OnKillFocusLength();
  // One click on a spin arrow of the Start (1105) or Length (1106) pair.
  void SpinClick(int spinId, bool up);

  // The file Play takes: the lowest selected item, else the first.
  std::string GetSelectedListFile() const;
  bool IsPreparing() const { return preparing_; }
  wxListCtrl* FileList() const { return list_; }
  // Shown instead of the list when it is empty (null otherwise).
  wxStaticText* EmptyListNote() const { return emptyNote_; }
  wxTextCtrl* StartEdit() const { return start_; }
  wxTextCtrl* LengthEdit() const { return length_; }
  wxButton* PlayButton() const { return play_; }
  CDlgPreviewInfo* InfoBox() const { return info_.get(); }
  // The last outcome of Play.
  PreviewOutcome LastOutcome() const { return lastOutcome_; }

 private:
  void CreateControls();
  void LayOut();
  void OnInitDialog(wxInitDialogEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnSpin(wxSpinEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnHelp();
  void ClampEdit(wxTextCtrl* edit);
  void StoreEdits();

  // PreviewWindows
  void OpenInfo(const std::string& caption, const std::string& text) override;
  void SetInfoText(const std::string& text) override;
  void CloseInfo() override;
  void Play(const std::string& excerptPath) override;

  std::string fileList_;
  // The listed names, as the file system spells them, in the list's order.
  std::vector<std::string> items_;
  PlacedArea placed_;
  wxStaticText* fileLabel_ = nullptr;
  wxStaticText* emptyNote_ = nullptr;
  wxStaticText* startLabel_ = nullptr;
  wxStaticText* lengthLabel_ = nullptr;
  wxListCtrl* list_ = nullptr;
  wxTextCtrl* start_ = nullptr;
  wxTextCtrl* length_ = nullptr;
  wxSpinButton* startSpin_ = nullptr;
  wxSpinButton* lengthSpin_ = nullptr;
  wxButton* play_ = nullptr;
  wxButton* quit_ = nullptr;
  wxButton* help_ = nullptr;
  wxWeakRef<CDlgPreviewInfo> info_;
  bool preparing_ = false;
  bool closeAfterPreview_ = false;
  PreviewOutcome lastOutcome_ = PreviewOutcome::Busy;
};

}  // namespace velmarod
