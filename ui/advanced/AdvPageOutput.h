#pragma once
// The Output page of the Advanced Options: the kind of destination file a run
// writes ("WAV", "MP3" or "EXT"), stored at once whenever the list changes.
// Also the part the WAV, MP3 and EXT pages share: their title line and note.
#include <string>

#include "ui/advanced/AdvPage.h"

class wxChoice;
class wxStaticText;

namespace velmarod {

inline constexpr int kIdOutputFormatLabel = 1112;
inline constexpr int kIdOutputFormatList = 1072;
inline constexpr int kIdOutputNote = 1157;
// Shared by the WAV, MP3 and EXT pages.
inline constexpr int kIdOutputTitle = 1160;
inline constexpr int kIdOutputTypeNote = 1177;

class CDlgAdvancedOptionsOutput : public CDlgAdvancedOptionsChild {
 public:
  using CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild;

  bool OnInitDialog() override;
  // "Output Format" := the selected kind (kept as stored when none is selected).
  void SavePage() override;
  std::string HelpTopic() const override { return "advancedoptoutput.htm"; }

  void OnFormatSelChange();
  wxChoice* FormatList() const { return list_; }

 private:
  wxChoice* list_ = nullptr;
};

// The base of the WAV, MP3 and EXT pages: their shared opening, title rule
// and note.
class CDlgAdvancedOptionsOutputType : public CDlgAdvancedOptionsChild {
 public:
  CDlgAdvancedOptionsOutputType(CAdvancedOptionsHost* host, const char* kind);

  // Makes the controls (MakeControls), hides OK in graphical mode or disables
  // the empty note in text-only mode, then RefreshPage.
  bool OnInitDialog() override;
  std::string HelpTopic() const override { return "advancedoptoutput.htm"; }

  wxStaticText* Title() const { return title_; }
  wxStaticText* Note() const { return note_; }

 protected:
  virtual void MakeControls() = 0;
  // Title by the title rule, and the note in graphical mode.
  void RefreshTitleAndNote();
  // The title line across the top and the note at the given height (dialog units).
  void MakeTitle();
  void MakeNote(int y);

 private:
  const char* kind_;
  wxStaticText* title_ = nullptr;
  wxStaticText* note_ = nullptr;
};

}  // namespace velmarod
