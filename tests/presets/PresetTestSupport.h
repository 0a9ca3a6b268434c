#pragma once
// Shared set-up of the preset tests: fresh settings, a presets folder of the
// test's own, and preset files written byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "core/Translate.h"
#include "platform/Utf.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

namespace velmarod::test {

// UTF-8 text as a preset file's bytes: UTF-16LE with its mark, "\n" as CR LF.
inline std::string Utf16FileBytes(const std::string& text) {
  std::u16string units = u"\uFEFF";
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextUtf8(text, i);
    if (cp == U'\n') units += u'\r';
    AppendUtf16(units, cp);
  }
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// Every test starts from the settings' defaults in a fresh store, with its
// presets folder (no trailing '/') named by "Presets Directory".
class PresetTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    InitTranslationTables();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    LoadGlobalSettings();
    ClearSessionLog();
    folder = MakeTempDir("presets");
    gSettings.presetsDirectory = folder.string();
  }
  void TearDown() override { gSettings.presetsDirectory.clear(); }

  void WritePresetFile(const std::string& fileName, const std::string& text) {
    WriteBytes(folder / fileName, Utf16FileBytes(text));
  }

  std::filesystem::path folder;
};

}  // namespace velmarod::test
