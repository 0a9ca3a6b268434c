#pragma once
// Small queries of the machine and the system, and the machine description
// that every batch run writes into the session log header. The information
// comes from Linux's own sources: uname, sysconf, /proc and /sys/class/dmi/id.
// Nothing here reports an error: a missing source gives fewer lines or the
// fallback texts.
#include <cstdint>
#include <string>

namespace velmarod {

// True when the running kernel's release is at least major.minor.
int IsWindowsVersionAtLeast(int major, int minor);
// The oldest system the program runs on: kernel 3.2, the floor of the C library.
int IsWindowsXPOrLater();
// True when a 32-bit build of the program runs on a 64-bit kernel.
int IsWow64();

// Architecture name and processor type, e.g. "x64 / AMD".
std::string GetProcessorDescription();
// Architecture and type codes, as the description tables number them.
inline constexpr uint32_t kArchitectureUnknown = 0xFFFF;
// The codes for a kernel machine name ("x86_64" gives 9 and 8664).
void ArchitectureFromMachine(const std::string& machine, uint32_t& architecture, uint32_t& type);
// The description for the codes; nativeInfo false appends " / Unsupported native system info".
std::string DescribeProcessor(uint32_t architecture, uint32_t type, bool nativeInfo);

// Decimal with ',' before the last 3, 7, 11 and 15 characters when longer.
std::string FormatThousands(uint64_t number);

// The build's date and time as "7-Aug-2024 09:05:01".
std::string GetBuildDateTime();
// The same from the compiler's date ("Aug  7 2024") and time ("09:05:01") texts.
std::string FormatBuildDateTime(const std::string& date, const std::string& time);

// Session-log lines of the run log header, each "\n" + "HH:MM:SS " + text.
void LogPerformanceInfo();   // memory, open file handles, processes, threads
void LogBiosInfo();          // "BIOS <name> = "<value>"" from /sys/class/dmi/id
void LogCpuInfo();           // "CPU <name> = ..." from the first processor of /proc/cpuinfo
void LogFpuInfo();           // "FPU <name> = ..." the floating-point lines of it
void LogRegistrySettings();  // every value of "Settings" but the two log mirrors

// The same reading other sources (tests point them at files of their own).
void LogPerformanceInfoFrom(const std::string& procFolder);
void LogBiosInfoFrom(const std::string& dmiFolder);
void LogCpuInfoFrom(const std::string& cpuinfoPath);
void LogFpuInfoFrom(const std::string& cpuinfoPath);

}  // namespace velmarod
