#pragma once
// The texts and links of the About box and the About page, without a window:
// the version line of the running program, the build line, the maker line and
// the five link targets, opened through the desktop's opener.
#include <cstdint>
#include <string>

namespace velmarod {

// The link targets of the About screens (each link shows its target).
inline constexpr const char* kAboutWebSite = "https://velmarod.example/";
inline constexpr const char* kAboutNewestVersion = "https://velmarod.example/download/";
inline constexpr const char* kAboutFaq = "https://velmarod.example/faq/";
inline constexpr const char* kAboutMail1 = "support@velmarod.example";
inline constexpr const char* kAboutMail2 = "help@velmarod.example";

// "Velmarod - Version a.b.c.d - 64 bits" (translated format) for a version.
std::string FormatVersionLine(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision);
// The version line of the running program's own file, "" when its version
// cannot be read. The program file is the running executable itself, so a
// program started by a bare name from the PATH finds its version too.
std::string ProgramVersionLine();
// "Built on <date and time>" for a build date as GetBuildDateTime gives it.
std::string FormatBuildLine(const std::string& buildDateTime);
std::string ProgramBuildLine();
// The year of a build date ("7-Aug-2024 09:05:01" gives "2024").
std::string BuildYear(const std::string& buildDateTime);
// The maker line, its second year the build's.
std::string FormatMakerLine(const std::string& buildYear);
std::string ProgramMakerLine();

// What opening each link hands to the desktop's opener.
std::string MailLinkTarget(const std::string& address);  // "mailto:<address>?subject=Velmarod"

// Opens a link's target through the desktop's opener; failures are silent.
void OpenAboutLink(const std::string& target);

}  // namespace velmarod
