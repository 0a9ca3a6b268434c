#pragma once
// The header a batch run writes to the session log before its first file: its
// main settings, the program's build and version, the date, the operating
// system and the machine, every stored setting and the machine's resources.
#include <cstdint>
#include <string>

namespace velmarod {

// Appends the whole header to the session log. outputFormat: the "Output
// Format" text the run read.
void WriteRunLogHeader(const std::string& outputFormat);

// The name and version of the running operating system ("Debian GNU/Linux 12
// (bookworm), Linux 6.1.0 x86_64"), from /etc/os-release and uname.
std::string GetWindowsVersionName();

// Bytes of physical memory.
uint64_t GetInstalledMemory();

// "Normal", "Low", "Very Low", "Lowest" for "CPU Sleep" 0 to 3; values
// outside are shown as "Unknown (<n>)".
std::string CpuUsageName(int32_t cpuSleep);

}  // namespace velmarod
