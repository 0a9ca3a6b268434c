#pragma once
// The Input page of the Advanced Options: the input masks with Auto detect,
// the switch that keeps decoding to the program's own decoders, the "fact"
// chunk switch and the four MP3 decoder choices.
#include <string>

#include "ui/advanced/AdvPage.h"
#include "ui/advanced/InputPageRules.h"

class wxButton;
class wxCheckBox;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

namespace velmarod {

// Control ids of the page.
inline constexpr int kIdInputMasksGroup = 1138;
inline constexpr int kIdInputMasks = 1131;
inline constexpr int kIdAutoDetect = 1139;
inline constexpr int kIdInputExplanation = 1156;
inline constexpr int kIdNeverDirectShow = 1132;
inline constexpr int kIdIgnoreFactChunk = 1180;
inline constexpr int kIdMp3Group = 1161;
inline constexpr int kIdPreferBuiltIn = 1165;
inline constexpr int kIdPreferSystem = 1162;
inline constexpr int kIdPreferTested = 1163;
inline constexpr int kIdPreferHighestPriority = 1164;

class CDlgAdvancedOptionsInput : public CDlgAdvancedOptionsChild {
 public:
  explicit CDlgAdvancedOptionsInput(CAdvancedOptionsHost* host);

  bool OnInitDialog() override;
  void SavePage() override;
  std::string HelpTopic() const override { return "advancedoptinput.htm"; }

  void OnNeverDirectShow();
  // A click on the radio button at position 0 to 3 (built-in, system,
  // tested, highest priority).
  void OnPreferDecoder(int position);
  void OnAutoDetect();

  // The self-test Auto detect runs (the decoder self-test unless replaced).
  void SetFileTypeTester(FileTypeTester tester) { tester_ = std::move(tester); }

  wxTextCtrl* MasksEdit() const { return masks_; }
  wxCheckBox* NeverDirectShowBox() const { return neverDirectShow_; }
  wxCheckBox* IgnoreFactChunkBox() const { return ignoreFact_; }
  wxRadioButton* DecoderButton(int position) const { return decoders_[position]; }
  wxButton* AutoDetectButton() const { return autoDetect_; }

 private:
  // Ticks the radio button at position and unticks the other three.
  void TickDecoder(int position);
  // Enables or disables the masks, Auto detect and the three system choices.
  void EnableDecoderControls(bool enable);

  wxTextCtrl* masks_ = nullptr;
  wxButton* autoDetect_ = nullptr;
  wxStaticText* explanation_ = nullptr;
  wxCheckBox* neverDirectShow_ = nullptr;
  wxCheckBox* ignoreFact_ = nullptr;
  wxRadioButton* decoders_[4] = {nullptr, nullptr, nullptr, nullptr};
  FileTypeTester tester_;
};

}  // namespace velmarod
