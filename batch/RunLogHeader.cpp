/*
 * Writes the header of a batch run's session log. WriteRunLogHeader appends titled sections in a
 * fixed order, and each setting line goes through HeaderLine, which prefixes a time stamp. The
 * helpers here turn system queries (os-release, uname, sysconf, the clock) into the texts those
 * lines show. The stored settings and the BIOS, CPU, FPU and resource sections come from other
 * functions.
 */
#include "batch/RunLogHeader.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "core/AppFolders.h"
#include "core/Format.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "services/SystemInfo.h"
#include "services/UpdateCheck.h"

namespace velmarod {

namespace {

// Each line is appended without taking a copy of the whole log.
template <class... Args>
void HeaderLine(const char* format, const Args&... args) {
  // Each entry starts with its own newline, so a section title that already ends in "\n" leaves
  // one empty line before the first entry.
  AppendToSessionLog("\n" + LogTimeStamp() + Format(format, args...));
}

std::string CurrentFolderOrUnknown() {
  const std::string folder = GetCurrentFolder();
  return folder.empty() ? "Unknown" : folder;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The date is local time, not UTC; localtime_r fills the caller's struct rather than a shared
  // one.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// PRETTY_NAME of an os-release file, without its quotes; "" when absent.
std::string OsReleaseName(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test, so only lines that begin with the key count; the first
    // such line wins.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // Quotes are removed only when both ends carry the same quote mark: "\"Debian 12\"" gives
    // Debian 12, while a lone leading quote is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

}  // namespace

std::string CpuUsageName(int32_t cpuSleep) {
  static const char* const kNames[4] = {"Normal", "Low", "Very Low", "Lowest"};
  // The range test keeps the index inside the four names; 5 gives "Unknown (5)".
  if (cpuSleep >= 0 && cpuSleep <= 3) return kNames[cpuSleep];
  return "Unknown (" + std::to_string(cpuSleep) + ")";
}

std::string GetWindowsVersionName() {
  std::string name = OsReleaseName("/etc/os-release");
  // /etc/os-release is preferred, and /usr/lib/os-release is read only when the first gives
  // nothing.
  if (name.empty()) name = OsReleaseName("/usr/lib/os-release");
  struct utsname u {};
  if (::uname(&u) == 0) {
    const std::string kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    // The kernel text is appended after ", " when a distribution name was found, and stands alone
    // otherwise; if uname fails, only the name is kept.
    name = name.empty() ? kernel : name + ", " + kernel;
  }
  return name.empty() ? "Unknown" : name;
}

uint64_t GetInstalledMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, so 0 bytes means the size could not be learned.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

void WriteRunLogHeader(const std::string& outputFormat) {
  const GlobalSettings& s = gSettings;
  AppendToSessionLog("\n-------- General Data\n");
  HeaderLine("Current directory = \"%s\"", CurrentFolderOrUnknown());
  HeaderLine("Output format = \"%s\"", outputFormat);
  HeaderLine("Old suffix = \"%s\"", s.oldFileSuffix);
  HeaderLine("New suffix = \"%s\"", s.newFileSuffix);
  HeaderLine("Tmp suffix = \"%s\"", s.tmpFileSuffix);
  HeaderLine("Dst directory = \"%s\"", s.destinationDirectory);
  HeaderLine("Deflt data dir = \"%s\"", GetAppDocumentsFolder());
  HeaderLine("Deflt tmp dir = \"%s\"", GetTmpFolder());
  HeaderLine("CPU Usage = %s", CpuUsageName(s.cpuSleep));
  HeaderLine("Build = %s", GetBuildDateTime());
  HeaderLine("Program Version = %s", GetProgramVersionString());
  HeaderLine("Today (yyyy-mm-dd) = %s", Today());
  AppendToSessionLog("\n\n-------- OS Info\n");
  HeaderLine("OS Version = %s", GetWindowsVersionName());
  HeaderLine("Processor architecture = %s", GetProcessorDescription());
  HeaderLine("Number of logical processors = %d", static_cast<int32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  HeaderLine("IsWOW64 = %s", IsWow64() ? "Yes" : "No");
  HeaderLine("Installed memory (bytes) = %I64d", static_cast<int64_t>(GetInstalledMemory()));
  AppendToSessionLog("\n\n-------- Velmarod Variables\n");
  LogRegistrySettings();
  AppendToSessionLog("\n\n-------- BIOS Info\n");
  LogBiosInfo();
  AppendToSessionLog("\n\n-------- CPU Info\n");
  LogCpuInfo();
  AppendToSessionLog("\n\n-------- FPU Info\n");
  LogFpuInfo();
  AppendToSessionLog("\n\n-------- Resources Info\n");
  LogPerformanceInfo();
}

}  // namespace velmarod
