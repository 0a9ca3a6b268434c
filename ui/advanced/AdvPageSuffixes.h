#pragma once
// The Suffixes page of the Advanced Options: the suffixes added to the names
// of the new file, of the processed original and of the temporary files.
#include <string>

#include "ui/advanced/AdvPage.h"

class wxTextCtrl;

namespace velmarod {

inline constexpr int kIdSuffixGroup = 1113;
inline constexpr int kIdNewSuffixLabel = 1039;
inline constexpr int kIdNewSuffix = 1003;
inline constexpr int kIdOldSuffixLabel = 1040;
inline constexpr int kIdOldSuffix = 1004;
inline constexpr int kIdTmpSuffixLabel = 1041;
inline constexpr int kIdTmpSuffix = 1005;

class CDlgAdvancedOptionsOther : public CDlgAdvancedOptionsChild {
 public:
  using CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild;

  bool OnInitDialog() override;
  // The three suffixes exactly as typed; the container's OK checks them.
  void SavePage() override;
  void StoreCheckedValues() override;
  std::string HelpTopic() const override { return "advancedoptsuffixes.htm"; }

  wxTextCtrl* Field(int id) const;
};

}  // namespace velmarod
