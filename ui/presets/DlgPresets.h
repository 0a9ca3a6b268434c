#pragma once
// "Predefined Settings": lists the user presets and the built-in presets,
// explains the selected one, applies it, deletes user presets and opens
// "New Preset". Every entry is acted on by its position in the list, so a
// user preset named like a built-in one is still the one the user clicked.
#include <wx/dialog.h>
#include <wx/timer.h>

#include "presets/Preset.h"
#include "ui/common/AskedHelp.h"

class wxButton;
class wxListCtrl;
class wxStaticText;

namespace velmarod {

inline constexpr int kIdPresetsIntro = 1118;
inline constexpr int kIdPresetsList = 1119;
inline constexpr int kIdPresetsExplanation = 1121;
inline constexpr int kIdPresetsUse = wxID_OK;
inline constexpr int kIdPresetsNew = 1122;
inline constexpr int kIdPresetsDelete = 1123;

class CDlgPresets : public wxDialog {
 public:
  explicit CDlgPresets(wxWindow* parent = nullptr);
  ~CDlgPresets() override;

  // The button handlers, also reached by the buttons.
  void OnUseSelected();
  void OnDelete();
  void OnNewPreset();
  // What the selection timer does every 100 ms: shows the selected preset's
  // explanation and enables the buttons that apply to it.
  void UpdateSelectionView();

  const PresetList& Presets() const { return presets_; }
  wxListCtrl* List() const { return list_; }
  wxStaticText* Explanation() const { return explanation_; }
  // The explanation as shown, before it was wrapped to the frame's width.
  const wxString& ExplanationText() const { return shownText_; }
  wxButton* UseButton() const { return use_; }
  wxButton* DeleteButton() const { return delete_; }

 private:
  void Rebuild();
  void FillList();
  int FirstSelected() const;
  void ShowExplanation(const wxString& text);
  // The dialog's topic, as ShowHelpFor shows it.
  void ShowHelp(HelpAsked asked);
  void OnButton(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnTimer(wxTimerEvent& event);

  PresetList presets_;
  wxListCtrl* list_ = nullptr;
  wxStaticText* explanation_ = nullptr;
  wxButton* use_ = nullptr;
  wxButton* delete_ = nullptr;
  int lastShown_ = -1;
  int explanationWidth_ = 0;
  wxString shownText_;
  wxTimer timer_;
};

}  // namespace velmarod
