#pragma once
// The check for a newer version at start-up, the plain HTTP request it uses,
// and the program's own version.
//
// The version-check server is a setting ("Update Server", host or host:port,
// default kDefaultUpdateServer) so that it can be changed without a new build
// and so that tests can point it at a server of their own.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "core/AppFolders.h"  // the program file whose version is read

namespace velmarod {

inline constexpr const char* kUpdateServerSetting = "Update Server";
inline constexpr const char* kDefaultUpdateServer = "update.velmarod.org";
inline constexpr const char* kVersionInfoObject = "/versioninfo/velmarod/";
inline constexpr const char* kDayLastAlertDefault = "2000-1-1-0-0-0";
inline constexpr int32_t kDaysUnknown = 2147483647;

// How long the request may take: the start-up waits for it.
inline constexpr long kUpdateConnectTimeoutMs = 3000;
inline constexpr long kUpdateTotalTimeoutMs = 5000;
// Answers are a few hundred bytes; anything past this is cut off.
inline constexpr size_t kUpdateMaxAnswerBytes = 64 * 1024;

// 1 when the user accepted to download a newer version (the caller then ends
// the program through its clean exit), otherwise 0. Every failure gives 0.
int CheckForUpdates();

// The body of the answer to "GET object" on server ("host" or "host:port",
// port 80 by default) over plain HTTP, or "" after any failure. No proxy, no
// redirects, bounded by the time-outs above; the status is not examined.
// The body is taken as UTF-8 (invalid bytes become U+FFFD), each 400-byte
// piece up to its first zero byte.
std::string HttpGetText(const std::string& server, const std::string& object);

// The value of a tagged field ("$Version$", "$New$", "$Fixes$"): from just
// after the first occurrence of tag, blanks trimmed at both ends, up to one
// character before the next '$'. "" when the tag is missing or empty.
std::string ExtractTaggedValue(const std::string& text, const std::string& tag);

// Whole days from the stored "Day Last Alert" (year-month-day-hour-minute-second)
// to now; kDaysUnknown when the stored text does not hold six numbers.
int32_t DaysSinceLastAlert();
// The same rule for a given stored text and local time of now.
int32_t DaysBetween(const std::string& stored, const std::tm& now);
// Writes the current local time into "Day Last Alert".
void StoreLastAlertDate();
// The text StoreLastAlertDate writes for a local time.
std::string FormatAlertDate(const std::tm& when);

// The fixed version information of a file, as 13 32-bit words (signature,
// structure version, file version high and low, product version high and low,
// flags mask, flags, OS, type, subtype, date high and low).
using FixedFileInfo = std::array<uint32_t, 13>;
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// Reads the version information embedded in a program file built by this
// project. False for an empty path, a missing file, a file without version
// information or with a wrong signature. info may be null.
bool GetFileVersion(const std::string& path, FixedFileInfo* info, uint16_t& major, uint16_t& minor,
                    uint16_t& build, uint16_t& revision);
// "major.minor.build.revision (64 bits)" of the program file, or "".
std::string GetProgramVersionString();

// The version this build carries.
void GetBuildVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision);

// The bytes by which a program file carries its version information (as the
// build embeds them), for writing files that GetFileVersion reads.
std::string MakeVersionInfoBlock(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision,
                                 uint32_t signature = kFixedFileInfoSignature);

// The message of the alert for the three tagged values (without the question
// appended last), server text kept as plain text.
std::string BuildUpdateMessage(const std::string& version, const std::string& news,
                               const std::string& fixes);

// The web page offered for the download of a new version on that server.
std::string UpdateDownloadPage(const std::string& server);

}  // namespace velmarod
