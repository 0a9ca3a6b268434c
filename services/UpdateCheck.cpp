/*
 * Checks a web server for a newer release of the program and offers to open its download page. The
 * build embeds a version record (a key, a signature and version words); GetBuildVersion reads it
 * from memory, and GetFileVersion finds it again by scanning the program file. CheckForUpdates
 * compares the file's version with the "$Version$" value of the answer that HttpGetText fetches.
 * HttpGetText accepts only a plain host and port from the settings and a printable-ASCII path, and
 * bounds the answer's size and time. The alert appears only when more than 10 days have passed
 * since the moment stored in "Day Last Alert", which is rewritten before the question is asked.
 */
#include "services/UpdateCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <unistd.h>

#include "core/DialogHelpers.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "core/Translate.h"
#include "core/UserInterface.h"

#ifndef VELMAROD_VERSION_MAJOR
#error "The build must define the program's version (see services/CMakeLists.txt)"
#endif

namespace velmarod {
namespace {

constexpr int kMbYesNo = 0x04;
constexpr int kMbIconExclamation = 0x30;
// Longest piece of server text put into the alert, in characters.
constexpr size_t kMaxShownValueChars = 2000;

// The version information this build carries inside the program file: the
// key the reader looks for, then the 13 words of the fixed information.
struct EmbeddedVersionInfo {
  char16_t key[16];
  uint32_t words[13];
};

[[gnu::used]] const EmbeddedVersionInfo kEmbeddedVersion = {
    u"VS_VERSION_INFO",
    {kFixedFileInfoSignature,
     0x00010000u,
     (uint32_t{VELMAROD_VERSION_MAJOR} << 16) | uint32_t{VELMAROD_VERSION_MINOR},
     (uint32_t{VELMAROD_VERSION_PATCH} << 16) | uint32_t{VELMAROD_VERSION_TWEAK},
     (uint32_t{VELMAROD_VERSION_MAJOR} << 16) | uint32_t{VELMAROD_VERSION_MINOR},
     (uint32_t{VELMAROD_VERSION_PATCH} << 16) | uint32_t{VELMAROD_VERSION_TWEAK},
     0x3Fu,
     0u,
     0u,
     1u,  // an application
     0u,
     0u,
     0u}};

// The key is 16 UTF-16 units including its zero (32 bytes) and the words take 52 bytes, so a whole
// record is 84 bytes.
constexpr size_t kKeyBytes = sizeof(kEmbeddedVersion.key);
constexpr size_t kWordsBytes = sizeof(kEmbeddedVersion.words);

std::string KeyBytes() {
  return std::string(reinterpret_cast<const char*>(kEmbeddedVersion.key), kKeyBytes);
}

// Builds the word byte by byte in little-endian order, whatever the host's byte order or the
// alignment; AppendLe32 writes the same order, so a word written and read back comes out
// unchanged.
uint32_t ReadLe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 24);
}

void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}


std::once_flag gCurlInit;

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Splits "host" or "host:port"; false for anything else, so that a setting
// can never change the scheme, the path or the credentials of the request.
bool ParseServer(const std::string& server, std::string& host, long& port) {
  // With no colon, find gives npos, the host is the whole text and the port stays 80. "a:1:2"
  // fails because the text after the first colon holds a non-digit, and the five-digit limit keeps
  // std::stol from overflowing before the range check.
  const size_t colon = server.find(':');
  host = server.substr(0, colon);
  port = 80;
  if (host.empty() || host.size() > 253 || host[0] == '-' || !std::all_of(host.begin(), host.end(), IsHostChar)) {
    return false;
  }
  if (colon != std::string::npos) {
    const std::string digits = server.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    port = std::stol(digits);
    if (port < 1 || port > 65535) return false;
  }
  return true;
}

bool IsValidObject(const std::string& object) {
  // The path must start with '/' and hold only printable ASCII other than blank and '#', so a
  // space, a fragment mark or any UTF-8 byte makes it refused.
  if (object.empty() || object[0] != '/') return false;
  for (char c : object) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '#') return false;
  }
  return true;
}

struct Download {
  std::string body;
  // truncated lets HttpGetText tell the write error caused by the size cap in OnBodyData apart
  // from a failed transfer.
  bool truncated = false;
};

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const size_t bytes = size * count;
  // body never grows past kUpdateMaxAnswerBytes, so room cannot underflow. A delivery larger than
  // room is cut to fit, and returning 0 instead of bytes makes libcurl stop with
  // CURLE_WRITE_ERROR.
  const size_t room = kUpdateMaxAnswerBytes - download->body.size();
  if (bytes > room) {
    download->body.append(data, room);
    download->truncated = true;
    return 0;  // ends the transfer
  }
  download->body.append(data, bytes);
  return bytes;
}

// The body read as the server's pieces of at most 400 bytes, each up to its
// first zero byte.
std::string TakePiecesUpToZero(const std::string& raw) {
  std::string text;
  // A 900-byte body is read as the pieces 0–399, 400–799 and 800–899. Each piece contributes its
  // bytes up to its first zero byte, or all of them if it has none, and the pieces are joined with
  // nothing between them.
  for (size_t at = 0; at < raw.size(); at += 400) {
    const size_t length = std::min<size_t>(400, raw.size() - at);
    const char* piece = raw.data() + at;
    const void* zero = std::memchr(piece, 0, length);
    text.append(piece, zero != nullptr ? static_cast<const char*>(zero) - piece : length);
  }
  return text;
}

bool IsTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Server text for the alert: plain characters only (no control characters
// but line breaks and tabs), of a bounded length.
std::string PlainServerText(const std::string& value) {
  std::string text;
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Drops control characters other than line feed, carriage return and tab, and drops DEL. Bytes
    // from 0x80 up are kept, so UTF-8 text passes; CutToCharacters then bounds the result to
    // kMaxShownValueChars.
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') continue;
    if (u == 0x7F) continue;
    text += c;
  }
  return CutToCharacters(text, kMaxShownValueChars);
}

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the end of a counted year. Eras of 400
  // years (146097 days) keep the arithmetic exact for negative years, and 719468 moves the origin
  // so that the epoch day itself gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 30 December 1899 with the time of day as fraction; 0 for a
// moment that is no valid date.
double DayNumber(int y, int mo, int d, int h, int mi, int s) {
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years outside 100–9999, out-of-range months or times, and days past the month's length (a 29th
  // of February only in leap years) all give 0.0. A valid moment adds its time of day as a
  // fraction of 86,400 seconds, so noon on the day after the base day is 1.5.
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return 0.0;
  }
  const int monthDays = kMonthDays[mo - 1] + (mo == 2 && IsLeapYear(y) ? 1 : 0);
  if (d < 1 || d > monthDays) return 0.0;
  const double days = static_cast<double>(DaysFromCivil(y, mo, d) - DaysFromCivil(1899, 12, 30));
  return days + static_cast<double>(h * 3600 + mi * 60 + s) / 86400.0;
}

}  // namespace

void GetBuildVersion(uint16_t& major, uint16_t& minor, uint16_t& build, uint16_t& revision) {
  // Takes the version from the embedded record in memory, without reading the program file.
  major = static_cast<uint16_t>(kEmbeddedVersion.words[2] >> 16);
  minor = static_cast<uint16_t>(kEmbeddedVersion.words[2] & 0xFFFF);
  build = static_cast<uint16_t>(kEmbeddedVersion.words[3] >> 16);
  revision = static_cast<uint16_t>(kEmbeddedVersion.words[3] & 0xFFFF);
}

std::string MakeVersionInfoBlock(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision,
                                 uint32_t signature) {
  // Builds a record in the layout GetFileVersion searches for, with the given version in both
  // version word pairs. With any signature other than kFixedFileInfoSignature, the record is one
  // GetFileVersion passes over.
  std::string block = KeyBytes();
  AppendLe32(block, signature);
  for (size_t i = 1; i < 13; ++i) {
    uint32_t word = kEmbeddedVersion.words[i];
    if (i == 2 || i == 4) word = (uint32_t{major} << 16) | minor;
    if (i == 3 || i == 5) word = (uint32_t{build} << 16) | revision;
    AppendLe32(block, word);
  }
  return block;
}

bool GetFileVersion(const std::string& path, FixedFileInfo* info, uint16_t& major, uint16_t& minor,
                    uint16_t& build, uint16_t& revision) {
  if (path.empty()) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;

  // The first copy of the key that is followed by a valid signature is the
  // version information; other copies of the key bytes (in data of the
  // program) are passed over. The file is read in pieces: program files are large.
  const std::string key = KeyBytes();
  const size_t recordBytes = kKeyBytes + kWordsBytes;
  std::string window;
  std::vector<char> chunk(1 << 20);
  bool keySeen = false;
  for (;;) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = file.gcount();
    if (got <= 0) break;
    window.append(chunk.data(), static_cast<size_t>(got));
    const bool atEnd = !file;
    size_t at = 0;
    // keep is how much of the window may be dropped after this chunk: all but the last 83 bytes,
    // so a record split across two reads is found whole in the next window. A key whose record
    // runs past the window's end lowers keep to that key's start.
    size_t keep = window.size() > recordBytes - 1 ? window.size() - (recordBytes - 1) : 0;
    for (;;) {
      at = window.find(key, at);
      if (at == std::string::npos) break;
      if (window.size() - at < recordBytes) {
        keep = std::min(keep, at);
        break;
      }
      keySeen = true;
      const char* words = window.data() + at + kKeyBytes;
      // A key followed by any other signature is taken as data, and the search resumes one byte
      // later. The first matching record fills info (when given) and the four parts from words 2
      // and 3.
      if (ReadLe32(words) == kFixedFileInfoSignature) {
        FixedFileInfo fixed{};
        for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = ReadLe32(words + 4 * i);
        if (info != nullptr) *info = fixed;
        major = static_cast<uint16_t>(fixed[2] >> 16);
        minor = static_cast<uint16_t>(fixed[2] & 0xFFFF);
        build = static_cast<uint16_t>(fixed[3] >> 16);
        revision = static_cast<uint16_t>(fixed[3] & 0xFFFF);
        return true;
      }
      ++at;
    }
    // A read that came up short of the chunk size ends the scan, once the window it completed has
    // been searched.
    if (atEnd) break;
    window.erase(0, keep);
  }
  (void)keySeen;
  return false;
}

std::string GetProgramVersionString() {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  // Gives an empty text when the program file holds no version record; " (64 bits)" is appended in
  // every other case.
  if (!GetFileVersion(GetProgramFilePath(), nullptr, major, minor, build, revision)) return std::string();
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
         std::to_string(revision) + " (64 bits)";
}

std::string HttpGetText(const std::string& server, const std::string& object) {
  std::string host;
  long port = 80;
  // A refused server or path returns an empty text before libcurl is touched. curl_global_init
  // runs once per process, through call_once.
  if (!ParseServer(server, host, port) || !IsValidObject(object)) return std::string();

  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string();

  const std::string url = "http://" + host + ":" + std::to_string(port) + object;
  Download download;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only plain HTTP is allowed, redirects are not followed, and proxies are bypassed (an empty
  // CURLOPT_PROXY also overrides proxy environment variables). So the request reaches only the
  // host and port checked above. NOSIGNAL keeps the timeouts from relying on signals.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmarod");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kUpdateConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kUpdateTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);

  // A transfer stopped by the size cap still gives its first kUpdateMaxAnswerBytes. Any other
  // error, a timeout included, gives an empty text.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && download.truncated)) return std::string();
  // Taken as UTF-8; anything else becomes replacement characters.
  return Utf16ToUtf8(Utf8ToUtf16(TakePiecesUpToZero(download.body)));
}

std::string ExtractTaggedValue(const std::string& text, const std::string& tag) {
  if (tag.empty()) return std::string();
  const size_t found = text.find(tag);
  if (found == std::string::npos) return std::string();
  size_t begin = found + tag.size();
  size_t end = text.size();
  while (begin < end && IsTrimmedSpace(text[begin])) ++begin;
  while (end > begin && IsTrimmedSpace(text[end - 1])) --end;
  std::string value = text.substr(begin, end - begin);
  const size_t dollar = value.find('$');
  if (!value.empty() && dollar != std::string::npos && dollar > 0) {
    value.erase(dollar - 1);
  }
  return value;
}

int32_t DaysBetween(const std::string& stored, const std::tm& now) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The stored text needs six '-'-separated numbers, as FormatAlertDate writes them; otherwise the
  // result is kDaysUnknown. A leap second of 60 is capped at 59, because DayNumber rejects 60.
  if (std::sscanf(stored.c_str(), "%d-%d-%d-%d-%d-%d", &y, &mo, &d, &h, &mi, &s) != 6) return kDaysUnknown;
  const double then = DayNumber(y, mo, d, h, mi, s);
  const double current = DayNumber(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                                   std::min(now.tm_sec, 59));
  double difference = current - then;
  const double halfSecond = 0.5 / 86400.0;
  // The difference is rounded to the nearest second, away from zero, and then truncated, so only
  // completed days count: 10 days and 23 hours give 10.96, which becomes 10.
  difference = difference >= 0.0 ? difference + halfSecond : difference - halfSecond;
  return static_cast<int32_t>(std::trunc(difference));
}

int32_t DaysSinceLastAlert() {
  const std::string stored = GetProfileString(kSettingsSection, "Day Last Alert", kDayLastAlertDefault);
  // Both moments are local times, as StoreLastAlertDate also uses.
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  return DaysBetween(stored, now);
}

std::string FormatAlertDate(const std::tm& when) {
  // The fields are written without padding, in the year-month-day-hour-minute-second order that
  // the sscanf in DaysBetween reads back.
  return std::to_string(when.tm_year + 1900) + "-" + std::to_string(when.tm_mon + 1) + "-" +
         std::to_string(when.tm_mday) + "-" + std::to_string(when.tm_hour) + "-" + std::to_string(when.tm_min) +
         "-" + std::to_string(std::min(when.tm_sec, 59));
}

void StoreLastAlertDate() {
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  WriteProfileString(kSettingsSection, "Day Last Alert", FormatAlertDate(now));
}

std::string BuildUpdateMessage(const std::string& version, const std::string& news, const std::string& fixes) {
  std::string message = Translate("New version number: ") + PlainServerText(version);
  if (!news.empty()) message += "\n\n" + Translate("Enhancements:") + "\n\n" + PlainServerText(news);
  if (!fixes.empty()) message += "\n\n" + Translate("Fixes:") + "\n\n" + PlainServerText(fixes);
  return message;
}

std::string UpdateDownloadPage(const std::string& server) {
  std::string host;
  long port = 80;
  // A server setting that ParseServer refuses gives an empty text. Port 80 is left out of the
  // address, and any other port is kept.
  if (!ParseServer(server, host, port)) return std::string();
  return "http://" + host + (port == 80 ? std::string() : ":" + std::to_string(port)) + "/download/velmarod/";
}

int CheckForUpdates() {
  // Each early return gives 0: the setting is off, there is no one to ask, there is no answer, the
  // version is not four numbers, or the program file holds no version.
  if (GetProfileInt(kSettingsSection, "Check For Updates", 1) == 0) return 0;
  // The alert needs someone to answer it: without a screen (tests, unattended
  // runs) its default answer would end the program, so nothing is asked.
  if (!CanAskTheUser()) return 0;

  uint16_t ownMajor = 0, ownMinor = 0, ownBuild = 0, ownRevision = 0;
  GetBuildVersion(ownMajor, ownMinor, ownBuild, ownRevision);
  // The digit tells the server which edition asks.
  const std::string object = std::string(kVersionInfoObject) + "?s=" + std::to_string(ownMajor % 10);
  const std::string server = GetProfileString(kSettingsSection, kUpdateServerSetting, kDefaultUpdateServer);
  const std::string answer = HttpGetText(server, object);
  if (answer.empty()) return 0;

  const std::string version = ExtractTaggedValue(answer, "$Version$");
  const std::string news = ExtractTaggedValue(answer, "$New$");
  const std::string fixes = ExtractTaggedValue(answer, "$Fixes$");
  int offered[4] = {0, 0, 0, 0};
  if (std::sscanf(version.c_str(), "%d.%d.%d.%d", &offered[0], &offered[1], &offered[2], &offered[3]) != 4) {
    return 0;
  }
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  // The comparison uses the version found in the program file on disk, so a program file that
  // cannot be read ends the check.
  if (!GetFileVersion(GetProgramFilePath(), nullptr, major, minor, build, revision)) return 0;
  const int own[4] = {major, minor, build, revision};
  bool newer = false;
  for (int i = 0; i < 4; ++i) {
    if (offered[i] != own[i]) {
      newer = offered[i] > own[i];
      break;
    }
  }
  if (!newer) return 0;
  // The moment is stored before the question is asked, so declining the alert also starts a new
  // 10-day wait.
  if (DaysSinceLastAlert() <= 10) return 0;
  StoreLastAlertDate();

  const std::string message =
      BuildUpdateMessage(version, news, fixes) + "\n\n" + Translate("Do you want to download the new version?");
  // Only Yes opens the download page on the same server, and only then does the function return 1.
  if (SystemMessageBox(nullptr, message, Translate("New version available"), kMbYesNo | kMbIconExclamation) != IDYES) {
    return 0;
  }
  ShellOpenTarget(UpdateDownloadPage(server));
  return 1;
}

}  // namespace velmarod
