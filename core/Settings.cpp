/*
 * Holds the program's settings: a table of descriptors maps each stored setting name onto a member
 * of the global settings, and one profile object, guarded by its own mutex, names the settings
 * store, opens it on first use, and records the start-up check's problem, the first refused write
 * and the values used only in this session. Reads look at session-only values first, then the
 * store, then the caller's default; writes go to the store, and a write that succeeds drops the
 * session-only value of that name. Output settings come from the store, or from the snapshot an
 * OutputSettingsForRun object took while it lives.
 */
#include "core/Settings.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/Format.h"
#include "core/Translate.h"
#include "platform/SettingsStore.h"

namespace velmarod {

// The values the program runs with; InitSettingsDefaults resets the member of each table row.
GlobalSettings gSettings;

namespace {

// loadDefault and start go to separate descriptor fields; the only one read in this file is start,
// which InitSettingsDefaults copies into the member.
constexpr SettingDescriptor IntRow(const char* name, int32_t GlobalSettings::*member, SettingDefaultKind kind,
                                   int32_t loadDefault, int32_t start) {
  return SettingDescriptor{name, SettingType::Int, member, nullptr, kind, loadDefault, nullptr, start};
}

// A text row has no integer member, a fixed default kind and zero integer values;
// InitSettingsDefaults empties its member instead of using loadDefault.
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

// Only one exists, reached through CurrentProfile, and every field below is read or written only
// while mutex is held. key and name choose the store's path.
struct Profile {
  std::mutex mutex;
  std::string key;
  std::string name = kDefaultProfileName;
  // Shared, so a caller that already got the store keeps using it after CloseSettingsStore or
  // SetRegistryProfile drops the profile's reference.
  std::shared_ptr<SettingsStore> store;
  // Set when the start-up check found the store unusable: what the user was told.
  std::string problem;
  // Set when the start-up check found no store and made one.
  bool created = false;
  // What the user was told of the first write the store refused.
  std::string writeFailure;
  // The values this session uses without storing them, by folded name.
  std::unordered_map<std::string, ProfileValue> sessionOnly;
};

// Atomic so that it can be set from any thread while NoteWriteFailure reads it outside the profile
// lock.
std::atomic<SettingsWriteFailureListener> gWriteFailureListener{nullptr};

Profile& CurrentProfile() {
  // The function-local static is initialised once, on the first call, even when several threads
  // call at once.
  static Profile* const profile = new Profile();  // never destroyed: used until the very end
  return *profile;
}

// The caller holds p.mutex. Opens the store at the path of the current key and name when none is
// open. It does not look at p.problem, so CheckSettingsStore can get a store after an earlier
// refusal.
std::shared_ptr<SettingsStore> StoreLocked(Profile& p) {
  if (!p.store) p.store = std::make_shared<SettingsStore>(SettingsStore::PathFor(p.key, p.name));
  return p.store;
}

// The selected store, or nullptr when the start-up check refused it.
std::shared_ptr<SettingsStore> Store() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  // After a refused start-up check, reads fall back to their defaults and writes report false,
  // without touching the file.
  if (!p.problem.empty()) return nullptr;
  return StoreLocked(p);
}

// Builds the user's message for a failed check. An empty result means the store is usable, which
// is what CheckSettingsStore tests.
std::string StoreProblemText(StoreProblem problem, const std::string& path, const std::string& reason) {
  // The folder keeps its trailing slash: for "/a/b/s.db" it is "/a/b/". With no slash, npos + 1
  // wraps to 0 and the folder is empty.
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  switch (problem) {
    case StoreProblem::None:
      return "";
    case StoreProblem::Locked: {
      const char* english =
          "The settings store %s is locked by another program (%s). Close the program that holds it (another run "
          "of Velmarod, or a program that opened the file) and try again.";
      return FormatLocalized(english, Translate(english), path, reason);
    }
    case StoreProblem::Damaged: {
      const char* english =
          "The settings store %s could not be read: %s. The file is damaged. To repair it, restore it from a copy, "
          "or move it away (or delete it): the program then starts with the default settings, and a settings "
          "backup file can be imported with /cfg=.";
      return FormatLocalized(english, Translate(english), path, reason);
    }
    case StoreProblem::Unwritable: {
      const char* english =
          "The settings store %s could not be opened or written: %s. Make sure that it is a file, that the folder "
          "%s can be written and that its disk has free space, and try again.";
      return FormatLocalized(english, Translate(english), path, reason, folder);
    }
  }
  // Reached only for a value outside the enumeration.
  return "";
}

std::string WriteFailureText(const std::string& path, const std::string& reason) {
  const char* english =
      "A setting could not be saved: the settings store %s could not be written (%s). Settings changed from now on "
      "in this session may not be kept either; this is said only once. Close the program that holds the store "
      "(another run of Velmarod, or a program that opened the file) and make sure that its disk has free space.";
  return FormatLocalized(english, Translate(english), path, reason);
}

// After a write of store returned false: the first real failure of the
// session is noted and told.
void NoteWriteFailure(const std::shared_ptr<SettingsStore>& store) {
  const std::string reason = store->LastWriteFailure();
  if (reason.empty()) return;  // nothing failed: a deletion found nothing to delete
  std::string text;
  {
    Profile& p = CurrentProfile();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Only the first failure is kept, and only for the store now selected: a store replaced
    // meanwhile (new profile, closed store) reports nothing.
    if (!p.writeFailure.empty() || p.store != store) return;
    p.writeFailure = text = WriteFailureText(store->Path(), reason);
  }
  // Called after the lock is released: a listener that reads settings, such as
  // GetSettingsWriteFailure, would otherwise lock the same non-recursive mutex again.
  if (const SettingsWriteFailureListener listener = gWriteFailureListener.load()) listener(text);
}

// A write's result, with its failure noted.
bool Written(const std::shared_ptr<SettingsStore>& store, bool ok) {
  if (!ok) NoteWriteFailure(store);
  return ok;
}

// A value stored anew is the one this session uses from then on.
void ForgetSessionOnly(const std::string& section, const std::string& name) {
  // Session-only values exist only for the settings section; other sections are left alone.
  if (section != kSettingsSection) return;
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Names are folded before the lookup, so spellings that FoldSettingName maps to one key share
  // one session-only value.
  if (!p.sessionOnly.empty()) p.sessionOnly.erase(FoldSettingName(name));
}

// The session-only value of name in section, if there is one of that type.
std::optional<ProfileValue> SessionOnly(const std::string& section, const std::string& name, uint32_t type) {
  if (section != kSettingsSection) return std::nullopt;
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.sessionOnly.empty()) return std::nullopt;
  const auto found = p.sessionOnly.find(FoldSettingName(name));
  // A session-only value of the other type does not hide the stored one: reading an integer where
  // a text was set for the session goes to the store.
  if (found == p.sessionOnly.end() || found->second.type != type) return std::nullopt;
  return found->second;
}

}  // namespace

// Empty until a write fails; only SetRegistryProfile empties it again.
std::string GetSettingsWriteFailure() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.writeFailure;
}

// With a null listener nothing is told, but the failure text is still kept.
void SetSettingsWriteFailureListener(SettingsWriteFailureListener listener) { gWriteFailureListener.store(listener); }

std::span<const SettingDescriptor> SettingsTable() { return kSettingsTable; }

// A linear scan that folds each row's name on every call. It returns nullptr when no row matches,
// and the first match when two rows fold alike.
const SettingDescriptor* FindSetting(const std::string& name) {
  const std::string folded = FoldSettingName(name);
  for (const SettingDescriptor& row : kSettingsTable) {
    if (FoldSettingName(row.name) == folded) return &row;
  }
  return nullptr;
}

void InitSettingsDefaults() {
  for (const SettingDescriptor& row : kSettingsTable) {
    // Integer members take the row's start value (1033 for Language ID), and text members become
    // empty; text load defaults such as "_NEW" are not applied here.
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
  // The old check's verdict no longer applies: until CheckSettingsStore runs again, Store opens
  // the new place without a check.
  p.problem.clear();
  p.created = false;
  p.writeFailure.clear();
  p.sessionOnly.clear();
}

std::string GetSettingsStorePath() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Computed from key and name, without opening the store.
  return SettingsStore::PathFor(p.key, p.name);
}

std::string CheckSettingsStore() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  const std::shared_ptr<SettingsStore> store = StoreLocked(p);
  struct stat info {};
  // Only ENOENT counts as missing. The absence is seen before CheckAccess, so a file that the
  // check makes still counts as created.
  const bool missing = ::lstat(store->Path().c_str(), &info) != 0 && errno == ENOENT;
  const StoreAccess access = store->CheckAccess();
  p.problem = StoreProblemText(access.problem, store->Path(), access.reason);
  // A refused store is closed, and Store returns nullptr until a later check passes or
  // SetRegistryProfile clears the problem.
  if (!p.problem.empty()) p.store.reset();
  // created holds only when the file was missing and the check passed.
  p.created = missing && p.problem.empty();
  return p.problem;
}

bool SettingsStoreWasCreated() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.created;
}

std::string GetSettingsStoreProblem() {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.problem;
}

void CloseSettingsStore() {
  Profile& p = CurrentProfile();
  std::shared_ptr<SettingsStore> store;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // Swapped out under the lock and released after it, so closing runs without the profile mutex
    // held; a store still held elsewhere stays open until its last shared_ptr goes.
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
  // Order: a session-only value of the same type, then the store given def; def alone when the
  // store was refused.
  if (const auto used = SessionOnly(section, name, kProfileTypeInt)) return used->intValue;
  const auto store = Store();
  return store ? store->GetInt(section, name, def) : def;
}

std::string GetProfileString(const std::string& section, const std::string& name, const std::string& def) {
  if (const auto used = SessionOnly(section, name, kProfileTypeText)) return used->text;
  const auto store = Store();
  return store ? store->GetText(section, name, def) : def;
}

bool WriteProfileInt(const std::string& section, const std::string& name, int32_t value) {
  const auto store = Store();
  // On a failed write the session-only value stays, so reads keep returning it; only a value that
  // is stored replaces it.
  if (!store || !Written(store, store->WriteInt(section, name, value))) return false;
  ForgetSessionOnly(section, name);
  return true;
}

bool WriteProfileString(const std::string& section, const std::string& name, const std::string& value) {
  const auto store = Store();
  if (!store || !Written(store, store->WriteText(section, name, value))) return false;
  ForgetSessionOnly(section, name);
  return true;
}

bool WriteProfileValues(const std::string& section, const std::vector<ProfileValue>& values) {
  std::vector<StoredValue> stored;
  stored.reserve(values.size());
  for (const ProfileValue& v : values) {
    StoredValue s;
    s.name = v.name;
    // Any type other than the integer tag is stored as text.
    s.type = v.type == kProfileTypeInt ? StoredValueType::Int : StoredValueType::Text;
    s.intValue = v.intValue;
    s.text = v.text;
    stored.push_back(std::move(s));
  }
  const auto store = Store();
  // One WriteValues call for the whole list. Only when it succeeds are the session-only values
  // forgotten, one for each name.
  if (!store || !Written(store, store->WriteValues(section, stored))) return false;
  for (const ProfileValue& v : values) ForgetSessionOnly(section, v.name);
  return true;
}

// The session log's mirror calls this while holding the log lock; the profile lock is taken only
// briefly, inside Store and on a failure.
bool AppendProfileString(const std::string& section, const std::string& name, const std::string& text) {
  const auto store = Store();
  return store && Written(store, store->AppendText(section, name, text));
}

// Lists only what the store holds, without the session-only values; a refused store gives an empty
// list.
std::vector<ProfileValue> EnumerateSettingsValues(const std::string& section) {
  std::vector<ProfileValue> out;
  const auto store = Store();
  if (!store) return out;
  for (StoredValue& v : store->Enumerate(section)) {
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
  // The session-only value goes first, even when the store was refused. A false from DeleteValue
  // is told only when the store gives a reason, since NoteWriteFailure ignores an empty one.
  ForgetSessionOnly(section, valueName);
  if (const auto store = Store(); store && !store->DeleteValue(section, valueName)) NoteWriteFailure(store);
}

void DeleteSettingsKey() {
  {
    Profile& p = CurrentProfile();
    std::lock_guard<std::mutex> lock(p.mutex);
    // All session-only values are dropped: they only ever belong to the settings section.
    p.sessionOnly.clear();
  }
  if (const auto store = Store(); store && !store->DeleteSection(kSettingsSection)) NoteWriteFailure(store);
}

void SetSessionOnlyValues(const std::vector<ProfileValue>& values) {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Adds or replaces values by folded name; values under other names remain, and nothing is
  // written to the store.
  for (const ProfileValue& v : values) p.sessionOnly[FoldSettingName(v.name)] = v;
}

std::optional<ProfileValue> GetSessionOnlyValue(const std::string& name) {
  Profile& p = CurrentProfile();
  std::lock_guard<std::mutex> lock(p.mutex);
  // Unlike SessionOnly, this finds a value of either type.
  const auto found = p.sessionOnly.find(FoldSettingName(name));
  if (found == p.sessionOnly.end()) return std::nullopt;
  return found->second;
}

namespace {

// The stored name of each output setting; the defaults are those of OutputSettings.
struct IntOutputRow {
  const char* name;
  int32_t OutputSettings::*member;
};
struct TextOutputRow {
  const char* name;
  std::string OutputSettings::*member;
};
// Each member is listed once; OutputValue finds a member's stored name by comparing member
// pointers.
constexpr IntOutputRow kIntOutputRows[] = {
    {"Output WAV Format", &OutputSettings::wavFormat},
    {"Output WAV Match Input", &OutputSettings::wavMatchInput},
    {"Output WAV Sample Rate", &OutputSettings::wavSampleRate},
    {"Output WAV Channels", &OutputSettings::wavChannels},
    {"Output WAV Bit Depth", &OutputSettings::wavBitDepth},
    {"Output WAV Is Float", &OutputSettings::wavIsFloat},
    {"Output MP3 Sample Rate", &OutputSettings::mp3SampleRate},
    {"Output MP3 Channels", &OutputSettings::mp3Channels},
    {"Output MP3 Bit Rate", &OutputSettings::mp3BitRate},
};
constexpr TextOutputRow kTextOutputRows[] = {
    {"Output Format", &OutputSettings::format},
    {"Output External Command", &OutputSettings::externalCommand},
    {"Output Ext Cmd Extension", &OutputSettings::extCmdExtension},
};

// The output settings of the run under way; empty outside a run. Read from
// any thread that writes a destination, so guarded.
std::mutex gRunOutputMutex;
// Set by OutputSettingsForRun for its lifetime; a nested one puts the outer snapshot back when it
// ends.
std::optional<OutputSettings> gRunOutput;

// During a run the snapshot answers and the store is not read. Outside a run the member's row name
// is looked up and read with the OutputSettings default: wavBitDepth reads "Output WAV Bit Depth".
// A member with no row gets its default.
template <typename T, typename Row, size_t N>
T OutputValue(T OutputSettings::*member, const Row (&rows)[N], T (*read)(const std::string&, const std::string&, T)) {
  {
    // The lock is released before the store is read, so a slow read does not block other threads'
    // snapshot lookups.
    std::lock_guard<std::mutex> lock(gRunOutputMutex);
    if (gRunOutput) return (*gRunOutput).*member;
  }
  const OutputSettings defaults;
  for (const Row& row : rows) {
    if (row.member == member) return read(kSettingsSection, row.name, defaults.*member);
  }
  return defaults.*member;
}

// Adapters with the exact signature that OutputValue takes, so one template serves both value
// types.
int32_t ReadIntValue(const std::string& section, const std::string& name, int32_t def) {
  return GetProfileInt(section, name, def);
}
std::string ReadTextValue(const std::string& section, const std::string& name, std::string def) {
  return GetProfileString(section, name, def);
}

int32_t IntOutput(int32_t OutputSettings::*member) { return OutputValue(member, kIntOutputRows, &ReadIntValue); }
std::string TextOutput(std::string OutputSettings::*member) {
  return OutputValue(member, kTextOutputRows, &ReadTextValue);
}

}  // namespace

// Each value falls back to its OutputSettings default. This reads the store and the session-only
// values, never the run snapshot.
OutputSettings ReadOutputSettings() {
  OutputSettings s;
  for (const IntOutputRow& row : kIntOutputRows) s.*row.member = GetProfileInt(kSettingsSection, row.name, s.*row.member);
  for (const TextOutputRow& row : kTextOutputRows) {
    s.*row.member = GetProfileString(kSettingsSection, row.name, s.*row.member);
  }
  return s;
}

// Text rows first, then integer rows, with each default given as text (integers in decimal).
std::vector<OutputSettingRow> OutputSettingsTable() {
  const OutputSettings defaults;
  std::vector<OutputSettingRow> rows;
  for (const TextOutputRow& row : kTextOutputRows) rows.push_back({row.name, SettingType::Text, defaults.*row.member});
  for (const IntOutputRow& row : kIntOutputRows) {
    rows.push_back({row.name, SettingType::Int, std::to_string(defaults.*row.member)});
  }
  return rows;
}

// The store is read before the lock is taken. The current snapshot (none outside a run) is then
// kept so that the destructor can put it back.
OutputSettingsForRun::OutputSettingsForRun() {
  OutputSettings now = ReadOutputSettings();
  std::lock_guard<std::mutex> lock(gRunOutputMutex);
  outer_ = gRunOutput;
  gRunOutput = std::move(now);
}

// Puts back what was current at construction, so objects must end in the reverse order of their
// creation for each one to restore the right snapshot.
OutputSettingsForRun::~OutputSettingsForRun() {
  std::lock_guard<std::mutex> lock(gRunOutputMutex);
  gRunOutput = outer_;
}

// Each getter answers from the run's snapshot when one is set, else from the store.
std::string GetOutputFormat() { return TextOutput(&OutputSettings::format); }
int32_t GetOutputWavFormat() { return IntOutput(&OutputSettings::wavFormat); }
int32_t GetOutputWavMatchInput() { return IntOutput(&OutputSettings::wavMatchInput); }
int32_t GetOutputWavSampleRate() { return IntOutput(&OutputSettings::wavSampleRate); }
int32_t GetOutputWavChannels() { return IntOutput(&OutputSettings::wavChannels); }
int32_t GetOutputWavBitDepth() { return IntOutput(&OutputSettings::wavBitDepth); }
int32_t GetOutputWavIsFloat() { return IntOutput(&OutputSettings::wavIsFloat); }
int32_t GetOutputMp3SampleRate() { return IntOutput(&OutputSettings::mp3SampleRate); }
int32_t GetOutputMp3Channels() { return IntOutput(&OutputSettings::mp3Channels); }
int32_t GetOutputMp3BitRate() { return IntOutput(&OutputSettings::mp3BitRate); }
std::string GetOutputExternalCommand() { return TextOutput(&OutputSettings::externalCommand); }
std::string GetOutputExtCmdExtension() { return TextOutput(&OutputSettings::extCmdExtension); }

}  // namespace velmarod
