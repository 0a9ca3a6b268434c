#pragma once
// The settings variable a preset key stands for.
#include <cstdint>
#include <string>

#include "core/Settings.h"

namespace velmarod {

// The integer variable of settings whose stored name equals key exactly
// (case-sensitive, as preset keys compare everywhere); nullptr when there is
// none or it is a text.
int32_t* FindPresetSetting(GlobalSettings& settings, const std::string& key);
const int32_t* FindPresetSetting(const GlobalSettings& settings, const std::string& key);

}  // namespace velmarod
