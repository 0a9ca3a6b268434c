#include "presets/PresetFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/RegularFile.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "core/Translate.h"
#include "platform/Utf.h"
#include "presets/PresetSettings.h"

namespace velmarod {

const std::array<const char*, kPresetFileKeyCount> kPresetFileKeys = {
    "Minimize Big Clicks",
    "Big Clicks Slope Trigger",
    "Big Clicks Delta",
    "Big Clicks Extra Precision",
    "Big Clicks Filter Below 38 Hz",
    "Minimize Pops",
    "DePop Peak Factor",
    "DePop Time Window",
    "Boost High Frequencies",
    "Small Pops High Frequencies Only",
    "Small Pops Pulley Turntable",
    "Small Pops Precision",
    "Minimize Noise",
    "DeNoise Noise Trigger",
    "DeNoise Noise Factor",
    "DeNoise Ignore Silent Passages",
    "DeNoise Restrict Prediction",
    "Filter Frequencies",
    "Filter Cut 60Hz",
    "Filter Cut 50Hz",
    "Filter Remove Harmonics",
    "Filter LoPass Freq",
    "Filter HiPass Freq",
    "Filter LoPass Freq2",
    "Filter HiPass Freq2",
    "Filter Rem Freq 1",
    "Filter Rem Freq 2",
    "Filter Rem Freq 3",
    "Filter Rem Freq 4",
    "Filter Rem Freq 5",
    "Filter Rem Freq 6",
    "Filter DB 1",
    "Filter DB 2",
    "Filter DB 3",
    "Filter DB 4",
    "Filter DB 5",
    "Filter DB 6",
    "Filter Q 1",
    "Filter Q 2",
    "Filter Q 3",
    "Filter Q 4",
    "Filter Q 5",
    "Filter Q 6",
    "Normalize Frequency",
    "Gain Frequency",
    "Balance Channels Frequency",
    "Supress Clipping Frequency",
    "Cut Below 20Hz",
    "Normalize Volume",
    "Normalize Vol dB",
    "Balance Channels",
    "Supress Clipping",
    "Stereo Modifiers",
    "Stereo Modifiers LF2MN",
    "Stereo Modifiers Center Only",
    "Stereo Modifiers Reverse Channels",
};

namespace {

constexpr const char* kDescriptionKey = "Preset Description";
constexpr const char* kExtension = ".txt";
// A reader takes at most this many UTF-16 characters of a line at a time; the
// rest of a longer line arrives as lines of its own.
constexpr size_t kLinePieceUnits = 16383;

// The description is one line of the file: a line break typed into it would
// make the rest of the description read back as settings.
std::string DescriptionOnOneLine(const std::string& description) {
  std::string out;
  out.reserve(description.size());
  for (size_t i = 0; i < description.size(); ++i) {
    const char c = description[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < description.size() && description[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// UTF-8 text with "\n" line ends as the file's bytes: byte-order mark,
// UTF-16 little-endian, CR LF.
std::string EncodePresetFile(const std::string& text) { return "\xFF\xFE" + EncodeTextFileBytes(text); }

std::string PresetFileText(const std::string& description) {
  std::string text = EscapeBlanks(kDescriptionKey) + " " + EscapeBlanks(DescriptionOnOneLine(description)) + "\n";
  for (const char* key : kPresetFileKeys) {
    const int32_t* value = FindPresetSetting(gSettings, key);
    text += EscapeBlanks(key) + " " + std::to_string(value != nullptr ? *value : 0) + "\n";
  }
  return text;
}

bool WriteAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HasPresetExtension(const std::string& name) {
  const size_t n = std::strlen(kExtension);
  return name.size() >= n && LowerCase(name.substr(name.size() - n)) == kExtension;
}

// The bytes of a preset file, or false when it is not a regular file, is too
// large or cannot be read. Nothing here can wait on a pipe or a device.
bool ReadPresetFileBytes(const std::string& path, std::string& bytes) {
  const SmallFileRead read =
      ReadSmallRegularFile(path, FollowLinks::Yes, static_cast<size_t>(kMaxPresetFileBytes), bytes);
  if (read == SmallFileRead::TooLarge) LogLine("Preset file %s skipped: it is larger than 1 MiB", path);
  return read == SmallFileRead::Read;
}

// The file's lines as the reader sees them: pieces of at most
// kLinePieceUnits UTF-16 characters, line feeds at their end removed.
std::vector<std::string> SplitIntoLinePieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  size_t units = 0;
  auto finish = [&] {
    while (!piece.empty() && piece.back() == '\n') piece.pop_back();
    pieces.push_back(std::move(piece));
    piece.clear();
    units = 0;
  };
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = NextUtf8(text, i);
    const size_t width = cp >= 0x10000 ? 2 : 1;
    if (units + width > kLinePieceUnits) finish();
    piece.append(text, start, i - start);
    units += width;
    if (cp == U'\n') finish();
  }
  if (!piece.empty()) finish();
  return pieces;
}

// The standard text-to-long conversion in base 10 with a 32-bit long:
// leading white space, an optional sign, the digits up to the first other
// character (0 when there are none), clamped to the 32-bit range.
int32_t ParsePresetNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), limit);
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// Earlier editions kept the small-pops precision as two switches; the first
// line of each kind is turned into the current key.
void RewriteLegacyPrecision(std::vector<std::string>& lines) {
  const std::string extra = "Small@BPops@BExtra@BPrecision ";
  const std::string drums = "Small@BPops@BLow@BFreq@BDrums@BFix ";
  auto find = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l == prefix + "0" || l == prefix + "1"; });
  };
  const auto extraLine = find(extra);
  if (extraLine == lines.end()) return;
  const bool extraOn = extraLine->back() == '1';
  const auto drumsLine = find(drums);
  const bool hasDrums = drumsLine != lines.end();
  const bool drumsOn = hasDrums && drumsLine->back() == '1';
  const char* precision = drumsOn ? "2" : (extraOn || !hasDrums ? "1" : "0");
  *extraLine = std::string("Small@BPops@BPrecision ") + precision;
  if (hasDrums) lines.erase(drumsLine);
}

// Adds the preset of one file at position `at` of list, when the file has a
// description line. Returns whether a preset was added.
bool AddPresetFromFile(PresetList& list, size_t at, const std::string& fileName, const std::string& path,
                       const std::set<std::string>& knownKeys) {
  std::string bytes;
  if (!ReadPresetFileBytes(path, bytes)) return false;
  std::vector<std::string> lines;
  for (std::string& line : SplitIntoLinePieces(DecodeTextFileBytes(bytes))) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos && blank != 0) lines.push_back(std::move(line));
  }
  RewriteLegacyPrecision(lines);

  SPRESET* preset = nullptr;
  for (const std::string& line : lines) {
    const size_t blank = line.find(' ');
    const std::string key = UnescapeBlanks(line.substr(0, blank));
    const std::string value = UnescapeBlanks(line.substr(blank + 1));
    if (key == kDescriptionKey) {
      if (preset != nullptr) continue;
      SPRESET made(kUserPresetId, UnescapeFileNameChars(RemoveExtension(fileName)), value);
      made.filePath = path;
      preset = &*list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(made));
    } else if (preset != nullptr && knownKeys.count(key) != 0) {
      preset->AddItem(key, ParsePresetNumber(value));
    }
  }
  return preset != nullptr;
}

}  // namespace

std::string GetPresetFilePath(const std::string& name) {
  const std::string folder = GetCustomPresetsFolder();
  if (folder.empty()) return std::string();
  return folder + EscapeFileNameChars(name) + kExtension;
}

bool CreatePresetFile(const std::string& name, const std::string& description, std::string& message) {
  message.clear();
  const std::string path = GetPresetFilePath(name);
  if (path.empty()) {
    message = Translate("Could not create the new preset. Reason: the system did not allow access to the presets folder.");
    return false;
  }
  if (!CreateFolderTree(path)) {
    message = Translate(
        "Could not create the new preset. Reason: the system did not allow the creation of the presets folder.");
    return false;
  }
  // Exclusive creation: a file of this name may be the user's own, not a preset.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) {
      const char* english = "Could not create the new preset. Reason: the presets folder already holds a file named %s.";
      message = FormatLocalized(english, Translate(english), GetFileNamePart(path));
    } else {
      const char* english =
          "The system did not allow the creation of the new preset file. Reason given by the system: %s.";
      message = FormatLocalized(english, Translate(english), std::strerror(error));
    }
    return false;
  }
  bool ok = WriteAllBytes(fd, EncodePresetFile(PresetFileText(description)));
  int error = ok ? 0 : errno;
  if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok && errno != EINTR) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    const char* english = "Could not write the new preset file. Reason given by the system: %s.";
    message = FormatLocalized(english, Translate(english), std::strerror(error));
    LogLine("Could not write preset file %s: %s", path, std::strerror(error));
    return false;
  }
  message = Translate("Success. New preset was created.");
  return true;
}

void LoadUserPresets(PresetList& list) {
  if (list.empty() || list.front().items.empty()) return;
  const std::string folder = GetCustomPresetsFolder();
  if (folder.empty()) return;

  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (HasPresetExtension(name)) names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());

  std::set<std::string> knownKeys;
  for (const SPRESETITEM& item : list.back().items) knownKeys.insert(item.key);

  size_t at = 0;
  for (const std::string& name : names) {
    if (AddPresetFromFile(list, at, name, folder + name, knownKeys)) ++at;
  }
}

}  // namespace velmarod
