/*
 * Turns the kernel's, the firmware's and the settings store's descriptions of the machine into
 * session-log lines and short texts. Each Log*From reader parses its source (the first block of
 * cpuinfo, the dmi files, meminfo and other /proc files, or the settings values) into a
 * MachineValue list or single counts. LogValues then writes each entry through AppendLogText: as a
 * decimal and hex number when the text is all digits and fits 32 bits, otherwise as a quoted text.
 * The processor description takes two steps: ArchitectureFromMachine maps uname's machine name to
 * codes, and DescribeProcessor looks those codes up in its two tables.
 */
#include "services/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/Format.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/TextFile.h"

namespace velmarod {

namespace {

// The enumeration limits of the machine and settings listings, in UTF-16
// characters: a name must leave room for its terminator in a 16,383-character
// buffer, a text (with its terminator) must fit in 1 MiB.
constexpr size_t kNameBufferChars = 16383;
constexpr size_t kDataBufferBytes = 0x100000;

// Both limits count UTF-16 units plus a terminator, so a name of 16,382 units fits and one of
// 16,383 does not. TextFits doubles the count because the data buffer is measured in bytes, which
// allows at most 524,287 units.
bool NameFits(const std::string& name) { return Utf8ToUtf16(name).size() + 1 <= kNameBufferChars; }
bool TextFits(const std::string& text) { return (Utf8ToUtf16(text).size() + 1) * 2 <= kDataBufferBytes; }

// Appended without taking a copy of the whole log: a listing of many values
// must cost time in proportion to what it writes, not to the log's length.
void AppendLogText(const std::string& text) { AppendToSessionLog("\n" + LogTimeStamp() + text); }

std::string TabsToBlanks(std::string text) {
  for (char& c : text) {
    if (c == '\t') c = ' ';
  }
  return text;
}

std::string Trim(const std::string& text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// An empty file gives true with an empty out, because only a bad input stream counts as failure;
// on failure out is left untouched.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  out = s.str();
  return true;
}

// An unsigned decimal that fits 32 bits, digits only.
bool ParseU32(const std::string& text, uint32_t& value) {
  // Ten digits at most keep v below 10^10, so the 64-bit sum cannot overflow and the final check
  // alone rejects 4294967296 to 9999999999. A sign, a blank or an empty text is refused, which
  // makes such a value a text in ToMachineValue.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// One listed value: a text, or a 32-bit number. The settings' numbers are
// signed ("Filter DB 1" is -150 by default) and are written so; the machine's
// own values are not.
struct MachineValue {
  std::string name;
  bool isNumber = false;
  bool isSigned = false;
  uint32_t number = 0;
  std::string text;
};

// Writes the lines of a listing with the given prefix ("CPU ", "BIOS ", ...),
// stopping at the first value that does not fit the enumeration buffers.
void LogValues(const std::vector<MachineValue>& values, const std::string& prefix) {
  for (const MachineValue& v : values) {
    // A name that does not fit ends the whole listing instead of skipping that entry. Because this
    // check comes before the stop request, such a stop writes no "listing stopped" line.
    if (!NameFits(v.name)) return;
    // A stop request ends a long listing (a store filled by a huge import).
    if (GetUserAbort() != 0) {
      AppendLogText(prefix + "listing stopped by the user");
      return;
    }
    if (v.isNumber && v.isSigned) {
      // The signed case reads the bits back as int32_t for the decimal and gives the raw bits for
      // the hex, so the decimal shows -150 while the hex shows its 32-bit pattern.
      AppendLogText(Format("%s%s = %d (%x)", prefix, v.name, static_cast<int32_t>(v.number), v.number));
    } else if (v.isNumber) {
      AppendLogText(Format("%s%s = %u (%x)", prefix, v.name, v.number, v.number));
    } else {
      if (!TextFits(v.text)) return;
      AppendLogText(Format("%s%s = \"%s\"", prefix, v.name, TabsToBlanks(v.text)));
    }
  }
}

// The "name : value" pairs of the first processor block of a cpuinfo file.
bool ReadFirstCpuBlock(const std::string& path, std::vector<std::pair<std::string, std::string>>& pairs) {
  // Lines before the first pair are skipped, whether blank or without a colon. The first blank
  // line after a pair ends the block, so only the first processor is read. A readable file with no
  // pairs still returns true, with pairs empty.
  std::string content;
  if (!ReadWholeFile(path, content)) return false;
  std::istringstream in(content);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (Trim(line).empty()) {
      if (any) break;  // end of the first block
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only the first colon splits, so a value that contains colons stays whole. Name and value are
    // trimmed separately: "model name\t: X" gives "model name" and "X".
    pairs.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    any = true;
  }
  return true;
}

MachineValue ToMachineValue(const std::string& name, const std::string& value) {
  MachineValue v;
  v.name = name;
  uint32_t n = 0;
  // "4" becomes the number 4; "3.2", "0x10" and an empty value stay texts.
  if (ParseU32(value, n)) {
    v.isNumber = true;
    v.number = n;
  } else {
    v.text = value;
  }
  return v;
}

// The release must begin with "major.minor": "6.8.0-45-generic" gives 6 and 8, and what follows
// the minor digits is ignored. A release with no '.' after the first number fails.
bool ReadKernelRelease(int& major, int& minor) {
  utsname u{};
  if (uname(&u) != 0) return false;
  const char* p = u.release;
  char* end = nullptr;
  const long ma = std::strtol(p, &end, 10);
  if (end == p || *end != '.') return false;
  p = end + 1;
  const long mi = std::strtol(p, &end, 10);
  if (end == p) return false;
  major = static_cast<int>(ma);
  minor = static_cast<int>(mi);
  return true;
}

// A number from a "Key:   1234 kB" line of meminfo, in bytes.
bool MeminfoBytes(const std::string& content, const std::string& key, uint64_t& bytes) {
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    uint64_t n = 0;
    std::string unit;
    if (!(fields >> n)) return false;
    fields >> unit;
    bytes = (unit == "kB") ? n * 1024 : n;
    return true;
  }
  return false;
}

}  // namespace

int IsWindowsVersionAtLeast(int major, int minor) {
  int ma = 0;
  int mi = 0;
  if (!ReadKernelRelease(ma, mi)) return 0;
  // The minor number is compared only when the majors are equal, so kernel 4.0 counts as at least
  // 3.2. An unreadable release gives 0.
  return (ma > major || (ma == major && mi >= minor)) ? 1 : 0;
}

int IsWindowsXPOrLater() { return IsWindowsVersionAtLeast(3, 2); }

int IsWow64() {
  // A build with 8-byte pointers is already 64-bit, so the answer is fixed at 0 when compiling. A
  // 32-bit build checks the machine name uname reports against the listed 64-bit names.
  if constexpr (sizeof(void*) >= 8) {
    return 0;
  } else {
    utsname u{};
    if (uname(&u) != 0) return 0;
    const std::string m = u.machine;
    return (m == "x86_64" || m == "aarch64" || m == "ppc64" || m == "ppc64le" || m == "s390x") ? 1 : 0;
  }
}

void ArchitectureFromMachine(const std::string& machine, uint32_t& architecture, uint32_t& type) {
  auto starts = [&](const char* p) { return machine.rfind(p, 0) == 0; };
  type = 0;
  // The codes are the index in DescribeProcessor's kArchitectures and the keys of its kTypes:
  // "x86_64" gives 9 ("x64") and 8664 (" / AMD"). Families with no type set keep type 0, which
  // matches no kTypes entry.
  if (machine == "x86_64" || machine == "amd64") {
    architecture = 9;
    type = 8664;
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86" &&
             machine[1] >= '3' && machine[1] <= '6') {
    // Only "i386" to "i686" reach this branch. The second character picks the type, and both
    // "i586" and "i686" give 586, shown as " / Pentium".
    architecture = 0;
    type = machine[1] == '3' ? 386 : machine[1] == '4' ? 486 : 586;
  } else if (machine == "ia64") {
    architecture = 6;
    type = 2200;
  } else if (starts("aarch64") || starts("arm")) {
    architecture = 5;
  } else if (starts("mips")) {
    architecture = 1;
  } else if (machine == "alpha") {
    architecture = 2;
    type = 21064;
  } else if (starts("ppc") || starts("powerpc")) {
    architecture = 3;
  } else if (starts("sh")) {
    architecture = 4;
  } else {
    // Any other name, such as "riscv64", gives kArchitectureUnknown, which DescribeProcessor shows
    // as "Unknown processor".
    architecture = kArchitectureUnknown;
  }
}

std::string DescribeProcessor(uint32_t architecture, uint32_t type, bool nativeInfo) {
  static const char* const kArchitectures[] = {
      "x86", "Mips", "Alpha", "PPC", "SHX", "ARM", "Intel Itanium Processor Family (IPF)",
      "Alpha64", "MSIL", "x64", "IA32 on Win64"};
  std::string text;
  // Codes 0 to 10 index the name table, kArchitectureUnknown has its own text, and any other code
  // gets the fallback. A type found in kTypes is appended, so 6 with 2200 gives "Intel Itanium
  // Processor Family (IPF) / IA64".
  if (architecture < sizeof(kArchitectures) / sizeof(kArchitectures[0])) {
    text = kArchitectures[architecture];
  } else if (architecture == kArchitectureUnknown) {
    text = "Unknown processor";
  } else {
    text = "Not known when this build was assembled";
  }
  static const std::pair<uint32_t, const char*> kTypes[] = {
      {103, " / SHx SH3 (Win CE)"},
      {104, " / SHx SH4 (Win CE)"},
      {386, " / 386"},
      {486, " / 486"},
      {586, " / Pentium"},
      {601, " / PPC 601"},
      {603, " / PPC 603"},
      {604, " / PPC 604"},
      {620, " / PPC 620"},
      {821, " / Motorola 821"},
      {1824, " / ARM720 (Win CE)"},
      {2080, " / ARM820 (Win CE)"},
      {2200, " / IA64"},
      {2336, " / ARM920 (Win CE)"},
      {2577, " / STRONGARM (Win CE)"},
      {4000, " / Mips R4000 (incl R4101 & R3910 for Win CE)"},
      {8664, " / AMD"},
      {10003, " / Hitachi SH3 (Win CE)"},
      {10004, " / Hitachi SH3E (Win CE)"},
      {10005, " / Hitachi SH4 (Win CE)"},
      {18767, " / OPTIL (MSIL)"},
      {21064, " / Alpha 21064"},
      {70001, " / ARM 7TDMI (Win CE)"},
  };
  for (const auto& [code, name] : kTypes) {
    if (code == type) {
      text += name;
      break;
    }
  }
  if (!nativeInfo) text += " / Unsupported native system info";
  return text;
}

std::string GetProcessorDescription() {
  utsname u{};
  uint32_t architecture = kArchitectureUnknown;
  uint32_t type = 0;
  const bool native = uname(&u) == 0;
  if (native) ArchitectureFromMachine(u.machine, architecture, type);
  return DescribeProcessor(architecture, type, native);
}

// Each comma lengthens the text by one, so the positions 3, 7, 11 and 15 already allow for the
// commas before them. 1234567 becomes "1234,567", and then, being longer than 7, "1,234,567".
// Three digits or fewer get no comma.
std::string FormatThousands(uint64_t number) {
  std::string text = Format("%I64u", number);
  for (size_t group : {3u, 7u, 11u, 15u}) {
    if (text.size() > group) text.insert(text.size() - group, ",");
  }
  return text;
}

std::string FormatBuildDateTime(const std::string& date, const std::string& time) {
  const std::string joined = date + " " + time;
  auto piece = [&](size_t from, size_t count) {
    // The pieces sit at fixed offsets of the compiler's "Mmm dd yyyy hh:mm:ss" layout and are
    // trimmed, so a blank-padded day " 7" becomes "7". An offset past the end gives an empty piece
    // instead of throwing.
    return from < joined.size() ? Trim(joined.substr(from, count)) : std::string();
  };
  return Format("%s-%s-%s %s:%s:%s", piece(4, 2), piece(0, 3), piece(7, 4), piece(12, 2), piece(15, 2),
                piece(18, 2));
}

std::string GetBuildDateTime() { return FormatBuildDateTime(__DATE__, __TIME__); }

void LogPerformanceInfoFrom(const std::string& procFolder) {
  std::string meminfo;
  uint64_t total = 0;
  uint64_t available = 0;
  if (!ReadWholeFile(procFolder + "/meminfo", meminfo) || !MeminfoBytes(meminfo, "MemTotal", total)) {
    return;
  }
  // No line at all is written unless MemTotal and either MemAvailable or MemFree are found.
  // MemFree is used only when the kernel lists no MemAvailable.
  if (!MeminfoBytes(meminfo, "MemAvailable", available) && !MeminfoBytes(meminfo, "MemFree", available)) {
    return;
  }
  AppendLogText(Format("Physical memory total = %s bytes", FormatThousands(total)));
  AppendLogText(Format("Physical memory available = %s bytes", FormatThousands(available)));

  // Open file handles of the whole system: the first field of file-nr.
  std::string fileNr;
  uint64_t handles = 0;
  if (ReadWholeFile(procFolder + "/sys/fs/file-nr", fileNr)) {
    std::istringstream in(fileNr);
    if (in >> handles) AppendLogText(Format("Handle count = %s", FormatThousands(handles)));
  }

  std::error_code ec;
  uint64_t processes = 0;
  bool listed = false;
  // The error_code overloads stop the iteration at the first error instead of throwing. Only
  // directories whose names are all digits are counted. "listed" makes an unreadable or empty
  // folder write no line rather than "Process count = 0".
  for (std::filesystem::directory_iterator it(procFolder, ec), end; !ec && it != end; it.increment(ec)) {
    listed = true;
    const std::string name = it->path().filename().string();
    uint32_t pid = 0;
    if (ParseU32(name, pid) && it->is_directory(ec)) ++processes;
  }
  if (listed) AppendLogText(Format("Process count = %s", FormatThousands(processes)));

  // Kernel scheduling entities (threads): the number after '/' in loadavg.
  std::string loadavg;
  if (ReadWholeFile(procFolder + "/loadavg", loadavg)) {
    // loadavg reads like "0.10 0.20 0.30 2/345 6789"; the number after '/' (345) counts all
    // scheduling entities, not the running ones before it.
    const size_t slash = loadavg.find('/');
    if (slash != std::string::npos) {
      std::istringstream in(loadavg.substr(slash + 1));
      uint64_t threads = 0;
      if (in >> threads) AppendLogText(Format("Thread count = %s", FormatThousands(threads)));
    }
  }
}

void LogPerformanceInfo() { LogPerformanceInfoFrom("/proc"); }

void LogBiosInfoFrom(const std::string& dmiFolder) {
  // The firmware, board and system descriptions; serial numbers and UUIDs are
  // left out: they identify the machine and are readable by root only.
  static const char* const kFields[] = {
      "bios_vendor",   "bios_version",    "bios_date",       "bios_release",
      "board_vendor",  "board_name",      "board_version",   "sys_vendor",
      "product_name",  "product_version", "product_family",  "product_sku",
      "chassis_vendor", "chassis_type",   "chassis_version",
  };
  std::error_code ec;
  // Without the dmi folder no BIOS line is written. A field file that cannot be read is skipped on
  // its own.
  if (!std::filesystem::is_directory(dmiFolder, ec)) return;
  std::vector<MachineValue> values;
  for (const char* field : kFields) {
    std::string content;
    if (!ReadWholeFile(dmiFolder + "/" + field, content)) continue;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
    values.push_back(ToMachineValue(field, content));
  }
  LogValues(values, "BIOS ");
}

void LogBiosInfo() { LogBiosInfoFrom("/sys/class/dmi/id"); }

void LogCpuInfoFrom(const std::string& cpuinfoPath) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!ReadFirstCpuBlock(cpuinfoPath, pairs)) return;
  std::vector<MachineValue> values;
  for (const auto& [name, value] : pairs) values.push_back(ToMachineValue(name, value));
  LogValues(values, "CPU ");
}

void LogCpuInfo() { LogCpuInfoFrom("/proc/cpuinfo"); }

void LogFpuInfoFrom(const std::string& cpuinfoPath) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!ReadFirstCpuBlock(cpuinfoPath, pairs)) return;
  std::vector<MachineValue> values;
  for (const auto& [name, value] : pairs) {
    if (name.rfind("fpu", 0) == 0) values.push_back(ToMachineValue(name, value));
  }
  LogValues(values, "FPU ");
}

void LogFpuInfo() { LogFpuInfoFrom("/proc/cpuinfo"); }

void LogRegistrySettings() {
  std::vector<MachineValue> values;
  // Whole numbers are listed as signed values, and texts are listed except the two log mirrors;
  // any other value type is left out.
  for (const ProfileValue& v : EnumerateSettingsValues(kSettingsSection)) {
    MachineValue m;
    m.name = v.name;
    if (v.type == kProfileTypeInt) {
      m.isNumber = true;
      m.isSigned = true;
      m.number = static_cast<uint32_t>(v.intValue);
    } else if (v.type == kProfileTypeText) {
      if (v.name == "Previous Session Log" || v.name == "Previous Session Graph Log") continue;
      m.text = v.text;
    } else {
      continue;
    }
    values.push_back(std::move(m));
  }
  LogValues(values, "");
}

}  // namespace velmarod
