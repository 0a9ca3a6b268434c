#include "core/SettingsBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/NearestName.h"
#include "core/Paths.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/SettingsIo.h"
#include "core/SettingsReference.h"
#include "core/ShellCommand.h"
#include "core/Settings.h"
#include "core/SuffixRules.h"
#include "core/TextFile.h"
#include "core/Translate.h"
#include "platform/SettingsStore.h"

namespace velmarod {

namespace {

constexpr const char* kBackupFileName = "vdk.rgk";
constexpr const char* k32BitFolderName = "Velmarod4";
constexpr const char* kPreviousVersionFolderName = "Velmarod3";
constexpr const char* kMigratedFlag = "Registry Data x64 Exists";

// Sizes, in UTF-16 characters, that the file's fields may have.
constexpr size_t kExportNameChars = 16383;        // name buffer, terminator included
constexpr size_t kExportDataBytes = 1048576;      // data buffer, terminator included
constexpr size_t kImportLineChars = 1064959;
constexpr size_t kImportNameChars = 16382;
constexpr size_t kImportTextChars = 1048575;
// A backup holds one line per stored value: a few hundred. A file of far
// more lines is no settings backup (a log, a list, a file chosen by mistake),
// and importing it would fill the store with names that every later run
// lists in its log.
constexpr size_t kImportMaxLines = 10000;

size_t Utf16Length(const std::string& text) { return Utf8ToUtf16(text).size(); }

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string TabsToBlanks(std::string text) {
  for (char& c : text) {
    if (c == '\t') c = ' ';
  }
  return text;
}

std::string EscapeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '@') {
      out += "@A";
    } else if (c == '\r') {
      out += "@R";
    } else if (c == '\n') {
      out += "@N";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size()) {
      const char code = text[i + 1];
      if (code == 'A' || code == 'R' || code == 'N') {
        out += code == 'A' ? '@' : code == 'R' ? '\r' : '\n';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The line of one value, or "" when the value gets no line. Sets stop when
// the value does not fit the export's buffers, which ends the export.
std::string BackupLine(const ProfileValue& v, bool& stop) {
  stop = false;
  if (Utf16Length(v.name) + 1 > kExportNameChars) {
    stop = true;
    return std::string();
  }
  // A name that would break the line's fields cannot be written back.
  if (v.name.empty() || v.name.find_first_of("\t\r\n") != std::string::npos) return std::string();
  if (v.type == kProfileTypeInt) return Format("%u\t%s\t%d\n", kProfileTypeInt, v.name, v.intValue);
  if (v.type != kProfileTypeText) return std::string();
  if ((Utf16Length(v.text) + 1) * 2 > kExportDataBytes) {
    stop = true;
    return std::string();
  }
  const std::string text = TabsToBlanks(v.text);
  if (HasLineBreak(text)) {
    return Format("%u\t%s\t%s\n", kBackupTypeEscapedText, v.name, EscapeLineBreaks(text));
  }
  return Format("%u\t%s\t%s\n", kProfileTypeText, v.name, text);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the next field of a scanned line: blanks before it are skipped, the
// field runs to the next blank. False when the line has no more field.
bool NextField(const std::string& line, size_t& pos, std::string& field) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  const size_t start = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  field = line.substr(start, pos - start);
  return true;
}

// An unsigned decimal at the start of a field; false when there is none or
// it does not fit 32 bits.
bool ReadUnsigned(const std::string& field, uint32_t& value) {
  size_t i = 0;
  if (i < field.size() && field[i] == '+') ++i;
  if (i >= field.size() || field[i] < '0' || field[i] > '9') return false;
  uint64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(field[i] - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// A signed decimal at the start of a field; false when there is none or it
// does not fit 32 bits (such a line is skipped rather than read as garbage).
bool ReadSigned(const std::string& field, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  if (i >= field.size() || field[i] < '0' || field[i] > '9') return false;
  int64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = v * 10 + (field[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Why a line of a settings file was not used as written: an English format
// that takes the line's number, the file's name and then up to five texts
// (what the line names, what it gives, and what was made of it). No format:
// the line is passed over in silence.
struct LineRefusal {
  const char* english = nullptr;
  std::string texts[5];
};

LineRefusal Refuse(const char* english, std::string first = std::string(), std::string second = std::string()) {
  return LineRefusal{english, {std::move(first), std::move(second)}};
}

// The names the program keeps in the settings section besides its settings:
// places of windows, notices shown once, records of the session. A settings
// backup holds them, and importing it gives them back without a word.
constexpr const char* kProgramOwnValues[] = {
    "Current Dir",          "Main Window Pos Top",        "Main Window Pos Bottom",     "Main Window Pos Left",
    "Main Window Pos Right", "First Placement",           "Help Screen Left",           "Help Screen Right",
    "Help Screen Top",      "Help Screen Height",         "Places Screen Width",        "Places Screen Height",
    "Registry Data x64 Exists", "Reset",                  "Previous Session Log",       "Previous Session Graph Log",
    "Day Last Alert",       "Update Server",              "Small Pops Extra Precision", "Small Pops Low Freq Drums Fix",
};
constexpr const char* kOneTimeNoticePrefix = "otm - ";

// A setting of the reference (the settings table and the output settings):
// the name it is stored under, and whether it holds a text.
struct KnownSetting {
  std::string name;
  bool text = false;
};

// The setting of the reference whose name is name, compared without regard
// to case; null for none. The reference's names are folded once: a file of
// many lines asks for each.
const KnownSetting* FindKnownSetting(const std::string& name) {
  static const std::unordered_map<std::string, KnownSetting> byFoldedName = [] {
    std::unordered_map<std::string, KnownSetting> names;
    // The settings table first: a name both tables held would be its row.
    for (const SettingDescriptor& row : SettingsTable()) {
      names.emplace(FoldSettingName(row.name), KnownSetting{row.name, row.type == SettingType::Text});
    }
    for (const OutputSettingRow& row : OutputSettingsTable()) {
      names.emplace(FoldSettingName(row.name), KnownSetting{row.name, row.type == SettingType::Text});
    }
    return names;
  }();
  const auto found = byFoldedName.find(FoldSettingName(name));
  return found != byFoldedName.end() ? &found->second : nullptr;
}

bool IsProgramOwnValue(const std::string& name) {
  static const std::unordered_set<std::string> folded = [] {
    std::unordered_set<std::string> names;
    for (const char* own : kProgramOwnValues) names.insert(FoldSettingName(own));
    return names;
  }();
  if (LowerCase(name).rfind(kOneTimeNoticePrefix, 0) == 0) return true;
  return folded.count(FoldSettingName(name)) != 0;
}

// The setting of the reference whose name is nearest to name.
std::string NearestSettingName(const std::string& name) {
  static const NearestName reference = [] {
    std::vector<std::string> names;
    for (const SettingDescriptor& row : SettingsTable()) names.emplace_back(row.name);
    for (const OutputSettingRow& row : OutputSettingsTable()) names.push_back(row.name);
    return NearestName(std::move(names));
  }();
  return reference.Of(name);
}

// The whole field read as a signed decimal, blanks after it allowed; false
// when anything else follows the number, or there is none.
bool ReadWholeSigned(const std::string& field, int32_t& value) {
  size_t end = field.size();
  while (end > 0 && field[end - 1] == ' ') --end;
  const std::string number = field.substr(0, end);
  if (number.empty()) return false;
  size_t i = number[0] == '+' || number[0] == '-' ? 1 : 0;
  if (i >= number.size()) return false;
  for (; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  return ReadSigned(number, value);
}

// A number of a setting with a range (kSettingRanges) is stored as the
// value it is used with; a line that gave another is named with the range.
void KeepWithinRange(const std::string& name, ProfileValue& value, LineRefusal& refusal) {
  const SettingDescriptor* row = FindSetting(name);
  if (row == nullptr || row->type != SettingType::Int) return;
  const SettingRange* range = FindSettingRange(row->intMember);
  if (range == nullptr) return;
  const int32_t used = ValueInRange(*range, value.intValue);
  if (used == value.intValue) return;
  refusal = LineRefusal{"Line %d of settings file %s was not used as written: %s %s is outside %s to %s; %s was used.",
                        {name, std::to_string(value.intValue), std::to_string(range->low),
                         std::to_string(range->high), std::to_string(used)}};
  value.intValue = used;
}

// Values a file cannot be written with as asked: the WAV writer and the MP3
// encoder put another in their place, and each file's report says so. Named
// at the line too, like a value outside its range: the run then deletes no
// source.
constexpr int32_t kWavBitDepths[] = {8, 16, 24, 32, 64};
constexpr int32_t kMpegBitRates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
constexpr int32_t kMpegSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// An MP3 sample rate above the highest of any recording (or below 1) is no
// replacement: it stops the run, which names it with the way out.
constexpr int32_t kHighestReplacedMp3Rate = 768000;

template <size_t N>
bool OneOf(const int32_t (&values)[N], int32_t value) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

void NameValueNotWritten(const std::string& name, const ProfileValue& value, LineRefusal& refusal) {
  const std::string folded = FoldSettingName(name);
  const std::string number = std::to_string(value.intValue);
  if (folded == FoldSettingName("Output WAV Bit Depth") && !OneOf(kWavBitDepths, value.intValue)) {
    refusal = LineRefusal{"Line %d of settings file %s was not used as written: %s %s is not a bit depth of WAV "
                          "files (8, 16, 24 or 32 bits, or 32 or 64 bits as floating point); they are written "
                          "with 16 bits (32 bits as floating point).",
                          {name, number}};
  } else if (folded == FoldSettingName("Output MP3 Bit Rate") && !OneOf(kMpegBitRates, value.intValue)) {
    refusal = LineRefusal{"Line %d of settings file %s was not used as written: %s %s is not a bit rate of MP3 "
                          "files (8 to 320 kbps); they are written at the nearest one they have.",
                          {name, number}};
  } else if (folded == FoldSettingName("Output MP3 Sample Rate") && !OneOf(kMpegSampleRates, value.intValue) &&
             value.intValue >= 1 && value.intValue <= kHighestReplacedMp3Rate) {
    refusal = LineRefusal{"Line %d of settings file %s was not used as written: %s %s is not a sample rate of MP3 "
                          "files (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz); they are "
                          "written at one they have.",
                          {name, number}};
  }
}

// A switch takes 0 for off and 1 for on; any other number is used as the
// nearer of the two, and the line is named like a number outside its range.
void KeepSwitchOnOrOff(const std::string& name, ProfileValue& value, LineRefusal& refusal) {
  if (value.intValue == 0 || value.intValue == 1 || !IsOnOffSetting(name)) return;
  const int32_t used = value.intValue < 0 ? 0 : 1;
  refusal = LineRefusal{"Line %d of settings file %s was not used as written: %s %s is neither 0 (off) nor 1 (on); "
                        "%s was used.",
                        {name, std::to_string(value.intValue), used == 0 ? "0 (off)" : "1 (on)"}};
  value.intValue = used;
}

// The extension of an external command's destinations follows the dot of
// each destination's name: written with a dot of its own it would name the
// files "take_NEW..flac", and with a "/" it would put them in another
// folder. False (why, in refusal) for such a text.
bool ExtensionUsable(const std::string& text, LineRefusal& refusal) {
  const ExtensionProblem problem = ExtCmdExtensionProblem(text);
  if (problem == ExtensionProblem::Separator) {
    refusal = LineRefusal{"Line %d of settings file %s was not used: \"Output Ext Cmd Extension\" cannot be \"%s\": "
                          "the extension becomes the end of each destination's name, which holds no \"/\" or "
                          "\"\\\". Write the extension alone (1<tab>Output Ext Cmd Extension<tab>%s), give the folder "
                          "as Destination Directory, and run again.",
                          {text, ExtCmdExtensionAsMeant(text)}};
    return false;
  }
  if (problem == ExtensionProblem::LeadingDot) {
    refusal = LineRefusal{"Line %d of settings file %s was not used: \"Output Ext Cmd Extension\" is written without "
                          "its dot, which the program puts before it: \"%s\" would turn take.wav into "
                          "take_NEW.%s. Write 1<tab>Output Ext Cmd Extension<tab>%s, and run again.",
                          {text, text, ExtCmdExtensionAsMeant(text)}};
    return false;
  }
  return true;
}

// A line that gave a value, by its number; asWritten is false for one used
// with another value than it gives.
struct ImportedLine {
  ProfileValue value;
  int number = 0;
  bool asWritten = true;
};

// A line named with the reason it was not used as written.
struct NamedLine {
  int number = 0;
  LineRefusal refusal;
};

// The value of name that a run after the import would use: that of the
// file's last line of that name when it is used as written (its line, in
// line), else the one in use before the import.
int32_t ValueAfterImport(std::vector<ImportedLine>& imported, const char* name, int32_t def, ImportedLine*& line) {
  line = nullptr;
  const std::string folded = FoldSettingName(name);
  for (auto it = imported.rbegin(); it != imported.rend(); ++it) {
    if (FoldSettingName(it->value.name) != folded) continue;
    if (!it->asWritten) break;
    line = &*it;
    return it->value.intValue;
  }
  return GetProfileInt(kSettingsSection, name, def);
}

// Output WAV Bit Depth and Output WAV Is Float choose one sample type
// together, when the WAV destinations do not match their sources: floating
// point has 32 or 64 bits, whole numbers 8, 16, 24 or 32. A pair that no
// WAV file has is written another way (with 16 bits, or as 32-bit floating
// point), so each line of the file that gives one of the two is named, and
// neither is stored: the store keeps a pair that WAV files have.
void NameWavSampleTypeMismatch(std::vector<ImportedLine>& imported, std::vector<NamedLine>& named) {
  const OutputSettings defaults;
  ImportedLine* matchLine = nullptr;
  ImportedLine* depthLine = nullptr;
  ImportedLine* floatLine = nullptr;
  if (ValueAfterImport(imported, "Output WAV Match Input", defaults.wavMatchInput, matchLine) != 0) return;
  const int32_t depth = ValueAfterImport(imported, "Output WAV Bit Depth", defaults.wavBitDepth, depthLine);
  const int32_t isFloat = ValueAfterImport(imported, "Output WAV Is Float", defaults.wavIsFloat, floatLine);
  const bool mismatch = isFloat != 0 ? depth == 8 || depth == 16 || depth == 24 : depth == 64;
  if (!mismatch) return;
  const std::string depthText = std::to_string(depth);
  const std::string floatText = std::to_string(isFloat);
  if (depthLine != nullptr) {
    depthLine->asWritten = false;
    named.push_back(NamedLine{
        depthLine->number,
        isFloat != 0
            ? LineRefusal{"Line %d of settings file %s was not used as written: Output WAV Bit Depth %s is no bit "
                          "depth of floating-point WAV files (32 or 64 bits), which Output WAV Is Float %s asks for; "
                          "they are written as 32-bit floating point. Give Output WAV Bit Depth 32 or 64, or Output "
                          "WAV Is Float 0.",
                          {depthText, floatText}}
            : LineRefusal{"Line %d of settings file %s was not used as written: Output WAV Bit Depth %s is a bit "
                          "depth of floating-point WAV files only, and Output WAV Is Float is %s; they are written "
                          "with 16 bits. Give Output WAV Is Float 1 with it, or Output WAV Bit Depth 8, 16, 24 or 32.",
                          {depthText, floatText}}});
  }
  if (floatLine != nullptr) {
    floatLine->asWritten = false;
    named.push_back(NamedLine{
        floatLine->number,
        isFloat != 0
            ? LineRefusal{"Line %d of settings file %s was not used as written: Output WAV Is Float %s asks for "
                          "floating-point WAV files, which have 32 or 64 bits, and Output WAV Bit Depth is %s; they "
                          "are written as 32-bit floating point. Give Output WAV Bit Depth 32 or 64 with it.",
                          {floatText, depthText}}
            : LineRefusal{"Line %d of settings file %s was not used as written: Output WAV Is Float %s asks for WAV "
                          "files of whole-number samples, which have 8, 16, 24 or 32 bits, and Output WAV Bit Depth "
                          "is %s; they are written with 16 bits. Give Output WAV Bit Depth 8, 16, 24 or 32 with it, or "
                          "Output WAV Is Float 1.",
                          {floatText, depthText}}});
  }
}

// The value of one line; false when the line is skipped (why, in refusal).
// With checkNames, only the settings the program knows are taken, each
// with the type and the value it can use; the file is one a user wrote. A
// line that is taken with another value than it gives is named in refusal
// too. A line whose bytes were not valid text of the file's code
// (wellFormed false) is not taken: its text is not what was written.
bool ParseLine(std::string line, ProfileValue& value, bool checkNames, LineRefusal& refusal, bool wellFormed = true) {
  refusal = LineRefusal{};
  if (Utf16Length(line) > kImportLineChars) {
    refusal = Refuse("Line %d of settings file %s was not used: it is longer than any setting's line can be.");
    return false;
  }
  const std::string asRead = line;
  // After these escapes only the former TABs separate the fields.
  line = EscapeBlanks(std::move(line));
  for (char& c : line) {
    if (c == '\t') c = ' ';
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();

  size_t pos = 0;
  std::string typeField;
  std::string name;
  std::string data;
  uint32_t type = 0;
  // A line of blanks alone is no setting anyone meant: passed over.
  if (asRead.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  if (!wellFormed) {
    std::string shown;
    for (const char c : asRead) shown += c == '\t' ? std::string("<tab>") : std::string(1, c);
    refusal = Refuse("Line %d of settings file %s was not used: it holds bytes that are not UTF-8 or UTF-16 text "
                     "(a line saved as \"ANSI\" or Latin-1, say), shown here as \"%s\". Save the file as UTF-8 "
                     "and give it again.",
                     shown);
    return false;
  }
  const bool tabbed = asRead.find('\t') != std::string::npos;
  if (!tabbed) {
    refusal = Refuse("Line %d of settings file %s was not used: its fields are not separated by tabs. A line is the "
                     "type (4 for a number, 1 for a text), a tab, the setting's name, a tab and its value; blanks "
                     "belong to the name or the value.");
    return false;
  }
  if (!NextField(line, pos, typeField) || !ReadUnsigned(typeField, type)) {
    refusal = Refuse("Line %d of settings file %s was not used: it does not begin with a type (4 for a number, 1 "
                     "for a text) and a tab.");
    return false;
  }
  if (type != kProfileTypeText && type != kProfileTypeInt && type != kBackupTypeEscapedText) {
    refusal = Refuse("Line %d of settings file %s was not used: its type %s is neither 4 (a number) nor 1 (a text).",
                     UnescapeBlanks(typeField));
    return false;
  }
  if (!NextField(line, pos, name)) {
    refusal = Refuse("Line %d of settings file %s was not used: it names no setting after its type.");
    return false;
  }
  // The export writes an empty text as a line that ends after the separator
  // that follows the name; it is restored as the empty text it was.
  const bool separatorAfterName = pos < line.size() && line[pos] == ' ';
  const bool hasData = NextField(line, pos, data);
  if (Utf16Length(name) > kImportNameChars) {
    refusal = Refuse("Line %d of settings file %s was not used: its name is longer than any setting's name can be.");
    return false;
  }
  name = UnescapeBlanks(std::move(name));
  // The crash marker belongs to the session that wrote the file: imported,
  // it would make the next start report a crash that never happened.
  if (LowerCase(name) == "active instance") return false;
  const bool isText = type == kProfileTypeText || type == kBackupTypeEscapedText;
  if (checkNames && !IsProgramOwnValue(name)) {
    const KnownSetting* known = FindKnownSetting(name);
    if (known == nullptr) {
      refusal = Refuse("Line %d of settings file %s was not used: no setting is called \"%s\"; the nearest is "
                       "\"%s\".",
                       name, NearestSettingName(name));
      return false;
    }
    name = known->name;
    const bool knownIsText = known->text;
    if (knownIsText != isText) {
      refusal = Refuse(knownIsText ? "Line %d of settings file %s was not used: \"%s\" is a text, so its line "
                                     "begins with 1, not 4."
                                   : "Line %d of settings file %s was not used: \"%s\" is a number, so its line "
                                     "begins with 4, not 1.",
                       name);
      return false;
    }
  }
  if (!hasData && !(type == kProfileTypeText && separatorAfterName)) {
    refusal = Refuse("Line %d of settings file %s was not used: it gives no value for \"%s\".", name);
    return false;
  }

  if (type == kProfileTypeInt) {
    int32_t number = 0;
    const bool read = checkNames ? ReadWholeSigned(UnescapeBlanks(data), number) : ReadSigned(data, number);
    if (!read) {
      // A setting with a range of its own is told with that range, not with
      // the on/off of the many that are switches.
      const SettingDescriptor* row = checkNames ? FindSetting(name) : nullptr;
      const SettingRange* range =
          row != nullptr && row->type == SettingType::Int ? FindSettingRange(row->intMember) : nullptr;
      if (range != nullptr) {
        refusal = LineRefusal{"Line %d of settings file %s was not used: \"%s\" takes a whole number from %s to %s, "
                              "not \"%s\".",
                              {name, std::to_string(range->low), std::to_string(range->high), UnescapeBlanks(data)}};
        return false;
      }
      // The others are told with the values and the unit their reference
      // gives; on and off only for the switches.
      if (checkNames && IsOnOffSetting(name)) {
        refusal = Refuse("Line %d of settings file %s was not used: \"%s\" is a switch, which takes 1 for on or 0 "
                         "for off, not \"%s\".",
                         name, UnescapeBlanks(data));
        return false;
      }
      const std::string values = checkNames ? SettingValuesText(name) : std::string();
      if (!values.empty()) {
        refusal = LineRefusal{"Line %d of settings file %s was not used: \"%s\" takes a whole number, not \"%s\": "
                              "%s.",
                              {name, UnescapeBlanks(data), values}};
        return false;
      }
      refusal = Refuse("Line %d of settings file %s was not used: \"%s\" takes a whole number from -2147483648 to "
                       "2147483647, not \"%s\".",
                       name, UnescapeBlanks(data));
      return false;
    }
    value.name = std::move(name);
    value.type = kProfileTypeInt;
    value.intValue = number;
    if (checkNames) {
      KeepWithinRange(value.name, value, refusal);
      NameValueNotWritten(value.name, value, refusal);
      KeepSwitchOnOrOff(value.name, value, refusal);
    }
    return true;
  }
  if (Utf16Length(data) > kImportTextChars) {
    refusal = Refuse("Line %d of settings file %s was not used: the text of \"%s\" is longer than any setting's "
                     "text can be.",
                     name);
    return false;
  }
  std::string text = UnescapeBlanks(std::move(data));
  if (type == kBackupTypeEscapedText) text = UnescapeLineBreaks(text);
  // A suffix that no file name can hold as written is not stored: the
  // suffix stays as it was.
  const std::string folded = FoldSettingName(name);
  if ((folded == FoldSettingName("Old File Suffix") || folded == FoldSettingName("New File Suffix") ||
       folded == FoldSettingName("Tmp File Suffix")) &&
      !IsSuffixTextAllowed(text)) {
    refusal = Refuse("Line %d of settings file %s was not used: \"%s\" cannot be \"%s\": a suffix becomes part "
                     "of a file name, which holds no \"/\" and no control character.",
                     name, text);
    return false;
  }
  if (checkNames && folded == FoldSettingName("Output Ext Cmd Extension") && !ExtensionUsable(text, refusal)) {
    return false;
  }
  value.name = std::move(name);
  value.type = kProfileTypeText;
  value.text = std::move(text);
  return true;
}

bool HasTxtExtension(const std::filesystem::path& p) {
  return LowerCase(p.extension().string()) == ".txt";
}

// The names of the files (not folders) of folder whose extension is ".txt",
// in any case.
std::vector<std::string> CollectPresetFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc) || !HasTxtExtension(it->path())) continue;
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool AnyPresetFile(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (HasTxtExtension(it->path())) return true;
  }
  return false;
}

// Copies every preset file of source into target under the same name; an
// existing file is never replaced and single failures are passed over.
void CopyPresetFiles(const std::string& source, const std::string& target) {
  const std::vector<std::string> names = CollectPresetFiles(source);
  if (names.empty()) return;
  CreateFolderTree(target + "zzz.tmp");
  for (const std::string& name : names) {
    std::error_code ec;
    std::filesystem::copy_file(source + name, target + name, std::filesystem::copy_options::skip_existing,
                               ec);
  }
}

std::string CurrentPresetsDefaultFolder(const std::string& docs) {
  return docs + kProductFolderName + "/Presets/";
}

// Set for a session that must leave the backup file as it found it.
std::atomic<bool> gBackupLeftAlone{false};

// Whether the file at path is a backup file with at least one setting.
bool HoldsSettings(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadTextFileLines(path, lines)) return false;
  for (std::string& line : lines) {
    ProfileValue value;
    LineRefusal ignored;
    if (ParseLine(std::move(line), value, false, ignored)) return true;
  }
  return false;
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second) return false;
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// Makes keep a second name of (or, where the file system has none, a whole
// copy of) path; false with the system's reason when neither can be made.
bool KeepUnder(const std::string& path, const std::string& keep, std::string& reason) {
  if (::link(path.c_str(), keep.c_str()) == 0) return true;
  std::error_code ec;
  const std::string partial = keep + ".partial";
  std::filesystem::remove(partial, ec);
  if (std::filesystem::copy_file(path, partial, ec) && SameBytes(path, partial)) {
    const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (synced && ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, keep.c_str(), RENAME_NOREPLACE) == 0) return true;
  }
  reason = ec ? ec.message() : std::strerror(errno);
  std::filesystem::remove(partial, ec);
  return false;
}

// "vdk 2026-03-01 18-05-09.rgk": the backup file's name with the local time
// it was last written.
std::string DatedName(const std::string& path, const struct stat& info, int attempt) {
  std::tm local{};
  localtime_r(&info.st_mtim.tv_sec, &local);
  char when[32];
  const size_t n = std::strftime(when, sizeof when, "%Y-%m-%d %H-%M-%S", &local);
  const std::filesystem::path p(path);
  std::string name = p.stem().string() + " " + std::string(when, n);
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return (p.parent_path() / (name + p.extension().string())).string();
}

// Every setting the program knows that the store does not hold gets a line
// with the value it is used with (its default): importing the file then
// brings every setting back to what it was, also those nobody had set
// since, which a later import may have changed.
void AddSettingsInUse(std::vector<ProfileValue>& values) {
  std::vector<std::string> stored;
  stored.reserve(values.size());
  for (const ProfileValue& v : values) stored.push_back(FoldSettingName(v.name));
  auto isStored = [&](const char* name) {
    return std::find(stored.begin(), stored.end(), FoldSettingName(name)) != stored.end();
  };
  for (const SettingDescriptor& row : SettingsTable()) {
    if (isStored(row.name)) continue;
    ProfileValue v;
    v.name = row.name;
    if (row.type == SettingType::Int) {
      v.type = kProfileTypeInt;
      v.intValue = SettingLoadDefault(row);
    } else {
      v.type = kProfileTypeText;
      v.text = row.textDefault != nullptr ? row.textDefault : "";
    }
    values.push_back(std::move(v));
  }
  for (const OutputSettingRow& row : OutputSettingsTable()) {
    if (isStored(row.name)) continue;
    ProfileValue v;
    v.name = row.name;
    if (row.type == SettingType::Int) {
      v.type = kProfileTypeInt;
      v.intValue = static_cast<int32_t>(std::stol(row.defaultValue));
    } else {
      v.type = kProfileTypeText;
      v.text = row.defaultValue;
    }
    values.push_back(std::move(v));
  }
}

}  // namespace

std::string KeepEarlierSettingsBackup(bool storeWasCreated) {
  gBackupLeftAlone = false;
  if (!storeWasCreated) return std::string();
  const std::string path = GetSettingsBackupPath();
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !HoldsSettings(path)) {
    return std::string();
  }
  const std::string store = GetSettingsStorePath();
  std::string kept;
  std::string reason;
  for (int attempt = 1; attempt <= 20 && kept.empty(); ++attempt) {
    const std::string candidate = DatedName(path, info, attempt);
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) {
      // Kept at an earlier first start: the same file needs no second copy.
      if (SameBytes(path, candidate)) kept = candidate;
      continue;
    }
    if (KeepUnder(path, candidate, reason)) {
      kept = candidate;
    } else {
      break;
    }
  }
  if (!kept.empty()) {
    const char* english =
        "No settings store was found, so Velmarod starts with the default settings in a new store, %s. The "
        "settings of an earlier session are kept in %s: start Velmarod with %s to import them and bring them "
        "back.";
    return FormatLocalized(english, Translate(english), store, kept, ImportSettingsSwitch(kept));
  }
  // Without a copy, this session's end must not replace the only one.
  gBackupLeftAlone = true;
  if (reason.empty()) reason = "no free name beside it";
  const char* english =
      "No settings store was found, so Velmarod starts with the default settings in a new store, %s. The settings "
      "of an earlier session are in %s, which could not be copied (%s): it is left as it is until the next "
      "session. Start Velmarod with %s to import them and bring them back.";
  return FormatLocalized(english, Translate(english), store, path, reason, ImportSettingsSwitch(path));
}

std::string GetSettingsBackupPath() {
  const std::string appData = GetAppDataFolder();
  if (appData.empty()) return std::string();
  return appData + "/" + kProductFolderName + "/" + kBackupFileName;
}

void ExportSettingsBackup() {
  const std::string path = GetSettingsBackupPath();
  // The backup is a copy of settings that were read: not of the defaults
  // that stood in for a store this session could not use, and never an
  // empty file in place of the last good copy.
  if (path.empty() || !GetSettingsStoreProblem().empty() || gBackupLeftAlone) return;
  std::vector<ProfileValue> values = EnumerateSettingsValues(kSettingsSection);
  if (values.empty() || !CreateFolderTree(path)) return;
  AddSettingsInUse(values);
  // Written beside it and then put in its place, so that a full disk or a
  // crash leaves the earlier copy whole.
  const std::string partial = path + ".partial";
  TextFileWriter writer;
  if (!writer.Open(partial, TextFileWriter::Mode::Truncate)) return;
  bool written = true;
  for (const ProfileValue& v : values) {
    bool stop = false;
    const std::string line = BackupLine(v, stop);
    if (stop) break;
    if (!line.empty()) written = writer.Write(line) && written;
  }
  written = writer.Close() && written;
  std::error_code ec;
  if (!written || std::filesystem::file_size(partial, ec) == 0 || ec) {
    std::filesystem::remove(partial, ec);
    return;
  }
  std::filesystem::rename(partial, path, ec);
  if (ec) std::filesystem::remove(partial, ec);
}

SettingsImportResult ImportSettingsBackup(const std::string& path, bool checkNames) {
  SettingsImportResult result;
  std::vector<std::string> lines;
  std::vector<bool> wellFormed;
  if (path.empty()) {
    result.failure = "no file name";
    return result;
  }
  if (!ReadTextFileLines(path, lines, wellFormed)) {
    // A device, a pipe or a file far too large is refused before it is read.
    result.failure = GetTextFileReadFailure();
    return result;
  }
  if (lines.size() > kImportMaxLines) {
    result.failure = Format("it holds %I64u lines, far more than any settings backup (at most %I64u); nothing was "
                            "imported",
                            static_cast<uint64_t>(lines.size()), static_cast<uint64_t>(kImportMaxLines));
    return result;
  }
  std::vector<ImportedLine> imported;
  std::vector<NamedLine> named;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (GetUserAbort() != 0) {
      result.failure = "the import was stopped; nothing was imported";
      return result;
    }
    ProfileValue value;
    LineRefusal refusal;
    const int number = static_cast<int>(i + 1);
    const bool used = ParseLine(std::move(lines[i]), value, checkNames, refusal, wellFormed[i]);
    if (used) imported.push_back(ImportedLine{std::move(value), number, refusal.english == nullptr});
    if (refusal.english != nullptr) named.push_back(NamedLine{number, std::move(refusal)});
  }
  if (checkNames) NameWavSampleTypeMismatch(imported, named);
  // Only the last line of a name counts, as the store keeps the last value
  // written. A line used with another value than it gives changes nothing
  // in the store: the value it was used with is this session's alone, and a
  // later session uses the settings it had before.
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < imported.size(); ++i) last[FoldSettingName(imported[i].value.name)] = i;
  std::vector<ProfileValue> values;
  std::vector<ProfileValue> sessionOnly;
  for (size_t i = 0; i < imported.size(); ++i) {
    const size_t lastOfName = last[FoldSettingName(imported[i].value.name)];
    if (!imported[i].asWritten) {
      ++result.linesUsedOtherwise;
      if (i == lastOfName) sessionOnly.push_back(imported[i].value);
    } else if (imported[lastOfName].asWritten) {
      values.push_back(imported[i].value);
    }
  }
  // One transaction for the whole file: a file is imported whole or not at
  // all, and its cost follows its length.
  if (!values.empty() && !WriteProfileValues(kSettingsSection, values)) {
    result.failure = "the settings could not be stored; nothing was imported";
    result.linesUsedOtherwise = 0;
    return result;
  }
  SetSessionOnlyValues(sessionOnly);
  std::stable_sort(named.begin(), named.end(),
                   [](const NamedLine& a, const NamedLine& b) { return a.number < b.number; });
  for (const NamedLine& line : named) {
    const std::string(&t)[5] = line.refusal.texts;
    result.linesNotUsed.push_back(SettingsLineNotUsed{
        CutToCharacters(Format(line.refusal.english, line.number, path, t[0], t[1], t[2], t[3], t[4]),
                        kFormatStringMax),
        CutToCharacters(FormatLocalized(line.refusal.english, Translate(line.refusal.english), line.number, path,
                                        t[0], t[1], t[2], t[3], t[4]),
                        kFormatStringMax)});
  }
  result.read = true;
  result.linesImported = static_cast<int>(imported.size());
  return result;
}

void ResetAllSettings() {
  DeleteSettingsKey();
  const std::string path = GetSettingsBackupPath();
  if (!path.empty()) RemoveFileForce(path);
}

void MigrateFrom32BitEdition() {
  if (GetProfileInt(kSettingsSection, kMigratedFlag, 0) == 0) {
    const std::string appData = GetAppDataFolder();
    if (!appData.empty()) {
      ImportSettingsBackup(appData + "/" + k32BitFolderName + "/" + kBackupFileName);
    }
    const std::string docs = GetDocumentsFolder();
    if (!docs.empty()) {
      CopyPresetFiles(docs + k32BitFolderName + "/Presets/", CurrentPresetsDefaultFolder(docs));
    }
  }
  WriteProfileInt(kSettingsSection, kMigratedFlag, 1);
}

void MigratePresetsFromPreviousVersion() {
  const std::string docs = GetDocumentsFolder();
  if (docs.empty()) return;
  const std::string target = CurrentPresetsDefaultFolder(docs);
  if (AnyPresetFile(target)) return;
  CopyPresetFiles(docs + kPreviousVersionFolderName + "/Presets/", target);
}

}  // namespace velmarod
