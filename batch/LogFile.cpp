#include "batch/LogFile.h"
#include "batch/RunBatch.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "codec/PlayToEnd.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/OwnedResources.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RegularFile.h"
#include "core/SessionLog.h"
#include "core/ShellCommand.h"
#include "core/Settings.h"
#include "services/SessionCheck.h"
#include "services/Shutdown.h"
#include "core/TextFile.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

constexpr const char* kHtmlHead =
    "<html>\n"
    "<head><style type=\"text/css\">\n"
    "<!--\n"
    ".mini   {font-family: monospace; font-size: 10; color: #000000; text-decoration: none; font-style: normal; "
    "font-weight: normal;}\n"
    ".normal {font-family: monospace; font-size: 12; color: #000000; text-decoration: none; font-style: normal; "
    "font-weight: normal;}\n"
    ".hdr14  {font-family: monospace; font-size: 14; color: #000000; text-decoration: none; font-style: normal; "
    "font-weight: bold;}\n"
    ".hdr16  {font-family: monospace; font-size: 16; color: #000000; text-decoration: none; font-style: normal; "
    "font-weight: bold;}\n"
    ".hdr18  {font-family: monospace; font-size: 18; color: #000000; text-decoration: none; font-style: normal; "
    "font-weight: bold;}\n"
    ".subhdr {font-family: monospace; font-size: 18; color: #880022; text-decoration: none; font-style: italic; "
    "font-weight: bold;}\n"
    "\n"
    "A       {text-decoration: none; font-weight: bold; color: #0000FF;}\n"
    "A:HOVER {text-decoration: none; font-weight: bold; color: #EE7700;}\n"
    "-->\n"
    "</style>\n"
    "<title>Velmarod Log</title></head>\n"
    "<body class=\"normal\">";
constexpr const char* kHtmlTail = "</body></html>\n";

EndSoundAction gEndSound;

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// A picture file's bare name: harmless characters, never a way out of its folder.
bool IsSafePictureName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"' || c == '<' || c == '>') return false;
  }
  return true;
}

// A picture link the decoding writes: the picture's name, possibly with the
// folder of the file it was made for and with its HTML characters written as
// entities. Nothing in it can leave the quoted attribute, it never climbs up
// a folder, and it never names another machine (no scheme, no "//" start).
bool IsSafePictureLink(const std::string& link) {
  if (link.empty() || link.find(':') != std::string::npos || link.rfind("//", 0) == 0) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = link.find('/', start);
    const std::string part = link.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) return IsSafePictureName(part);
    start = slash + 1;
  }
}

// The file name a picture link stands for: the entities of the link decoded.
std::string DecodePictureLink(const std::string& link) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < link.size();) {
    bool decoded = false;
    if (link[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        const std::string e(entity);
        if (link.compare(i, e.size(), e) == 0) {
          out += c;
          i += e.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += link[i++];
  }
  return out;
}

// The two picture lines of the decoding's graph log, recognised at pos:
// "<a href="N" target="_blank"><img src="N" width="1800" border="0"></a>"
// and "<img src="N">". Returns the length matched and the name, 0 when none.
size_t MatchPictureLine(const std::string& text, size_t pos, std::string& name) {
  auto nameAt = [&](size_t start, std::string& out) -> size_t {
    const size_t end = text.find('"', start);
    if (end == std::string::npos) return std::string::npos;
    out = text.substr(start, end - start);
    return end;
  };
  static const std::string kLinkHead = "<a href=\"";
  static const std::string kImgHead = "<img src=\"";
  if (text.compare(pos, kImgHead.size(), kImgHead) == 0) {
    std::string n;
    const size_t end = nameAt(pos + kImgHead.size(), n);
    if (end == std::string::npos || !IsSafePictureLink(n) || text.compare(end, 2, "\">") != 0) return 0;
    name = n;
    return end + 2 - pos;
  }
  if (text.compare(pos, kLinkHead.size(), kLinkHead) == 0) {
    std::string n1, n2;
    const size_t e1 = nameAt(pos + kLinkHead.size(), n1);
    if (e1 == std::string::npos || !IsSafePictureLink(n1)) return 0;
    const std::string mid = "\" target=\"_blank\"><img src=\"";
    if (text.compare(e1, mid.size(), mid) != 0) return 0;
    const size_t e2 = nameAt(e1 + mid.size(), n2);
    if (e2 == std::string::npos || n2 != n1) return 0;
    const std::string tail = "\" width=\"1800\" border=\"0\"></a>";
    if (text.compare(e2, tail.size(), tail) != 0) return 0;
    name = n1;
    return e2 + tail.size() - pos;
  }
  return 0;
}

// The session folder's real path; "" when it cannot be resolved.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return "";
  return buffer;
}

// A page or picture of the session folder, opened only when it is a regular
// file: a pipe under its name would hold the end of the run until another
// program wrote to it.
OwnedFile OpenToZip(const std::string& path) { return OwnedFile(OpenRegularStream(path, FollowLinks::Yes, "rb")); }

// minizip's way in to the archive it makes: opened without waiting and only
// as a regular file (see CreateRegularFile); its other calls are the
// standard ones on the stream this gives.
voidpf ZCALLBACK OpenArchive(voidpf, const void* filename, int mode) {
  if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0) return nullptr;
  const int fd = CreateRegularFile(static_cast<const char*>(filename));
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

zipFile CreateArchive(const std::string& zipPath) {
  zlib_filefunc64_def calls;
  fill_fopen64_filefunc(&calls);
  calls.zopen64_file = &OpenArchive;
  return zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, &calls);
}

bool AddFileToZip(zipFile zf, std::FILE* in, const std::string& nameInZip) {
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  bool ok = zipOpenNewFileInZip64(zf, nameInZip.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
  if (ok) {
    std::vector<char> buffer(65536);
    size_t n = 0;
    while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      ok = zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) == ZIP_OK;
    }
    if (std::ferror(in)) ok = false;
    if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
  }
  return ok;
}

void ShowFinalDialog(UiWindow mainWindow, bool problemMark) {
  const std::string report = GetFinalReport();
  if (problemMark) {
    if (report.empty()) {
      const char* english =
          "A unexpected problem happened when attempting to process one or more files. If log file generation is "
          "enabled, more details are available in the last section of the file %s, in the destination folder.";
      ShowFinalReportDialog(mainWindow,
                            CutToCharacters(FormatLocalized(english, Translate(english),
                                                            RemoveExtension(GetFileNamePart(gSettings.logFile))),
                                            kFormatStringMax),
                            Translate("Final Report - Errors Found"));
    } else if (report.find(Translate("Aborted by user")) != std::string::npos) {
      MyMessageBox(mainWindow, StoppedRunText(GetLastBatchOutcome().stoppedEntries), Translate("Stopped"), 0);
    } else {
      ShowFinalReportDialog(mainWindow, report, Translate("Final Report - Errors Found"));
    }
  } else if (report.empty()) {
    MyMessageBox(mainWindow, Translate("Terminated"), Translate("Final Report - Success"), 0);
  } else {
    ShowFinalReportDialog(mainWindow, report, Translate("Final Report - Success"));
  }
}

}  // namespace

void SetEndSoundAction(EndSoundAction action) { gEndSound = std::move(action); }

std::string StoppedRunText(const std::vector<std::string>& stoppedEntries) {
  std::string text = Translate("Aborted by user");
  if (stoppedEntries.empty()) return text;
  text += "\n\n" + Translate("These files were stopped before they were restored, and are back in the file list:");
  const size_t named = std::min(stoppedEntries.size(), kStoppedFilesNamed);
  for (size_t i = 0; i < named; ++i) text += "\n" + stoppedEntries[i];
  if (stoppedEntries.size() > named) {
    const char* english = "and %d more";
    text += "\n" + FormatLocalized(english, Translate(english), static_cast<int>(stoppedEntries.size() - named));
  }
  return text;
}

std::string GetTextLogFilePath() {
  std::string folder = GetLogFolderSetting();
  if (folder.empty()) return gSettings.logFile;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + gSettings.logFile;
}

std::string GetZippedLogFilePath() {
  const std::string folder = GetLogFolderSetting();
  const std::string name = ChangeExtension(GetFileNamePart(gSettings.logFile), "zip");
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BuildLogBlock(const std::string& sessionLog, const std::string& timeStamp) {
  std::string text = timeStamp + "========== Velmarod Log - Start Session ==========";
  std::string log;
  log.reserve(sessionLog.size());
  for (size_t i = 0; i < sessionLog.size(); ++i) {
    if (sessionLog[i] == '\r') {
      log += '\n';
      if (i + 1 < sessionLog.size() && sessionLog[i + 1] == '\n') ++i;
    } else {
      log += sessionLog[i];
    }
  }
  text += log;
  const size_t first = text.find_first_not_of('\n');
  const size_t last = text.find_last_not_of('\n');
  if (first == std::string::npos) return "";
  return text.substr(first, last - first + 1);
}

std::string EscapeLogForHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    std::string name;
    const size_t n = text[i] == '<' ? MatchPictureLine(text, i, name) : 0;
    if (n > 0) {
      // The name is a plain file name; it goes in as it stands.
      out += text.substr(i, n);
      i += n;
      continue;
    }
    AppendEscaped(out, std::string(1, text[i]));
    ++i;
  }
  return out;
}

std::string BuildHtmlLogPage(const std::string& escapedText) {
  std::string body;
  body.reserve(escapedText.size() * 2);
  for (char c : escapedText) {
    if (c == '\n') {
      body += "<br>\n";
    } else {
      body += c;
    }
  }
  return std::string(kHtmlHead) + body + kHtmlTail;
}

std::vector<std::string> CollectPictureNames(const std::string& page) {
  std::vector<std::string> names;
  static const std::string kTag = "<img src=";
  size_t pos = 0;
  while ((pos = page.find(kTag, pos)) != std::string::npos) {
    const size_t start = pos + kTag.size() + 1;
    if (start > page.size()) break;
    const size_t end = page.find('"', start);
    if (end == std::string::npos) break;
    names.push_back(page.substr(start, end - start));
    pos = end;
  }
  return names;
}

namespace {
// What the system said when the log file last could not be written (0 when
// it said nothing).
int gLogWriteErrno = 0;
}  // namespace

bool WriteRunLogFile() {
  const std::string sessionFolder = GetSessionLogFolder();
  const bool html = gSettings.createLogZippedHtml != 0 && !sessionFolder.empty() && IsFolderWritable(sessionFolder);
  const std::string logPath = html ? sessionFolder + ChangeExtension(GetFileNamePart(gSettings.logFile), "htm")
                                   : GetTextLogFilePath();
  const std::string block = BuildLogBlock(AppendSessionLog(""), LogTimeStamp()) + "\n\n";
  const std::string text = html ? BuildHtmlLogPage(EscapeLogForHtml(block)) : block;

  TextFileWriter writer;
  errno = 0;
  bool ok = writer.Open(logPath, TextFileWriter::Mode::Append);
  gLogWriteErrno = ok ? 0 : errno;
  if (ok) {
    ok = writer.Write(text);
    if (!ok) gLogWriteErrno = errno;
    if (!writer.Close() && ok) {
      ok = false;
      gLogWriteErrno = errno;
    }
  }
  if (!html) return ok;

  // The archive: the page and the pictures it shows, all read from the
  // session folder only.
  const std::string zipPath = GetZippedLogFilePath();
  zipFile zf = ok ? CreateArchive(zipPath) : nullptr;
  if (!zf) return false;
  const OwnedFile page = OpenToZip(logPath);
  bool zipped = page && AddFileToZip(zf, page.get(), GetFileNamePart(logPath));
  const std::string realFolder = RealPath(sessionFolder);
  for (const std::string& picture : CollectPictureNames(text)) {
    const std::string name = GetFileNamePart(DecodePictureLink(picture));
    if (!IsSafePictureName(name)) continue;
    const std::string path = sessionFolder + name;
    const std::string real = RealPath(path);
    if (real.empty() || realFolder.empty() || real.compare(0, realFolder.size() + 1, realFolder + "/") != 0) {
      continue;  // missing, or a link leading out of the session folder
    }
    const OwnedFile file = OpenToZip(path);
    // What is no regular file is no picture of the run: passed over (and
    // named in the session log), as a missing one is.
    if (!file && errno == ENODATA) continue;
    zipped = file && AddFileToZip(zf, file.get(), name) && zipped;
  }
  zipped = zipClose(zf, nullptr) == ZIP_OK && zipped;
  if (!zipped) {
    std::remove(zipPath.c_str());
    return false;
  }
  // Only a complete archive takes the place of the session folder's files.
  DeleteFilesInFolder(sessionFolder + "*.*");
  return true;
}

void FinishBatchRun(UiWindow mainWindow, bool problemMark) {
  ProgressControl("", "2");
  // A main window on a screen is given half a second to come back before
  // the end of the run is shown; without a screen there is none to wait for.
  if (gSettings.restoreAfterProcessing != 0 && MainWindowIsOnScreen()) {
    const uint32_t start = GetTickCountMs();
    while (GetTickCountMs() - start < 500) {
      if (!PumpOneMessage()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  PumpMessages();
  if (gSettings.restoreAfterProcessing != 0) {
    RestoreMainWindow();
    PumpMessages();
  }
  SetMainButtonsStart(mainWindow);
  PumpMessages();

  const std::string& sound = gSettings.sndPlayAfterProcessing;
  if (GetUserAbort() == 0 && !sound.empty() && FileExists(sound)) {
    if (gEndSound) {
      gEndSound(sound);
    } else {
      PlaySoundFileToEnd(sound);
    }
  }

  // "Create Log Files" decides, in an unattended run too (whose final report
  // is printed all the same).
  const bool writeLog = gSettings.createLogFiles != 0;
  // The program ends after an unattended run: its clean end is recorded
  // now, so that a store refusing that write is told in the log file and in
  // the final report, not after them.
  if (GetUnattendedMode() != 0) RecordCleanSessionEnd();
  if (writeLog && !WriteRunLogFile()) {
    const std::string name = gSettings.createLogZippedHtml != 0 ? GetZippedLogFilePath() : GetTextLogFilePath();
    if (GetUnattendedMode() != 0) {
      // The system's reason, and the ways out from the command line.
      const std::string reason = gLogWriteErrno == ENODATA ? std::string("it is no regular file, but a pipe, a socket "
                                                                         "or a folder")
                                 : gLogWriteErrno != 0     ? GetSystemErrorText(gLogWriteErrno)
                                                           : std::string("the system gave no reason");
      const std::string folder = GetLogFolderSetting().empty() ? PathFromRoot(".") : GetLogFolderSetting();
      AppendToFinalReport(CutToCharacters(
          Format("Could not write the log file %s (%s). Name a folder that exists and that you may write as the log "
                 "folder (1<tab>Log Directory<tab>FOLDER; now %s), or turn the log off (4<tab>Create Log "
                 "Files<tab>0), in a settings file given with /cfg=.",
                 name, reason, folder),
          kFormatStringMax));
    } else {
      const char* english = "Could not write the log file %s";
      AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), name), kFormatStringMax));
    }
  }

  if (gSettings.shutDownAfterProcessing == 0 && GetUnattendedMode() == 0 && gSettings.exitAfterProcessing == 0) {
    PumpMessages();
    ShowFinalDialog(mainWindow, problemMark);
  }

  ClearSessionLog();
  SetUserAbort(0);

  if (gSettings.shutDownAfterProcessing != 0) ShutDownComputer();
  if (GetUnattendedMode() != 0 || gSettings.exitAfterProcessing != 0) CloseMainWindow();
}

}  // namespace velmarod
