#pragma once
// The set-up every test of the Advanced Options windows starts from: the
// toolkit running, fresh stored settings with the standard suffixes, no help
// window, the windowed interface installed, no run going on, and a scratch
// folder made current (restored afterwards).
#include <gtest/gtest.h>

#include <filesystem>

#include "ui/WxTestSupport.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/TestEnvironment.h"
#include "ui/app/App.h"

namespace velmarod::test {

class AdvancedOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartToolkit()) << XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.displayGraphics = 1;
    gSettings.showAutoHelp = 0;
    gSettings.newFileSuffix = "_NEW";
    gSettings.tmpFileSuffix = "_TMP";
    gSettings.oldFileSuffix.clear();
    gSettings.destinationDirectory.clear();
    AdjustSettings();
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    SetProcessingFlag(0);
    start_ = std::filesystem::current_path();
    current_ = std::filesystem::canonical(MakeTempDir("current"));
    std::filesystem::current_path(current_);
  }
  void TearDown() override { std::filesystem::current_path(start_); }

  // The test's own settings, set before the windowed interface is installed.
  virtual void AdjustSettings() {}

  std::filesystem::path start_;    // current folder before the test
  std::filesystem::path current_;  // the scratch folder made current
};

}  // namespace velmarod::test
