#pragma once
// The About page of the Advanced Options: the program's version, build and
// maker lines with the links to its web site, its newest version, its FAQ and
// the two support mail addresses.
#include "ui/advanced/AdvPage.h"

namespace velmarod {

inline constexpr int kIdAboutSeparator1 = 1171;
inline constexpr int kIdAboutSeparator2 = 1172;
inline constexpr int kIdAboutNewestLabel = 1147;
inline constexpr int kIdAboutNewestLink = 1148;
inline constexpr int kIdAboutFaqLabel = 1149;
inline constexpr int kIdAboutFaqLink = 1150;
inline constexpr int kIdAboutMailLabel = 1151;
inline constexpr int kIdAboutMail1 = 1152;
inline constexpr int kIdAboutMail2 = 1153;

class CDlgAdvancedOptionsAbout : public CDlgAdvancedOptionsChild {
 public:
  using CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild;

  bool OnInitDialog() override;
  std::string HelpTopic() const override { return "advancedoptabout.htm"; }

  void OnWebSiteLink();
  void OnNewestVersionLink();
  void OnFaqLink();
  void OnEmailLink1();
  void OnEmailLink2();

 private:
  // The About box's lines, then the page's own labels.
  void FillAboutInfo();
};

}  // namespace velmarod
