#pragma once
// The program's settings: one plain variable per persistent setting of the
// "Settings" section, the table that ties each variable to its stored name
// and load default, and the profile operations over the settings store.
//
// The variables have no lock: they are written on the GUI thread only and
// never while worker threads run; workers only read them. The profile
// operations themselves are safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmarod {

// The section every setting of the program lives in.
inline constexpr const char* kSettingsSection = "Settings";
// The registry key and profile name the application selects at start-up.
inline constexpr const char* kRegistryKey = "Quillmark";
inline constexpr const char* kProfileName = "Velmarod4 (64 bits)";

// One member per stored setting that the program keeps in memory, in load
// order. Start values are those given to them by InitSettingsDefaults().
struct GlobalSettings {
  int32_t minimizeBigClicks = 0;           // "Minimize Big Clicks"
  int32_t minimizePops = 0;                // "Minimize Pops"
  int32_t filterFrequencies = 0;           // "Filter Frequencies"
  int32_t minimizeNoise = 0;               // "Minimize Noise"
  int32_t normalizeFrequency = 0;          // "Normalize Frequency"
  int32_t normalizeVolume = 0;             // "Normalize Volume"
  int32_t stereoModifiers = 0;             // "Stereo Modifiers"
  int32_t displayGraphics = 1;             // "Display Graphics"
  int32_t showAutoHelp = 0;                // "Show Auto Help"
  int32_t rememberDir = 0;                 // "Remember Dir"
  int32_t createLogFiles = 0;              // "Create Log Files"
  int32_t createLogZippedHtml = 0;         // "Create Log Zipped Html"
  int32_t eraseLogB4ClickingStart = 0;     // "Erase Log B4 Clicking Start"
  int32_t logToRegistry = 0;               // "Log To Registry"
  int32_t warnLowDiskSpace = 0;            // "Warn Low Disk Space"
  int32_t neverDirectShow = 0;             // "Never DirectShow"
  int32_t ignoreFactChunk = 0;             // "Ignore Fact Chunk"
  int32_t openBrowserWindowOnStart = 0;    // "Open Browser Window On Start"
  int32_t minimizeAfterStart = 0;          // "Minimize After Start"
  int32_t restoreAfterProcessing = 0;      // "Restore After Processing"
  int32_t exitAfterProcessing = 0;         // "Exit After Processing"
  int32_t lowerPriorityWhenProcessing = 0; // "Lower Priority When Processing"
  int32_t displayCurrentPreset = 0;        // "Display Current Preset"
  int32_t checkForUpdates = 1;             // "Check For Updates"
  int32_t disableParallelProcessing = 0;   // "Disable Parallel Processing"
  int32_t checkDCLevel = 0;                // "Check DC Level"
  int32_t shutDownAfterProcessing = 0;     // "ShutDown After Processing"
  int32_t deleteAfterProcessing = 0;       // "Delete After Processing"
  std::string oldFileSuffix;               // "Old File Suffix"
  std::string newFileSuffix;               // "New File Suffix"
  std::string tmpFileSuffix;               // "Tmp File Suffix"
  std::string destinationDirectory;        // "Destination Directory"
  std::string presetsDirectory;            // "Presets Directory"
  std::string languageDirectory;           // "Language Directory"
  std::string logDirectory;                // "Log Directory"
  std::string logFile;                     // "Log File"
  std::string mp3Decoding;                 // "Mp3 decoding"
  std::string inputMasks;                  // "Input Masks"
  std::string sndPlayAfterProcessing;      // "Snd Play After Processing"
  int32_t languageID = 1033;               // "Language ID"
  int32_t previewStart = 30;               // "Preview Start"
  int32_t previewDuration = 10;            // "Preview Duration"
  int32_t bigClicksSlopeTrigger = 70;      // "Big Clicks Slope Trigger"
  int32_t bigClicksDelta = 16;             // "Big Clicks Delta"
  int32_t bigClicksExtraPrecision = 1;     // "Big Clicks Extra Precision"
  int32_t bigClicksFilterBelow38Hz = 1;    // "Big Clicks Filter Below 38 Hz"
  int32_t deNoiseNoiseTrigger = 0;         // "DeNoise Noise Trigger"
  int32_t deNoiseNoiseFactor = 0;          // "DeNoise Noise Factor"
  int32_t deNoiseIgnoreSilentPassages = 1; // "DeNoise Ignore Silent Passages"
  int32_t deNoiseRestrictPrediction = 0;   // "DeNoise Restrict Prediction"
  int32_t dePopPeakFactor = 24;            // "DePop Peak Factor"
  int32_t dePopTimeWindow = 2;             // "DePop Time Window"
  int32_t boostHighFrequencies = 1;        // "Boost High Frequencies"
  int32_t smallPopsHighFrequenciesOnly = 0;// "Small Pops High Frequencies Only"
  int32_t smallPopsPulleyTurntable = 0;    // "Small Pops Pulley Turntable"
  int32_t smallPopsPrecision = 1;          // "Small Pops Precision"
  int32_t filterCut60Hz = 0;               // "Filter Cut 60Hz"
  int32_t filterCut50Hz = 0;               // "Filter Cut 50Hz"
  int32_t filterRemoveHarmonics = 0;       // "Filter Remove Harmonics"
  int32_t filterLoPassFreq = 0;            // "Filter LoPass Freq"
  int32_t filterHiPassFreq = 2147483647;   // "Filter HiPass Freq"
  int32_t filterLoPassFreq2 = 2147483647;  // "Filter LoPass Freq2"
  int32_t filterHiPassFreq2 = 0;           // "Filter HiPass Freq2"
  int32_t filterRemFreq1 = 0;              // "Filter Rem Freq 1"
  int32_t filterRemFreq2 = 0;              // "Filter Rem Freq 2"
  int32_t filterRemFreq3 = 0;              // "Filter Rem Freq 3"
  int32_t filterRemFreq4 = 0;              // "Filter Rem Freq 4"
  int32_t filterRemFreq5 = 0;              // "Filter Rem Freq 5"
  int32_t filterRemFreq6 = 0;              // "Filter Rem Freq 6"
  int32_t filterDB1 = -150;                // "Filter DB 1"
  int32_t filterDB2 = -150;                // "Filter DB 2"
  int32_t filterDB3 = -150;                // "Filter DB 3"
  int32_t filterDB4 = -150;                // "Filter DB 4"
  int32_t filterDB5 = -150;                // "Filter DB 5"
  int32_t filterDB6 = -150;                // "Filter DB 6"
  int32_t filterQ1 = 10;                   // "Filter Q 1"
  int32_t filterQ2 = 10;                   // "Filter Q 2"
  int32_t filterQ3 = 10;                   // "Filter Q 3"
  int32_t filterQ4 = 10;                   // "Filter Q 4"
  int32_t filterQ5 = 10;                   // "Filter Q 5"
  int32_t filterQ6 = 10;                   // "Filter Q 6"
  int32_t normalizeVolDB = -24;            // "Normalize Vol dB"
  int32_t balanceChannels = 1;             // "Balance Channels"
  int32_t supressClipping = 1;             // "Supress Clipping"
  int32_t gainFrequency = 0;               // "Gain Frequency"
  int32_t balanceChannelsFrequency = 1;    // "Balance Channels Frequency"
  int32_t supressClippingFrequency = 1;    // "Supress Clipping Frequency"
  int32_t stereoModifiersLF2MN = 0;        // "Stereo Modifiers LF2MN"
  int32_t stereoModifiersCenterOnly = 0;   // "Stereo Modifiers Center Only"
  int32_t stereoModifiersReverseChannels = 0; // "Stereo Modifiers Reverse Channels"
  int32_t cutBelow20Hz = 1;                // "Cut Below 20Hz"
  int32_t cpuSleep = 0;                    // "CPU Sleep"
  int32_t alwaysCopyTemporaryFiles = 0;    // "Always Copy Temporary Files"
};

extern GlobalSettings gSettings;

// How the loader finds a setting's default.
enum class SettingDefaultKind {
  Fixed,     // the table's default, at every load
  Current,   // the variable's present value (so a missing value leaves it as it is)
  Computed,  // worked out by the loader ("Show Auto Help", "Small Pops Precision", "CPU Sleep")
};

enum class SettingType { Int, Text };

// One row of the settings table. Exactly one of intMember / textMember is set.
struct SettingDescriptor {
  const char* name;                        // stored value name in section "Settings"
  SettingType type;
  int32_t GlobalSettings::*intMember;      // for SettingType::Int, else nullptr
  std::string GlobalSettings::*textMember; // for SettingType::Text, else nullptr
  SettingDefaultKind defaultKind;
  int32_t intDefault;                      // load default (Fixed) for integers
  const char* textDefault;                 // load default for texts
  int32_t intStart;                        // start value before the first load
};

// The values a number setting takes where the processing code uses it as a
// count, an index or a limit: the ranges the settings dialogs offer. A value
// outside its range, from the store, a backup or a settings file, is used as
// the nearer end of it; a level chosen from a list is used as `outside`.
// Settings without a row keep whatever value they hold.
struct SettingRange {
  int32_t GlobalSettings::*member;
  int32_t low;
  int32_t high;
  bool toNearerEnd = true;
  int32_t outside = 0;  // what a value outside becomes when !toNearerEnd
};

inline constexpr SettingRange kSettingRanges[] = {
    {&GlobalSettings::bigClicksSlopeTrigger, 0, 140},
    {&GlobalSettings::dePopPeakFactor, 0, 99},
    // The small-pops window grows fourfold per step: 4 is the largest one.
    {&GlobalSettings::dePopTimeWindow, 0, 4},
    {&GlobalSettings::deNoiseNoiseTrigger, -100, 100},
    {&GlobalSettings::deNoiseNoiseFactor, -100, 100},
    {&GlobalSettings::filterDB1, -150, 150},
    {&GlobalSettings::filterDB2, -150, 150},
    {&GlobalSettings::filterDB3, -150, 150},
    {&GlobalSettings::filterDB4, -150, 150},
    {&GlobalSettings::filterDB5, -150, 150},
    {&GlobalSettings::filterDB6, -150, 150},
    {&GlobalSettings::filterQ1, 1, 99999},
    {&GlobalSettings::filterQ2, 1, 99999},
    {&GlobalSettings::filterQ3, 1, 99999},
    {&GlobalSettings::filterQ4, 1, 99999},
    {&GlobalSettings::filterQ5, 1, 99999},
    {&GlobalSettings::filterQ6, 1, 99999},
    // A method other than the three the big-clicks pass has is the first one.
    {&GlobalSettings::bigClicksExtraPrecision, 0, 2, false, 0},
    // A level outside the four the General page offers reads there as "Normal".
    {&GlobalSettings::cpuSleep, 0, 3, false, 0},
};

// The range of member's row, or nullptr when the setting has none.
constexpr const SettingRange* FindSettingRange(int32_t GlobalSettings::*member) {
  for (const SettingRange& range : kSettingRanges) {
    if (range.member == member) return &range;
  }
  return nullptr;
}

// The value a setting of that range is used with when it holds value.
constexpr int32_t ValueInRange(const SettingRange& range, int32_t value) {
  if (value >= range.low && value <= range.high) return value;
  if (!range.toNearerEnd) return range.outside;
  return value < range.low ? range.low : range.high;
}

// Every setting with a variable, in load order.
std::span<const SettingDescriptor> SettingsTable();
// The row of a name (compared without regard to case), or nullptr.
const SettingDescriptor* FindSetting(const std::string& name);

// Gives every variable of gSettings its start value.
void InitSettingsDefaults();

// Selects the store that the profile operations address:
// registry key "Quillmark" and profile "Velmarod4 (64 bits)" at start-up.
// Until it is called they address a default profile that nothing writes.
void SetRegistryProfile(const std::string& registryKey, const std::string& profileName);
// Closes the settings store, so that nothing but the store's file is left
// beside it; the next read or write opens it again. Called at the program's end.
void CloseSettingsStore();
std::string GetRegistryKey();
std::string GetRegistryProfileName();
// The file of the selected profile's settings store.
std::string GetSettingsStorePath();

// Checks once, at start-up, that the selected profile's store can be opened
// (created when missing), read whole and written, waiting a few seconds at
// most for a lock held by another process. When it cannot, the store is left
// alone for the rest of the session: reads give their defaults and writes do
// nothing, so the file stays as it was for its repair. Returns what the user
// is told: which store, why, and how to repair it; "" when the store is fine.
std::string CheckSettingsStore();
// The text of the last check that found a problem ("" when none did, or the
// profile was selected again since).
std::string GetSettingsStoreProblem();
// Whether the last check found no store file and made a new, empty one: a
// first start (false once the profile was selected again).
bool SettingsStoreWasCreated();

// The four profile operations. A missing value, one of the other type or an
// unreadable store yields def. Writes report success. The first write of a
// session that the store refuses (another process holds it locked, its disk
// is full) is told once, through the listener below; a store refused at
// start-up was told then, and its writes are not told again.
int32_t GetProfileInt(const std::string& section, const std::string& name, int32_t def);
std::string GetProfileString(const std::string& section, const std::string& name, const std::string& def);
bool WriteProfileInt(const std::string& section, const std::string& name, int32_t value);
bool WriteProfileString(const std::string& section, const std::string& name, const std::string& value);

// What the user is told of the first write of this session that the store
// refused: the store, the reason and what to do; "" while none was (and
// again after the profile is selected anew).
std::string GetSettingsWriteFailure();
// Called once per session with that text, on the thread of the failed write,
// without any lock of the settings held. nullptr: nobody is told.
using SettingsWriteFailureListener = void (*)(const std::string& text);
void SetSettingsWriteFailureListener(SettingsWriteFailureListener listener);

// Appends text to a text value (a missing or integer value is treated as an
// empty text). Costs time in proportion to the appended text, not to the value.
bool AppendProfileString(const std::string& section, const std::string& name, const std::string& text);

// One stored value as enumerated; type codes are those of the registry
// (1 text, 4 32-bit integer), as used by the settings backup file.
struct ProfileValue {
  std::string name;  // as first stored
  uint32_t type = 0; // kProfileTypeText or kProfileTypeInt
  int32_t intValue = 0;
  std::string text;
};
inline constexpr uint32_t kProfileTypeText = 1;
inline constexpr uint32_t kProfileTypeInt = 4;

// The values of a section in a stable order (the order they were first stored).
std::vector<ProfileValue> EnumerateSettingsValues(const std::string& section);
// Writes several values of one section at once (one transaction): all or none.
bool WriteProfileValues(const std::string& section, const std::vector<ProfileValue>& values);
// Deletes one value of one section of the selected profile; missing is no error.
void DeleteSettingsValue(const std::string& section, const std::string& valueName);
// Deletes the whole "Settings" section of the selected profile with all its values.
void DeleteSettingsKey();

// Values of section "Settings" that this session uses without storing them:
// those of a settings file's lines that could not be used as written (a
// number outside its range, a bit depth no WAV file has), used with another
// value for the run that named them while the store and its backup file
// keep what they held. GetProfileInt and GetProfileString give them in place
// of the stored value until the profile is selected again, the section is
// deleted, or a write stores that name anew.
void SetSessionOnlyValues(const std::vector<ProfileValue>& values);
// The session-only value of name, if it has one.
std::optional<ProfileValue> GetSessionOnlyValue(const std::string& name);

// Output settings have no variable: outside a run they are read from the
// store at each use. A run reads them all once, when it starts, and uses
// only those until it ends (OutputSettingsForRun): another run or window
// that changes them reaches the next run, never the files of this one.
// The external command's default copies the temporary WAV to the destination
// unchanged; cp is this platform's form of a binary copy.
inline constexpr const char* kDefaultOutputExternalCommand = "cp \"%src\" \"%dst\"";
inline constexpr const char* kDefaultOutputExtCmdExtension = "XYZ";

// Every output setting, each with its default.
struct OutputSettings {
  std::string format = "WAV";      // "Output Format"
  int32_t wavFormat = 1;           // "Output WAV Format"
  int32_t wavMatchInput = 1;       // "Output WAV Match Input"
  int32_t wavSampleRate = 44100;   // "Output WAV Sample Rate"
  int32_t wavChannels = 2;         // "Output WAV Channels"
  int32_t wavBitDepth = 16;        // "Output WAV Bit Depth"
  int32_t wavIsFloat = 0;          // "Output WAV Is Float"
  int32_t mp3SampleRate = 44100;   // "Output MP3 Sample Rate"
  int32_t mp3Channels = 2;         // "Output MP3 Channels"
  int32_t mp3BitRate = 128;        // "Output MP3 Bit Rate"
  std::string externalCommand = kDefaultOutputExternalCommand;  // "Output External Command"
  std::string extCmdExtension = kDefaultOutputExtCmdExtension;  // "Output Ext Cmd Extension"
};
// The output settings as the store holds them now.
OutputSettings ReadOutputSettings();

// One output setting: its stored name, its type and its default as a
// settings file writes it.
struct OutputSettingRow {
  const char* name;
  SettingType type;
  std::string defaultValue;
};
// Every output setting.
std::vector<OutputSettingRow> OutputSettingsTable();

// While an object of this class lives, the readers below give the output
// settings as they were when it was made. A run makes one as it starts and
// keeps it to its end; one made inside another's life takes the store anew
// and gives the outer one back when it ends.
class OutputSettingsForRun {
 public:
  OutputSettingsForRun();
  ~OutputSettingsForRun();
  OutputSettingsForRun(const OutputSettingsForRun&) = delete;
  OutputSettingsForRun& operator=(const OutputSettingsForRun&) = delete;

 private:
  std::optional<OutputSettings> outer_;
};

std::string GetOutputFormat();          // "Output Format", "WAV" / "MP3" / "EXT"
int32_t GetOutputWavFormat();           // "Output WAV Format": 1 46-byte header, 0 44-byte
int32_t GetOutputWavMatchInput();       // "Output WAV Match Input"
int32_t GetOutputWavSampleRate();       // "Output WAV Sample Rate"
int32_t GetOutputWavChannels();         // "Output WAV Channels"
int32_t GetOutputWavBitDepth();         // "Output WAV Bit Depth"
int32_t GetOutputWavIsFloat();          // "Output WAV Is Float"
int32_t GetOutputMp3SampleRate();       // "Output MP3 Sample Rate"
int32_t GetOutputMp3Channels();         // "Output MP3 Channels"
int32_t GetOutputMp3BitRate();          // "Output MP3 Bit Rate"
std::string GetOutputExternalCommand(); // "Output External Command"
std::string GetOutputExtCmdExtension(); // "Output Ext Cmd Extension"

}  // namespace velmarod
