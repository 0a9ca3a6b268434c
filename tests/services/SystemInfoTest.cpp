// Machine and system queries and the machine description of the run log.
#include "services/SystemInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::WriteBytes;

namespace {

// The texts of the session-log lines, each checked for its "\nHH:MM:SS " start.
std::vector<std::string> LoggedTexts() {
  // Every entry in the log starts with "\n" followed by "HH:MM:SS ", ten characters in all; the
  // log is cut at each newline, searching from pos + 1 so a piece's own leading newline is
  // skipped, and each piece is checked and stripped of those ten characters. An empty log gives no
  // texts.
  const std::string log = GetSessionLog();
  std::vector<std::string> texts;
  const std::regex line("\n[0-9]{2}:[0-9]{2}:[0-9]{2} ");
  size_t pos = 0;
  while (pos < log.size()) {
    const size_t next = log.find('\n', pos + 1);
    const std::string piece = log.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    EXPECT_TRUE(std::regex_search(piece.substr(0, 10), line)) << piece;
    texts.push_back(piece.substr(10));
    pos = next == std::string::npos ? log.size() : next;
  }
  return texts;
}

class SystemInfoLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh profile, an empty session log and its own temporary directory for the
    // files it feeds in.
    static int counter = 0;
    SetRegistryProfile("SystemInfo", "P" + std::to_string(++counter));
    ClearSessionLog();
    dir_ = test::MakeTempDir("sysinfo");
  }
  std::filesystem::path dir_;
};

}  // namespace

TEST(FormatThousands, GroupsByThreeUpToFourCommas) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {68719476736ull, "68,719,476,736"},
      {999999999999999ull, "999,999,999,999,999"},
      {1234567890123456ull, "1234,567,890,123,456"},
      {18446744073709551615ull, "18446744,073,709,551,615"},
  };
  // Commas are placed only between the lowest five groups, so 1234567890123456 gives
  // "1234,567,890,123,456" and the largest 64-bit value keeps eight digits ungrouped at the front.
  for (const auto& [n, expected] : cases) EXPECT_EQ(FormatThousands(n), expected) << n;
}

TEST(ProcessorDescription, NamesArchitectureAndType) {
  // The architecture name and the processor type are joined with " / ". Type 0 adds nothing, some
  // architectures print no type even when one is given, an unrecognised architecture gets a fixed
  // note, and false as the third argument appends "Unsupported native system info".
  EXPECT_EQ(DescribeProcessor(9, 8664, true), "x64 / AMD");
  EXPECT_EQ(DescribeProcessor(kArchitectureUnknown, 0, true), "Unknown processor");
  EXPECT_EQ(DescribeProcessor(kArchitectureUnknown, 586, true), "Unknown processor / Pentium");
  EXPECT_EQ(DescribeProcessor(6, 2200, true), "Intel Itanium Processor Family (IPF) / IA64");
  EXPECT_EQ(DescribeProcessor(10, 12345, true), "IA32 on Win64");
  EXPECT_EQ(DescribeProcessor(42, 0, true), "Not known when this build was assembled");
  EXPECT_EQ(DescribeProcessor(0, 586, false), "x86 / Pentium / Unsupported native system info");
  EXPECT_EQ(DescribeProcessor(4, 4000, true), "SHX / Mips R4000 (incl R4101 & R3910 for Win CE)");
}

TEST(ProcessorDescription, KernelMachineNames) {
  struct Case {
    const char* machine;
    uint32_t architecture;
    uint32_t type;
  };
  const Case cases[] = {{"x86_64", 9, 8664}, {"i686", 0, 586},    {"i386", 0, 386},
                        {"aarch64", 5, 0},   {"armv7l", 5, 0},    {"ia64", 6, 2200},
                        {"mips64", 1, 0},    {"ppc64le", 3, 0},   {"riscv64", kArchitectureUnknown, 0}};
  for (const Case& c : cases) {
    // Both outputs start at 1234, so each check proves that ArchitectureFromMachine overwrote
    // them, including with 0 and with kArchitectureUnknown.
    uint32_t a = 1234;
    uint32_t t = 1234;
    ArchitectureFromMachine(c.machine, a, t);
    EXPECT_EQ(a, c.architecture) << c.machine;
    EXPECT_EQ(t, c.type) << c.machine;
  }
  // On the machine running the test the description must not be empty and must not take the path
  // that adds the unsupported note.
  const std::string here = GetProcessorDescription();
  EXPECT_FALSE(here.empty());
  EXPECT_EQ(here.find("Unsupported native system info"), std::string::npos);
}

TEST(BuildDateTime, DayMonthYearAndTime) {
  // A day padded with a blank, such as " 7", loses the blank, and the parts are reordered to
  // day-month-year followed by the time.
  EXPECT_EQ(FormatBuildDateTime("Aug  7 2024", "09:05:01"), "7-Aug-2024 09:05:01");
  EXPECT_EQ(FormatBuildDateTime("Dec 25 2023", "23:59:00"), "25-Dec-2023 23:59:00");
  EXPECT_TRUE(std::regex_match(GetBuildDateTime(),
                               std::regex("[0-9]{1,2}-[A-Z][a-z]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << GetBuildDateTime();
}

TEST(SystemVersion, ComparesKernelRelease) {
  // The versions 0.0 and 99999.0 bound the comparison from both sides, so these checks do not
  // depend on the exact kernel the test runs on.
  EXPECT_EQ(IsWindowsVersionAtLeast(0, 0), 1);
  EXPECT_EQ(IsWindowsVersionAtLeast(99999, 0), 0);
  EXPECT_EQ(IsWindowsXPOrLater(), 1);
  EXPECT_EQ(IsWow64(), 0);  // a 64-bit build
}

TEST_F(SystemInfoLog, CpuInfoListsTheFirstProcessorOnly) {
  // The file holds two processor blocks, and only the first, up to the blank line, is logged.
  // Whole numbers are shown as "decimal (hex)", so model 255 gives "255 (ff)". Other values are
  // quoted, including "2400.000", and the tab inside the model name becomes a space.
  WriteBytes(dir_ / "cpuinfo",
            "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 255\n"
            "model name\t: Test\tCPU @ 2.40GHz\ncpu MHz\t\t: 2400.000\nfpu\t\t: yes\nfpu_exception\t: yes\n"
            "\nprocessor\t: 1\nvendor_id\t: Other\n");
  LogCpuInfoFrom((dir_ / "cpuinfo").string());
  const std::vector<std::string> expected = {
      "CPU processor = 0 (0)",          "CPU vendor_id = \"GenuineIntel\"",
      "CPU cpu family = 6 (6)",         "CPU model = 255 (ff)",
      "CPU model name = \"Test CPU @ 2.40GHz\"", "CPU cpu MHz = \"2400.000\"",
      "CPU fpu = \"yes\"",              "CPU fpu_exception = \"yes\""};
  EXPECT_EQ(LoggedTexts(), expected);

  ClearSessionLog();
  // The FPU listing keeps only the fields whose names start with fpu.
  LogFpuInfoFrom((dir_ / "cpuinfo").string());
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"FPU fpu = \"yes\"", "FPU fpu_exception = \"yes\""}));

  ClearSessionLog();
  // A missing file logs nothing at all.
  LogCpuInfoFrom((dir_ / "missing").string());
  EXPECT_TRUE(IsSessionLogEmpty());
}

TEST_F(SystemInfoLog, BiosInfoFromDmiFilesWithoutSerials) {
  WriteBytes(dir_ / "dmi/bios_vendor", "ACME Firmware\n");
  WriteBytes(dir_ / "dmi/bios_version", "1.2.3\n");
  // The serial and UUID files are present but must not appear in the log; chassis_type is numeric,
  // so it is shown as "3 (3)".
  WriteBytes(dir_ / "dmi/product_serial", "SECRET\n");
  WriteBytes(dir_ / "dmi/product_uuid", "0000\n");
  WriteBytes(dir_ / "dmi/chassis_type", "3\n");
  LogBiosInfoFrom((dir_ / "dmi").string());
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"BIOS bios_vendor = \"ACME Firmware\"",
                                                     "BIOS bios_version = \"1.2.3\"",
                                                     "BIOS chassis_type = 3 (3)"}));
  ClearSessionLog();
  // A missing DMI directory logs nothing.
  LogBiosInfoFrom((dir_ / "nodmi").string());
  EXPECT_TRUE(IsSessionLogEmpty());
}

TEST_F(SystemInfoLog, PerformanceInfoFromProc) {
  const auto proc = dir_ / "proc";
  // The meminfo values are in kB and are multiplied by 1024, so 2048 kB gives 2,097,152 bytes; the
  // available figure comes from MemAvailable, not MemFree.
  WriteBytes(proc / "meminfo", "MemTotal:       2048 kB\nMemFree:         512 kB\nMemAvailable:   1024 kB\n");
  WriteBytes(proc / "sys/fs/file-nr", "1234\t0\t9999\n");
  WriteBytes(proc / "loadavg", "0.00 0.01 0.05 1/4567 123\n");
  // Only numeric directory names count as processes, so 1, 22 and 333 give 3 and "self" is left
  // out. The thread count is the figure after the slash in loadavg, and the handle count is the
  // first field of file-nr.
  for (const char* pid : {"1", "22", "333"}) std::filesystem::create_directories(proc / pid);
  std::filesystem::create_directories(proc / "self");
  LogPerformanceInfoFrom(proc.string());
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"Physical memory total = 2,097,152 bytes",
                                                     "Physical memory available = 1,048,576 bytes",
                                                     "Handle count = 1,234", "Process count = 3",
                                                     "Thread count = 4,567"}));
  ClearSessionLog();
  // Without meminfo nothing at all is logged, even though the other files are still present.
  std::filesystem::remove(proc / "meminfo");
  LogPerformanceInfoFrom(proc.string());
  EXPECT_TRUE(IsSessionLogEmpty());
}

TEST_F(SystemInfoLog, RegistrySettingsSkipMirrorsAndStopAtOversizedValue) {
  // -1 is shown as ffffffff, its 32-bit pattern. Both session-log settings are left out, and the
  // tab in a value becomes a space. Neither the 600000-byte value nor the setting written after it
  // appears in the log.
  WriteProfileInt(kSettingsSection, "Big Clicks Delta", 255);
  WriteProfileInt(kSettingsSection, "Filter DB 1", -1);
  WriteProfileString(kSettingsSection, "Previous Session Log", "the log itself");
  WriteProfileString(kSettingsSection, "New File Suffix", "_N\tEW");
  WriteProfileString(kSettingsSection, "Previous Session Graph Log", "graph");
  WriteProfileString(kSettingsSection, "Huge", std::string(600000, 'x'));
  WriteProfileInt(kSettingsSection, "After Huge", 1);
  LogRegistrySettings();
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"Big Clicks Delta = 255 (ff)",
                                                     "Filter DB 1 = -1 (ffffffff)",
                                                     "New File Suffix = \"_N EW\""}));
}
