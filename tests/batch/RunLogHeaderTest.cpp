// The run log header: its lines in order, the stored destination folder as
// stored, the CPU usage names and the machine description.
#include <gtest/gtest.h>

#include <regex>

#include "BatchTestSupport.h"
#include "batch/RunLogHeader.h"
#include "support/CountedAllocations.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class RunLogHeaderTest : public BatchTestBase {};

TEST_F(RunLogHeaderTest, LinesComeInTheirOrderWithTheStoredValues) {
  gSettings.destinationDirectory = "/out/*";
  gSettings.oldFileSuffix = "_OLD";
  gSettings.cpuSleep = 2;
  SaveGlobalSettings();
  WriteProfileString(kSettingsSection, "Previous Session Log", "mirror");
  WriteRunLogHeader("MP3");
  const std::string log = GetSessionLog();
  const char* ordered[] = {"\n-------- General Data\n",
                           "Current directory = \"",
                           "Output format = \"MP3\"",
                           "Old suffix = \"_OLD\"",
                           "New suffix = \"_NEW\"",
                           "Tmp suffix = \"_TMP\"",
                           "Dst directory = \"/out/*\"",
                           "Deflt data dir = \"",
                           "Deflt tmp dir = \"",
                           "CPU Usage = Very Low",
                           "Build = ",
                           "Program Version = ",
                           "Today (yyyy-mm-dd) = ",
                           "\n\n-------- OS Info\n",
                           "OS Version = ",
                           "Processor architecture = ",
                           "Number of logical processors = ",
                           "IsWOW64 = No",
                           "Installed memory (bytes) = ",
                           "\n\n-------- Velmarod Variables\n",
                           "\n\n-------- BIOS Info\n",
                           "\n\n-------- CPU Info\n",
                           "\n\n-------- FPU Info\n",
                           "\n\n-------- Resources Info\n"};
  size_t at = 0;
  for (const char* text : ordered) {
    const size_t p = log.find(text, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << text;
    at = p + 1;
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("\n\\d\\d:\\d\\d:\\d\\d Today \\(yyyy-mm-dd\\) = \\d{4}-\\d\\d-\\d\\d")));
  EXPECT_TRUE(std::regex_search(log, std::regex("Installed memory \\(bytes\\) = [1-9]\\d+")));
  // The settings section lists stored values but never the log mirrors.
  EXPECT_NE(log.find("Minimize Pops = 1 (1)"), std::string::npos);
  EXPECT_EQ(log.find("Previous Session Log ="), std::string::npos);
}

TEST(RunLogHeaderNames, CpuUsageAndSystemDescription) {
  EXPECT_EQ(CpuUsageName(0), "Normal");
  EXPECT_EQ(CpuUsageName(1), "Low");
  EXPECT_EQ(CpuUsageName(2), "Very Low");
  EXPECT_EQ(CpuUsageName(3), "Lowest");
  EXPECT_EQ(CpuUsageName(7), "Unknown (7)");
  EXPECT_NE(GetWindowsVersionName().find("Linux"), std::string::npos);
  EXPECT_GT(GetInstalledMemory(), uint64_t{1} << 24);
}

// The header lists every stored setting, one line each. A store filled by a
// huge import must not make each of those lines copy the whole session log
// again: what the header costs follows what it writes.
TEST_F(RunLogHeaderTest, EachHeaderLineIsAppendedWithoutCopyingTheWholeLog) {
  for (int i = 0; i < 400; ++i) WriteProfileInt(kSettingsSection, "Imported " + std::to_string(i), i);
  AppendToSessionLog(std::string(4 << 20, 'x'));  // a long run's log so far
  const uint64_t before = AllocatedBytes();
  WriteRunLogHeader("WAV");
  const uint64_t allocated = AllocatedBytes() - before;
  EXPECT_NE(GetSessionLog().find("Imported 399 = 399"), std::string::npos);
  // 400 copies of a 4 MiB log would be 1.6 GB; the lines themselves and one
  // growth of the log's buffer are a few tens of megabytes at most.
  EXPECT_LT(allocated, uint64_t{64} << 20) << allocated;
}

}  // namespace
