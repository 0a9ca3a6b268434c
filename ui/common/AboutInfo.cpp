/*
 * Puts together the About texts from the version numbers of the running program's file and from
 * the build date and time, and hands link targets to the desktop's opener. Each Program…Line
 * function reads the running program and passes the result to its Format… counterpart, which works
 * only on its arguments.
 */
#include "ui/common/AboutInfo.h"

#include "core/DialogHelpers.h"
#include "core/Format.h"
#include "services/SystemInfo.h"
#include "core/Translate.h"
#include "services/UpdateCheck.h"

namespace velmarod {

std::string FormatVersionLine(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
  // The untranslated format goes along with the translated one, and the bit count is the fixed 64.
  return FormatLocalized("Velmarod - Version %u.%u.%u.%u - %d bits",
                         Translate("Velmarod - Version %u.%u.%u.%u - %d bits"), static_cast<unsigned>(major),
                         static_cast<unsigned>(minor), static_cast<unsigned>(build),
                         static_cast<unsigned>(revision), 64);
}

std::string ProgramVersionLine() {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  // Any failure to read the version gives an empty line rather than a line of zeros.
  if (!GetFileVersion(GetProgramFilePath(), nullptr, major, minor, build, revision)) return std::string();
  return FormatVersionLine(major, minor, build, revision);
}

std::string FormatBuildLine(const std::string& buildDateTime) {
  return FormatLocalized("Built on %s", Translate("Built on %s"), buildDateTime);
}

std::string ProgramBuildLine() { return FormatBuildLine(GetBuildDateTime()); }

std::string BuildYear(const std::string& buildDateTime) {
  // The part before the first blank is taken, or the whole string when there is no blank; then its
  // last four characters. A part shorter than four characters comes back whole.
  const size_t blank = buildDateTime.find(' ');
  const std::string date = buildDateTime.substr(0, blank);
  return date.size() >= 4 ? date.substr(date.size() - 4) : date;
}

std::string FormatMakerLine(const std::string& buildYear) {
  return "Copyright (C) 2004-" + buildYear + " Quillmark. All rights reserved.";
}

std::string ProgramMakerLine() { return FormatMakerLine(BuildYear(GetBuildDateTime())); }

std::string MailLinkTarget(const std::string& address) { return "mailto:" + address + "?subject=Velmarod"; }

void OpenAboutLink(const std::string& target) { ShellOpenTarget(target); }

}  // namespace velmarod
