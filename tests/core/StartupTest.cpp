/*
 * Checks that InitializeCoreServices puts settings, the audio error-text table, log, report,
 * translation table, progress and error code at their start values, and that a second call keeps
 * both logged lines and changed settings.
 */
#include "core/Startup.h"

#include <gtest/gtest.h>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

using namespace velmarod;

namespace {

TEST(StartupTest, StartsEveryCoreService) {
  InitializeCoreServices();
  // settings at their start values
  EXPECT_EQ(gSettings.languageID, 1033);
  EXPECT_EQ(gSettings.dePopTimeWindow, 2);
  EXPECT_TRUE(gSettings.languageDirectory.empty());
  // the error-text table
  EXPECT_EQ(GetAudioErrorTemplate(3), "File %s has zero length");
  // empty log, report and translation tables
  EXPECT_TRUE(IsSessionLogEmpty());
  EXPECT_TRUE(IsFinalReportEmpty());
  EXPECT_EQ(GetTranslationCount(), 0u);
  EXPECT_EQ(GetProgressPercent(), 0);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST(StartupTest, RunsItsWorkOnlyOnce) {
  InitializeCoreServices();
  LogLine("kept");
  gSettings.dePopTimeWindow = 4;
  // The test puts dePopTimeWindow back to 2 afterwards because gSettings is shared by every later
  // test in the process.
  InitializeCoreServices();
  EXPECT_FALSE(IsSessionLogEmpty());
  EXPECT_EQ(gSettings.dePopTimeWindow, 4);
  gSettings.dePopTimeWindow = 2;
}

}  // namespace
