/*
 * Declares the MP3 page's control ids and its class, whose three lists are made by MakeControls,
 * set from storage by RefreshPage and written back by SavePage; the accessors hand out the lists
 * themselves.
 */
#pragma once
// The MP3 page of the Advanced Options: sample rate, channels and bit rate of
// an MP3 destination.
#include "ui/advanced/AdvPageOutput.h"

class wxChoice;

namespace velmarod {

// The rate and channels ids and their labels' ids have the same values as those of the WAV page.
inline constexpr int kIdMp3RateLabel = 1148;
inline constexpr int kIdMp3Rate = 1074;
inline constexpr int kIdMp3ChannelsLabel = 1149;
inline constexpr int kIdMp3Channels = 1075;
inline constexpr int kIdMp3BitRateLabel = 1163;
inline constexpr int kIdMp3BitRate = 1077;

class CDlgAdvancedOptionsOutputMp3 : public CDlgAdvancedOptionsOutputType {
 public:
  explicit CDlgAdvancedOptionsOutputMp3(CAdvancedOptionsHost* host);

  void SavePage() override;
  void RefreshPage() override;

  wxChoice* RateList() const { return rate_; }
  wxChoice* ChannelsList() const { return channels_; }
  wxChoice* BitRateList() const { return bitRate_; }

 protected:
  void MakeControls() override;

 private:
  wxWindow* rateLabel_ = nullptr;
  wxWindow* channelsLabel_ = nullptr;
  wxWindow* bitRateLabel_ = nullptr;
  wxChoice* rate_ = nullptr;
  wxChoice* channels_ = nullptr;
  wxChoice* bitRate_ = nullptr;
};

}  // namespace velmarod
