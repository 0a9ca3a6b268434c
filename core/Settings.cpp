#include "core/Settings.h"

#include <memory>
#include <mutex>

#include "platform/SettingsStore.h"

namespace velmarod {

GlobalSettings gSettings;

namespace {

constexpr SettingDescriptor IntRow(const char* name, int32_t GlobalSettings::*member, SettingDefaultKind kind,
                                   int32_t loadDefault, int32_t start) {
  return SettingDescriptor{name, SettingType::Int, member, nullptr, kind, loadDefault, nullptr, start};
}

constexpr SettingDescriptor TextRow(const char* name, std::string GlobalSettings::*member, const char* loadDefault) {
  return SettingDescriptor{name, SettingType::Text, nullptr, member, SettingDefaultKind::Fixed, 0, loadDefault, 0};
}

// Load order. "Current" rows start at their load default; the other integer
// rows start at 0, except the three that start at 1.
constexpr SettingDescriptor kSettingsTable[] = {
    IntRow("Minimize Big Clicks", &GlobalSettings::minimizeBigClicks, SettingDefaultKind::Fixed, 1, 0),
    IntRow("Minimize Pops", &GlobalSettings::minimizePops, SettingDefaultKind::Fixed, 1, 0),
    IntRow("Filter Frequencies", &GlobalSettings::filterFrequencies, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Minimize Noise", &GlobalSettings::minimizeNoise, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Normalize Frequency", &GlobalSettings::normalizeFrequency, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Normalize Volume", &GlobalSettings::normalizeVolume, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Stereo Modifiers", &GlobalSettings::stereoModifiers, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Display Graphics", &GlobalSettings::displayGraphics, SettingDefaultKind::Current, 1, 1),
    IntRow("Show Auto Help", &GlobalSettings::showAutoHelp, SettingDefaultKind::Computed, 0, 0),
    IntRow("Remember Dir", &GlobalSettings::rememberDir, SettingDefaultKind::Fixed, 1, 0),
    IntRow("Create Log Files", &GlobalSettings::createLogFiles, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Create Log Zipped Html", &GlobalSettings::createLogZippedHtml, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Erase Log B4 Clicking Start", &GlobalSettings::eraseLogB4ClickingStart, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Log To Registry", &GlobalSettings::logToRegistry, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Warn Low Disk Space", &GlobalSettings::warnLowDiskSpace, SettingDefaultKind::Fixed, 1, 0),
    IntRow("Never DirectShow", &GlobalSettings::neverDirectShow, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Ignore Fact Chunk", &GlobalSettings::ignoreFactChunk, SettingDefaultKind::Fixed, 1, 0),
    IntRow("Open Browser Window On Start", &GlobalSettings::openBrowserWindowOnStart, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Minimize After Start", &GlobalSettings::minimizeAfterStart, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Restore After Processing", &GlobalSettings::restoreAfterProcessing, SettingDefaultKind::Fixed, 1, 0),
    IntRow("Exit After Processing", &GlobalSettings::exitAfterProcessing, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Lower Priority When Processing", &GlobalSettings::lowerPriorityWhenProcessing, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Display Current Preset", &GlobalSettings::displayCurrentPreset, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Check For Updates", &GlobalSettings::checkForUpdates, SettingDefaultKind::Fixed, 1, 1),
    IntRow("Disable Parallel Processing", &GlobalSettings::disableParallelProcessing, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Check DC Level", &GlobalSettings::checkDCLevel, SettingDefaultKind::Fixed, 0, 0),
    IntRow("ShutDown After Processing", &GlobalSettings::shutDownAfterProcessing, SettingDefaultKind::Fixed, 0, 0),
    IntRow("Delete After Processing", &GlobalSettings::deleteAfterProcessing, SettingDefaultKind::Fixed, 0, 0),
    TextRow("Old File Suffix", &GlobalSettings::oldFileSuffix, ""),
    TextRow("New File Suffix", &GlobalSettings::newFileSuffix, "_NEW"),
    TextRow("Tmp File Suffix", &GlobalSettings::tmpFileSuffix, "_TMP"),
    TextRow("Destination Directory", &GlobalSettings::destinationDirectory, ""),
    TextRow("Presets Directory", &GlobalSettings::presetsDirectory, ""),
    TextRow("Language Directory", &GlobalSettings::languageDirectory, ""),
    TextRow("Log Directory", &GlobalSettings::logDirectory, ""),
    TextRow("Log File", &GlobalSettings::logFile, "velmarod4_log.txt"),
    TextRow("Mp3 decoding", &GlobalSettings::mp3Decoding, "internal"),
    TextRow("Input Masks", &GlobalSettings::inputMasks, "wav;mp3;mp2;mpa;wma"),
    TextRow("Snd Play After Processing", &GlobalSettings::sndPlayAfterProcessing, ""),
    IntRow("Language ID", &GlobalSettings::languageID, SettingDefaultKind::Current, 1033, 1033),
    IntRow("Preview Start", &GlobalSettings::previewStart, SettingDefaultKind::Current, 30, 30),
    IntRow("Preview Duration", &GlobalSettings::previewDuration, SettingDefaultKind::Current, 10, 10),
    IntRow("Big Clicks Slope Trigger", &GlobalSettings::bigClicksSlopeTrigger, SettingDefaultKind::Current, 70, 70),
    IntRow("Big Clicks Delta", &GlobalSettings::bigClicksDelta, SettingDefaultKind::Current, 16, 16),
    IntRow("Big Clicks Extra Precision", &GlobalSettings::bigClicksExtraPrecision, SettingDefaultKind::Fixed, 1, 1),
    IntRow("Big Clicks Filter Below 38 Hz", &GlobalSettings::bigClicksFilterBelow38Hz, SettingDefaultKind::Current, 1, 1),
    IntRow("DeNoise Noise Trigger", &GlobalSettings::deNoiseNoiseTrigger, SettingDefaultKind::Current, 0, 0),
    IntRow("DeNoise Noise Factor", &GlobalSettings::deNoiseNoiseFactor, SettingDefaultKind::Current, 0, 0),
    IntRow("DeNoise Ignore Silent Passages", &GlobalSettings::deNoiseIgnoreSilentPassages, SettingDefaultKind::Current, 1, 1),
    IntRow("DeNoise Restrict Prediction", &GlobalSettings::deNoiseRestrictPrediction, SettingDefaultKind::Current, 0, 0),
    IntRow("DePop Peak Factor", &GlobalSettings::dePopPeakFactor, SettingDefaultKind::Current, 24, 24),
    IntRow("DePop Time Window", &GlobalSettings::dePopTimeWindow, SettingDefaultKind::Current, 2, 2),
    IntRow("Boost High Frequencies", &GlobalSettings::boostHighFrequencies, SettingDefaultKind::Current, 1, 1),
    IntRow("Small Pops High Frequencies Only", &GlobalSettings::smallPopsHighFrequenciesOnly, SettingDefaultKind::Current, 0, 0),
    IntRow("Small Pops Pulley Turntable", &GlobalSettings::smallPopsPulleyTurntable, SettingDefaultKind::Current, 0, 0),
    IntRow("Small Pops Precision", &GlobalSettings::smallPopsPrecision, SettingDefaultKind::Computed, 0, 1),
    IntRow("Filter Cut 60Hz", &GlobalSettings::filterCut60Hz, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Cut 50Hz", &GlobalSettings::filterCut50Hz, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Remove Harmonics", &GlobalSettings::filterRemoveHarmonics, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter LoPass Freq", &GlobalSettings::filterLoPassFreq, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter HiPass Freq", &GlobalSettings::filterHiPassFreq, SettingDefaultKind::Current, 2147483647, 2147483647),
    IntRow("Filter LoPass Freq2", &GlobalSettings::filterLoPassFreq2, SettingDefaultKind::Current, 2147483647, 2147483647),
    IntRow("Filter HiPass Freq2", &GlobalSettings::filterHiPassFreq2, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Rem Freq 1", &GlobalSettings::filterRemFreq1, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Rem Freq 2", &GlobalSettings::filterRemFreq2, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Rem Freq 3", &GlobalSettings::filterRemFreq3, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Rem Freq 4", &GlobalSettings::filterRemFreq4, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Rem Freq 5", &GlobalSettings::filterRemFreq5, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter Rem Freq 6", &GlobalSettings::filterRemFreq6, SettingDefaultKind::Current, 0, 0),
    IntRow("Filter DB 1", &GlobalSettings::filterDB1, SettingDefaultKind::Current, -150, -150),
    IntRow("Filter DB 2", &GlobalSettings::filterDB2, SettingDefaultKind::Current, -150, -150),
    IntRow("Filter DB 3", &GlobalSettings::filterDB3, SettingDefaultKind::Current, -150, -150),
    IntRow("Filter DB 4", &GlobalSettings::filterDB4, SettingDefaultKind::Current, -150, -150),
    IntRow("Filter DB 5", &GlobalSettings::filterDB5, SettingDefaultKind::Current, -150, -150),
    IntRow("Filter DB 6", &GlobalSettings::filterDB6, SettingDefaultKind::Current, -150, -150),
    IntRow("Filter Q 1", &GlobalSettings::filterQ1, SettingDefaultKind::Current, 10, 10),
    IntRow("Filter Q 2", &GlobalSettings::filterQ2, SettingDefaultKind::Current, 10, 10),
    IntRow("Filter Q 3", &GlobalSettings::filterQ3, SettingDefaultKind::Current, 10, 10),
    IntRow("Filter Q 4", &GlobalSettings::filterQ4, SettingDefaultKind::Current, 10, 10),
    IntRow("Filter Q 5", &GlobalSettings::filterQ5, SettingDefaultKind::Current, 10, 10),
    IntRow("Filter Q 6", &GlobalSettings::filterQ6, SettingDefaultKind::Current, 10, 10),
    IntRow("Normalize Vol dB", &GlobalSettings::normalizeVolDB, SettingDefaultKind::Current, -24, -24),
    IntRow("Balance Channels", &GlobalSettings::balanceChannels, SettingDefaultKind::Current, 1, 1),
    IntRow("Supress Clipping", &GlobalSettings::supressClipping, SettingDefaultKind::Current, 1, 1),
    IntRow("Gain Frequency", &GlobalSettings::gainFrequency, SettingDefaultKind::Current, 0, 0),
    IntRow("Balance Channels Frequency", &GlobalSettings::balanceChannelsFrequency, SettingDefaultKind::Current, 1, 1),
    IntRow("Supress Clipping Frequency", &GlobalSettings::supressClippingFrequency, SettingDefaultKind::Current, 1, 1),
    IntRow("Stereo Modifiers LF2MN", &GlobalSettings::stereoModifiersLF2MN, SettingDefaultKind::Current, 0, 0),
    IntRow("Stereo Modifiers Center Only", &GlobalSettings::stereoModifiersCenterOnly, SettingDefaultKind::Current, 0, 0),
    IntRow("Stereo Modifiers Reverse Channels", &GlobalSettings::stereoModifiersReverseChannels, SettingDefaultKind::Current, 0, 0),
    IntRow("Cut Below 20Hz", &GlobalSettings::cutBelow20Hz, SettingDefaultKind::Current, 1, 1),
    IntRow("CPU Sleep", &GlobalSettings::cpuSleep, SettingDefaultKind::Computed, 0, 0),
    IntRow("Always Copy Temporary Files", &GlobalSettings::alwaysCopyTemporaryFiles, SettingDefaultKind::Current, 0, 0),
};

// The default profile is the one addressed before the application selects
// its own; nothing in the program writes it.
constexpr const char* kDefaultProfileName = "velmarod";

struct Profile {
  std::mutex mutex;
  std::string key;
  std::string name = kDefaultProfileName;
  std::shared_ptr<SettingsStore> store;
};

Profile& CurrentProfile() {
  static Profile* const profile = new Profile();  // never destroyed: used until the very end
  return *profile;
}

std::shared_ptr<SettingsStore> Store() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.store) p.store = std::make_shared<SettingsStore>(SettingsStore::PathFor(p.key, p.name));
  return p.store;
}

}  // namespace

std::span<const SettingDescriptor> SettingsTable() { return kSettingsTable; }

const SettingDescriptor* FindSetting(const std::string& name) {
  const std::string folded = FoldSettingName(name);
  for (const SettingDescriptor& row : kSettingsTable) {
    if (FoldSettingName(row.name) == folded) return &row;
  }
  return nullptr;
}

void InitSettingsDefaults() {
  for (const SettingDescriptor& row : kSettingsTable) {
    if (row.type == SettingType::Int) {
      gSettings.*row.intMember = row.intStart;
    } else {
      (gSettings.*row.textMember).clear();
    }
  }
}

void SetRegistryProfile(const std::string& registryKey, const std::string& profileName) {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.key = registryKey;
  p.name = profileName;
  p.store.reset();  // opened again, at the new place, on first use
}

void CloseSettingsStore() {
  Profile& p = CurrentProfile();
  std::shared_ptr<SettingsStore> store;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    store.swap(p.store);
  }
  // The last connection closes here: its write-ahead log is folded into the
  // store and removed. A later use opens the store again.
}

std::string GetRegistryKey() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.key;
}

std::string GetRegistryProfileName() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.name;
}

int32_t GetProfileInt(const std::string& section, const std::string& name, int32_t def) {
  return Store()->GetInt(section, name, def);
}

std::string GetProfileString(const std::string& section, const std::string& name, const std::string& def) {
  return Store()->GetText(section, name, def);
}

bool WriteProfileInt(const std::string& section, const std::string& name, int32_t value) {
  return Store()->WriteInt(section, name, value);
}

bool WriteProfileString(const std::string& section, const std::string& name, const std::string& value) {
  return Store()->WriteText(section, name, value);
}

bool WriteProfileValues(const std::string& section, const std::vector<ProfileValue>& values) {
  std::vector<StoredValue> stored;
  stored.reserve(values.size());
  for (const ProfileValue& v : values) {
    StoredValue s;
    s.name = v.name;
    s.type = v.type == kProfileTypeInt ? StoredValueType::Int : StoredValueType::Text;
    s.intValue = v.intValue;
    s.text = v.text;
    stored.push_back(std::move(s));
  }
  return Store()->WriteValues(section, stored);
}

bool AppendProfileString(const std::string& section, const std::string& name, const std::string& text) {
  return Store()->AppendText(section, name, text);
}

std::vector<ProfileValue> EnumerateSettingsValues(const std::string& section) {
  std::vector<ProfileValue> out;
  for (StoredValue& v : Store()->Enumerate(section)) {
    ProfileValue pv;
    pv.name = std::move(v.name);
    pv.type = v.type == StoredValueType::Int ? kProfileTypeInt : kProfileTypeText;
    pv.intValue = v.intValue;
    pv.text = std::move(v.text);
    out.push_back(std::move(pv));
  }
  return out;
}

void DeleteSettingsValue(const std::string& section, const std::string& valueName) {
  Store()->DeleteValue(section, valueName);
}

void DeleteSettingsKey() { Store()->DeleteSection(kSettingsSection); }

std::string GetOutputFormat() { return GetProfileString(kSettingsSection, "Output Format", "WAV"); }
int32_t GetOutputWavFormat() { return GetProfileInt(kSettingsSection, "Output WAV Format", 1); }
int32_t GetOutputWavMatchInput() { return GetProfileInt(kSettingsSection, "Output WAV Match Input", 1); }
int32_t GetOutputWavSampleRate() { return GetProfileInt(kSettingsSection, "Output WAV Sample Rate", 44100); }
int32_t GetOutputWavChannels() { return GetProfileInt(kSettingsSection, "Output WAV Channels", 2); }
int32_t GetOutputWavBitDepth() { return GetProfileInt(kSettingsSection, "Output WAV Bit Depth", 16); }
int32_t GetOutputWavIsFloat() { return GetProfileInt(kSettingsSection, "Output WAV Is Float", 0); }
int32_t GetOutputMp3SampleRate() { return GetProfileInt(kSettingsSection, "Output MP3 Sample Rate", 44100); }
int32_t GetOutputMp3Channels() { return GetProfileInt(kSettingsSection, "Output MP3 Channels", 2); }
int32_t GetOutputMp3BitRate() { return GetProfileInt(kSettingsSection, "Output MP3 Bit Rate", 128); }
std::string GetOutputExternalCommand() {
  return GetProfileString(kSettingsSection, "Output External Command", kDefaultOutputExternalCommand);
}
std::string GetOutputExtCmdExtension() {
  return GetProfileString(kSettingsSection, "Output Ext Cmd Extension", kDefaultOutputExtCmdExtension);
}

}  // namespace velmarod
