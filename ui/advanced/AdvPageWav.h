#pragma once
// The WAV page of the Advanced Options: sample rate, channels and sample type
// of a WAV destination, its header layout, and whether it keeps the source's
// format instead.
#include "ui/advanced/AdvPageOutput.h"

class wxCheckBox;
class wxChoice;
class wxRadioButton;

namespace velmarod {

inline constexpr int kIdWavRateLabel = 1148;
inline constexpr int kIdWavRate = 1074;
inline constexpr int kIdWavMatchInput = 1133;
inline constexpr int kIdWavChannelsLabel = 1149;
inline constexpr int kIdWavChannels = 1075;
inline constexpr int kIdWavBitsLabel = 1150;
inline constexpr int kIdWavBits = 1147;
inline constexpr int kIdWavHeaderGroup = 1170;
inline constexpr int kIdWavHeader44 = 1168;
inline constexpr int kIdWavHeader46 = 1169;

class CDlgAdvancedOptionsOutputWav : public CDlgAdvancedOptionsOutputType {
 public:
  explicit CDlgAdvancedOptionsOutputWav(CAdvancedOptionsHost* host);

  void SavePage() override;
  void RefreshPage() override;

  // Enables the three lists and their labels when "Match input format" is clear.
  void OnMatchInput();
  void OnHeaderWaveFormat();    // 44-byte header ticked, the other cleared
  void OnHeaderWaveFormatEx();  // 46-byte header ticked, the other cleared

  wxChoice* RateList() const { return rate_; }
  wxChoice* ChannelsList() const { return channels_; }
  wxChoice* BitsList() const { return bits_; }
  wxCheckBox* MatchInputBox() const { return matchInput_; }
  wxRadioButton* Header44() const { return header44_; }
  wxRadioButton* Header46() const { return header46_; }

 protected:
  void MakeControls() override;

 private:
  wxWindow* rateLabel_ = nullptr;
  wxWindow* channelsLabel_ = nullptr;
  wxWindow* bitsLabel_ = nullptr;
  wxChoice* rate_ = nullptr;
  wxChoice* channels_ = nullptr;
  wxChoice* bits_ = nullptr;
  wxCheckBox* matchInput_ = nullptr;
  wxWindow* headerGroup_ = nullptr;
  wxRadioButton* header44_ = nullptr;
  wxRadioButton* header46_ = nullptr;
};

}  // namespace velmarod
