/*
 * Builds the human-readable reference of every stored setting by joining the hand-written notes in
 * kNotes with the two settings tables. SettingsReference walks the notes in order, takes each
 * one's type and default from SettingsTable (through FindSetting) or else from
 * OutputSettingsTable, and LineOf merges the two into a SettingReferenceLine. ReferenceText turns
 * those lines into one text, adding a heading wherever the group changes, and a pair of lambdas
 * renders it either as Markdown or as roff (escaped by ToRoff). FindNote serves the case-folded
 * lookups of IsOnOffSetting and SettingValuesText. SettingsWithoutNote and NotesWithoutSetting
 * compare the note names with the table names exactly, in both directions.
 */
#include "core/SettingsReference.h"

#include <functional>
#include <set>

#include "core/Format.h"
#include "core/Settings.h"
#include "platform/SettingsStore.h"

namespace velmarod {

namespace {

// IsOnOffSetting matches a note's range against this exact text, so a switch is recognised only
// when its range reads exactly like this. Writing the same meaning in other words makes the
// setting stop counting as a switch.
constexpr const char* kOnOff = "`0` off, `1` on";

// The order here is the order of the reference. ReferenceText writes a heading each time a note's
// group differs from the previous note's group, so the notes of one group must stay next to each
// other, or the heading appears again. A name must be spelled exactly as the tables spell it: the
// output-table match and both consistency checks compare names exactly. The optional fifth text
// replaces the table's default in the reference.
constexpr SettingNote kNotes[] = {
    // ---- Which operations a run applies.
    {"Minimize Big Clicks", "Operations", kOnOff, "Minimize Big Clicks: the loud ticks of scratches and dust."},
    {"Minimize Pops", "Operations", kOnOff, "Minimize Small Pops: the fine crackle of records."},
    {"Filter Frequencies", "Operations", kOnOff,
     "Filter Frequencies: hum, rumble, everything above or below a frequency, single tones (the Filter settings "
     "below)."},
    {"Minimize Noise", "Operations", kOnOff, "Minimize Tape Hiss: the steady hiss of cassettes (the DeNoise settings)."},
    {"Normalize Frequency", "Operations", kOnOff, "Normalize Frequency: evens out the tonal balance."},
    {"Normalize Volume", "Operations", kOnOff, "Normalize Volume: brings every file to the same loudness."},
    {"Stereo Modifiers", "Operations", kOnOff,
     "Stereo Modifiers: low frequencies made mono, the centre of a mono record played in stereo, or the channels "
     "swapped."},
    {"Check DC Level", "Operations", kOnOff,
     "Removes a constant offset (DC level) from each recording before the other operations."},

    // ---- Minimize Big Clicks.
    {"Big Clicks Slope Trigger", "Minimize Big Clicks", "`0` to `140`",
     "How much steeper than the sound around it a jump must be to count as a click: lower values repair more "
     "clicks, and may soften drum hits and plucked strings."},
    {"Big Clicks Extra Precision", "Minimize Big Clicks",
     "`0` Low (two bands, fast), `1` Normal (three bands); `2` a third method, on eight bands, that the Options "
     "window does not offer; any other number is taken as `0`",
     "The method that finds and repairs the clicks."},
    {"Big Clicks Filter Below 38 Hz", "Minimize Big Clicks", kOnOff,
     "Leaves the frequencies below 38 Hz (rumble, the thump of the turntable) out of the click search."},
    {"Big Clicks Delta", "Minimize Big Clicks", "any whole number",
     "Kept and carried in presets for older editions; changes nothing."},

    // ---- Minimize Small Pops.
    {"DePop Peak Factor", "Minimize Small Pops", "`0` to `99`",
     "How far above the average level of its stretch a peak may rise before it is lowered: a tenth of this number "
     "times the average (`24` lowers peaks above 2.4 times the average). Lower values remove more crackle and take "
     "the edge off the music; `0` silences the treated bands."},
    {"DePop Time Window", "Minimize Small Pops",
     "`0` Tiniest (about 1.5 ms), `1` Tiny, `2` Small (about 23 ms), `3` Normal, `4` Big (about a third of a "
     "second)",
     "The length of the stretches each peak is compared with. The switches `/w0` to `/w4` set it too."},
    {"Small Pops Precision", "Minimize Small Pops", "`0` Low, `1` Normal, `2` High, `3` Very High",
     "How carefully pops are found and repaired; each step up is slower.",
     "`1`, or what the settings of an older edition chose"},
    {"Boost High Frequencies", "Minimize Small Pops", kOnOff,
     "Compensate high frequencies: puts back the little treble the treatment takes away with the pops."},
    {"Small Pops High Frequencies Only", "Minimize Small Pops", kOnOff,
     "Leaves the lowest treated band alone, so that bass and drums keep their attack."},
    {"Small Pops Pulley Turntable", "Minimize Small Pops", kOnOff,
     "For records played on a belt- or pulley-driven turntable: also damps the lowest frequencies, where such "
     "turntables add rumble."},

    // ---- Minimize Tape Hiss.
    {"DeNoise Noise Trigger", "Minimize Tape Hiss", "`-100` to `100`",
     "How far above the learnt hiss a sound may be and still be taken for hiss: higher values remove more; `-100` "
     "switches the reduction off."},
    {"DeNoise Noise Factor", "Minimize Tape Hiss", "`-100` to `100`",
     "How strongly the sound taken for hiss is lowered: higher values go deeper and make the music duller; `-100` "
     "lowers nothing."},
    {"DeNoise Ignore Silent Passages", "Minimize Tape Hiss", kOnOff,
     "Leaves digital silence and passages far quieter than any tape out of the hiss profile."},
    {"DeNoise Restrict Prediction", "Minimize Tape Hiss", kOnOff,
     "Uses a fixed, built-in hiss profile (hiss above about 650 Hz) instead of learning it from the file; only for "
     "a recording without a passage of hiss alone."},

    // ---- Filter Frequencies.
    {"Filter Cut 50Hz", "Filter Frequencies", kOnOff, "Removes the hum of 50 Hz mains: 50, 100, 150, 200 and 250 Hz."},
    {"Filter Cut 60Hz", "Filter Frequencies", kOnOff, "Removes the hum of 60 Hz mains: 60, 120, 180, 240 and 300 Hz."},
    {"Filter Remove Harmonics", "Filter Frequencies", kOnOff,
     "Removes every multiple of the hum's frequency up to the top of the sound, not only the first five; only with "
     "Filter Cut 50Hz or Filter Cut 60Hz."},
    {"Filter LoPass Freq", "Filter Frequencies", "`0` (off) or a frequency in Hz",
     "Removes everything below this frequency (rumble: try 20 to 40)."},
    {"Filter HiPass Freq", "Filter Frequencies", "a frequency in Hz; `2147483647` is off",
     "Removes everything from this frequency up (6000 for 78 rpm records, 12000 to 15000 for cassettes)."},
    {"Filter LoPass Freq2", "Filter Frequencies", "a frequency in Hz; `2147483647` is off",
     "The lower end of a band to remove; the band is removed only when this is below Filter HiPass Freq2."},
    {"Filter HiPass Freq2", "Filter Frequencies", "a frequency in Hz; `0` is off", "The upper end of that band."},
    {"Filter Rem Freq 1", "Filter Frequencies", "`0` (off) or a frequency in Hz",
     "The first of six single frequencies to boost or lower; Filter DB 1 and Filter Q 1 go with it."},
    {"Filter Rem Freq 2", "Filter Frequencies", "`0` (off) or a frequency in Hz", "The second single frequency."},
    {"Filter Rem Freq 3", "Filter Frequencies", "`0` (off) or a frequency in Hz", "The third single frequency."},
    {"Filter Rem Freq 4", "Filter Frequencies", "`0` (off) or a frequency in Hz", "The fourth single frequency."},
    {"Filter Rem Freq 5", "Filter Frequencies", "`0` (off) or a frequency in Hz", "The fifth single frequency."},
    {"Filter Rem Freq 6", "Filter Frequencies", "`0` (off) or a frequency in Hz", "The sixth single frequency."},
    {"Filter DB 1", "Filter Frequencies", "`-150` to `150`",
     "The gain of the first single frequency in dB: negative lowers it, positive boosts it, `-150` removes it."},
    {"Filter DB 2", "Filter Frequencies", "`-150` to `150`", "The gain of the second single frequency in dB."},
    {"Filter DB 3", "Filter Frequencies", "`-150` to `150`", "The gain of the third single frequency in dB."},
    {"Filter DB 4", "Filter Frequencies", "`-150` to `150`", "The gain of the fourth single frequency in dB."},
    {"Filter DB 5", "Filter Frequencies", "`-150` to `150`", "The gain of the fifth single frequency in dB."},
    {"Filter DB 6", "Filter Frequencies", "`-150` to `150`", "The gain of the sixth single frequency in dB."},
    {"Filter Q 1", "Filter Frequencies", "`1` to `99999`",
     "How narrow the first single frequency's band is: about the frequency divided by this number wide."},
    {"Filter Q 2", "Filter Frequencies", "`1` to `99999`", "How narrow the second single frequency's band is."},
    {"Filter Q 3", "Filter Frequencies", "`1` to `99999`", "How narrow the third single frequency's band is."},
    {"Filter Q 4", "Filter Frequencies", "`1` to `99999`", "How narrow the fourth single frequency's band is."},
    {"Filter Q 5", "Filter Frequencies", "`1` to `99999`", "How narrow the fifth single frequency's band is."},
    {"Filter Q 6", "Filter Frequencies", "`1` to `99999`", "How narrow the sixth single frequency's band is."},
    {"Cut Below 20Hz", "Filter Frequencies", kOnOff, "Kept and carried in presets for older editions; changes nothing."},

    // ---- Normalize Frequency.
    {"Gain Frequency", "Normalize Frequency", "any whole number of dB",
     "A gain added to every frequency on top of the correction. When more than 3 samples in 5950 (about 0.05%) "
     "go beyond full scale (6 in 5950 with Supress Clipping Frequency on), the log and the report say so, naming "
     "the file."},
    {"Balance Channels Frequency", "Normalize Frequency", kOnOff,
     "Gives each channel a correction of its own; off, both get the same one and keep their difference."},
    {"Supress Clipping Frequency", "Normalize Frequency", kOnOff,
     "Lowers a stretch that the correction would take beyond full scale, instead of clipping it."},

    // ---- Normalize Volume.
    {"Normalize Vol dB", "Normalize Volume",
     "any whole number of dB relative to full scale (negative is below it; `0` is full scale)",
     "The level each file is brought to, in dB relative to full scale (negative is below it: `-24` is 24 dB "
     "below full scale): the root mean square of the band the ear hears "
     "best (from a 26th to a quarter of half the sample rate, about 850 Hz to 5.5 kHz at 44.1 kHz), not of the "
     "whole sound, so music ends some dB louder than this figure and a sound with little in that band (a low hum, "
     "a bass tone) is raised far more, up to clipping. When more than 1 sample in 100 goes beyond full scale, the "
     "log and the report say so, naming the file."},
    {"Balance Channels", "Normalize Volume", kOnOff,
     "Brings each channel to the level on its own; off, both channels get the same gain and keep their balance."},
    {"Supress Clipping", "Normalize Volume", kOnOff,
     "Lowers a stretch that the gain would take beyond full scale just enough, instead of clipping it."},

    // ---- Stereo Modifiers.
    {"Stereo Modifiers LF2MN", "Stereo Modifiers", kOnOff,
     "Makes the frequencies below about 120 Hz the same in both channels."},
    {"Stereo Modifiers Center Only", "Stereo Modifiers", kOnOff,
     "Keeps only what both channels have in common, in both: for a mono record played with a stereo cartridge."},
    {"Stereo Modifiers Reverse Channels", "Stereo Modifiers", kOnOff, "Swaps the left and the right channel."},

    // ---- Where files go and what they are called.
    {"Delete After Processing", "Files and folders", kOnOff,
     "Takes each source away once its restored file has proved itself: into the desktop's trash, or deleted "
     "outright on a disk that can hold no trash."},
    {"Destination Directory", "Files and folders", "a folder that exists; empty: beside each source",
     "Where the restored files go, and the log file without Log Directory. A folder that does not exist is not "
     "made: every file is refused."},
    {"New File Suffix", "Files and folders", "text without `/` or control characters",
     "Added to each restored file's name (`take.wav` becomes `take_NEW.wav`); empty: the recording is restored "
     "under its own name, which needs Old File Suffix or Destination Directory."},
    {"Old File Suffix", "Files and folders", "text without `/` or control characters; empty: none",
     "Added to the source's name before it is read (`take.wav` becomes `take_OLD.wav`); a file that fails or is "
     "stopped gets its name back."},
    {"Tmp File Suffix", "Files and folders", "text without `/` or control characters; never empty",
     "Added to the name of the working file of each recording (`take_TMP.WAV`)."},
    {"Always Copy Temporary Files", "Files and folders", kOnOff,
     "A WAV destination is always written as a copy of the working file, never renamed from it."},
    {"Input Masks", "Files and folders", "extensions in lower case, without dots, separated by `;`; empty reads as `wav`",
     "The kinds of file that Browse and All offer, and that `/fl=*` takes in a run without `/tbm`."},
    {"Presets Directory", "Files and folders", "a folder; empty: `Presets` in the program's documents folder",
     "Where your own presets are kept, one file each."},
    {"Remember Dir", "Files and folders", kOnOff,
     "The windows start in the folder where you last worked (Current Dir). A run from the command line always "
     "works in the folder it was started in."},

    // ---- What a run writes.
    {"Output Format", "Output", "`WAV`, `MP3` or `EXT`, in capitals",
     "The kind of destination: a WAV file, an MP3 file, or what the external command makes."},
    {"Output WAV Format", "Output", "`1` the 46-byte header, `0` the 44-byte header",
     "The header of WAV destinations; every program reads the 44-byte one."},
    {"Output WAV Match Input", "Output", kOnOff,
     "WAV destinations keep the sample rate, channels and sample type of their source (of a FLAC, WavPack, ALAC, "
     "TTA, AIFF, CAF, W64, AU or RF64 source, or of FLAC or PCM in Matroska, the samples its header gives: 24-bit, "
     "32-bit or floating point; a "
     "lossy source, which stores no samples, is written with 16 bits, or as 32-bit floating point with Output WAV "
     "Is Float); off, the three settings below decide."},
    {"Output WAV Sample Rate", "Output", "`4000` to `768000` Hz",
     "The sample rate of WAV destinations when they do not match their source. Another rate stops a run before "
     "any file."},
    {"Output WAV Channels", "Output", "`1` mono, `2` stereo; another number stops a run before any file",
     "The channels of WAV destinations when they do not match their source."},
    {"Output WAV Bit Depth", "Output",
     "`8`, `16`, `24` or `32`; with Output WAV Is Float `32` or `64`; another number is written as 16 bits (as 32-bit "
     "floating point with Output WAV Is Float), and the report says so",
     "The bits of each sample of WAV destinations when they do not match their source."},
    {"Output WAV Is Float", "Output", kOnOff, "WAV destinations hold floating-point samples."},
    {"Output MP3 Sample Rate", "Output",
     "`8000` to `48000` Hz (44100 for music); another rate up to `768000` is replaced by one that MP3 has (`96000` "
     "by `44100`), and the report says so; a rate above that stops a run before any file",
     "The sample rate of MP3 destinations. A bit rate MP3 does not allow with it is replaced by the nearest one, "
     "and the report says so."},
    {"Output MP3 Channels", "Output", "`1` mono, any other number stereo", "The channels of MP3 destinations."},
    {"Output MP3 Bit Rate", "Output",
     "`8` to `320` kbit/s; another is replaced by the nearest that MP3 allows, and the report says so",
     "The bit rate of MP3 destinations."},
    {"Output External Command", "Output", "a command line that holds `%dst`; one without it stops a run before any file",
     "For `EXT`: the command run by `/bin/sh` for each file, in which `%src` stands for the restored WAV file and "
     "`%dst` for the destination, each passed as one whole name."},
    {"Output Ext Cmd Extension", "Output",
     "text without `/` or `\\` that does not begin with a dot; another stops a run before any file",
     "For `EXT`: the extension of the destination files, without the dot (`flac` names them `take_NEW.flac`)."},

    // ---- Decoding the sources.
    {"Never DirectShow", "Decoding", kOnOff,
     "Decodes only WAV and MPEG audio (mp3, mp2, mpa), with the program's own code, and never through the "
     "GStreamer decoders."},
    {"Mp3 decoding", "Decoding", "`internal`, `windows`, `tested` or `highestpriority`",
     "Which decoder MP3 sources prefer: the built-in one, the one GStreamer picks, only decoders known to decode "
     "MP3 correctly, or the one GStreamer ranks highest."},
    {"Ignore Fact Chunk", "Decoding", kOnOff,
     "Ignores the length that some programs write wrongly into the fact chunk of an uncompressed WAV file."},
    {"Warn Low Disk Space", "Decoding", kOnOff,
     "Warns before a run and while decoding when the destination's disk may be too small."},

    // ---- The session log.
    {"Create Log Files", "Logs", kOnOff,
     "Writes the log of each run into the log file: UTF-16 text with CR LF line ends, which `iconv -f UTF-16` "
     "turns into the terminal's text."},
    {"Log File", "Logs", "a file name", "The name of the log file."},
    {"Log Directory", "Logs", "a folder that exists; empty: Destination Directory, and without one the current folder",
     "Where the log file is written (not beside the restored files). In a folder that does not exist no log is "
     "written, and the report says so."},
    {"Create Log Zipped Html", "Logs", kOnOff,
     "Writes the log as an HTML page packed in a zip file (Log File with the extension `zip`)."},
    {"Erase Log B4 Clicking Start", "Logs", kOnOff,
     "Each run starts a new log file instead of adding to the old one."},
    {"Log To Registry", "Logs", kOnOff,
     "Keeps the log of the running session in the settings store as it grows, so that it survives a crash."},

    // ---- Around a run.
    {"Disable Parallel Processing", "Around a run", kOnOff,
     "Restores one file at a time, on one processor; otherwise several files at once."},
    {"CPU Sleep", "Around a run", "`0` Normal, `1` Low, `2` Very low, `3` Lowest; another number is taken as `0`",
     "How hard the processors work: above `0` each file is restored on one processor, with more and more pauses.",
     "`0`, or `1` on a computer with less than 1 GiB of memory"},
    {"Lower Priority When Processing", "Around a run", kOnOff,
     "Runs the work at a lower priority: an unattended run (`/tbm`) whole, and a run from the windows in every "
     "thread but the windows' own."},
    {"Minimize After Start", "Around a run", kOnOff, "The windows go out of the way while a run goes on."},
    {"Restore After Processing", "Around a run", kOnOff, "Brings the windows back when the run has ended."},
    {"Exit After Processing", "Around a run", kOnOff,
     "Closes the program when a run from the windows has ended, without the final report."},
    {"ShutDown After Processing", "Around a run", kOnOff,
     "Switches the computer off when the run has ended, after a ten-second countdown that can be stopped."},
    {"Snd Play After Processing", "Around a run", "a WAV file; empty: none", "Played when a run ends."},
    {"Preview Start", "Around a run", "seconds", "Where the excerpt of the Preview window starts."},
    {"Preview Duration", "Around a run", "seconds", "How long the excerpt of the Preview window is."},

    // ---- The program and its windows.
    {"Display Graphics", "The program", "`1` the graphical windows, `0` the text-only windows",
     "The text-only windows suit a screen reader."},
    {"Show Auto Help", "The program", kOnOff,
     "The help window opens beside the program and follows every window as it opens.",
     "the value of Display Graphics"},
    {"Open Browser Window On Start", "The program", kOnOff,
     "Opens the file dialog of Browse at start when no file is named on the command line."},
    {"Display Current Preset", "The program", kOnOff,
     "The main window's title names the preset whose settings are in use."},
    {"Check For Updates", "The program", kOnOff, "Asks at start whether a newer version exists."},
    {"Language Directory", "The program", "a folder, ending in `/`; empty: none",
     "The folder of `interface.txt`, a translation of the program's texts."},
    {"Language ID", "The program", "any whole number", "Kept for older editions; changes nothing."},
};

// The table's default of a row, literal values between backquotes.
std::string TableDefault(const SettingDescriptor& row) {
  // For example, an integer default of 24 is shown as "`24`". A text row with a null textDefault
  // is treated as empty. An empty default is shown as the bare word empty, without backquotes, so
  // that no empty literal is printed.
  if (row.type == SettingType::Int) return "`" + std::to_string(row.intDefault) + "`";
  const std::string text = row.textDefault != nullptr ? row.textDefault : "";
  return text.empty() ? "empty" : "`" + text + "`";
}

// An output row keeps its default as a string whatever its type, so there is no integer branch
// here. Only the empty case is special, shown as the word empty, as in TableDefault.
std::string OutputDefault(const OutputSettingRow& row) {
  return row.defaultValue.empty() ? "empty" : "`" + row.defaultValue + "`";
}

// The type comes from the table row and the prose comes from the note. typeCode is the numeric
// code a settings file writes for that type.
SettingReferenceLine LineOf(const SettingNote& note, SettingType type, std::string defaultValue) {
  SettingReferenceLine line;
  line.name = note.name;
  line.group = note.group;
  line.type = type == SettingType::Int ? "number" : "text";
  line.typeCode = static_cast<int>(type == SettingType::Int ? kProfileTypeInt : kProfileTypeText);
  // A worked-out default in the note wins over the table's default. For example, "Small Pops
  // Precision" is listed with "`1`, or what the settings of an older edition chose" instead of the
  // table's fixed value.
  line.defaultValue = note.workedOutDefault != nullptr ? note.workedOutDefault : std::move(defaultValue);
  line.range = note.range;
  line.meaning = note.meaning;
  return line;
}

// Every stored name of both tables, as the tables spell them.
std::vector<std::string> TableNames() {
  // The names of SettingsTable come first, then those of OutputSettingsTable. A name held by both
  // tables appears twice, and SettingsWithoutNote then reports it twice if it has no note.
  std::vector<std::string> names;
  for (const SettingDescriptor& row : SettingsTable()) names.emplace_back(row.name);
  for (const OutputSettingRow& row : OutputSettingsTable()) names.emplace_back(row.name);
  return names;
}

// Between backquotes a literal value: bold in the manual page. Backslashes
// are roff's own, and so is a minus sign, which roff tells from a hyphen: a
// dash before a digit or in a literal value is one.
std::string ToRoff(const std::string& text) {
  // A backquote toggles between bold (\fB) and roman (\fR). Traced example: "`iconv -f UTF-16`"
  // becomes "\fBiconv \-f UTF\-16\fR". Text with an odd number of backquotes leaves bold switched
  // on at its end.
  std::string out;
  bool literal = false;
  // The loop looks one character ahead (text[i + 1]) to decide how a dash is written, so it goes
  // by index rather than by range.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`') {
      out += literal ? "\\fR" : "\\fB";
      literal = !literal;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && (literal || (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9'))) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line that begins with a dot or a quote would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  // Only the first character needs the guard, because the texts hold no newlines. The setting body
  // is the only text placed at the very start of a line; the group heading follows ".SS " and the
  // name follows ".B ".
  return out;
}

// Joins the type word, its numeric code, the default and the range into one sentence. For a switch
// whose table default is `1` it reads "number (N), default `1`; `0` off, `1` on.", where N is the
// integer type code. The range and default keep their backquotes for the renderer.
std::string TypeAndDefault(const SettingReferenceLine& line) {
  return Format("%s (%d), default %s; %s.", line.type, line.typeCode, line.defaultValue, line.range);
}

// The reference as one text: each group's heading before its first line.
std::string ReferenceText(const std::function<std::string(const std::string&)>& heading,
                          const std::function<std::string(const SettingReferenceLine&)>& setting) {
  // group starts empty, so the first line gets a heading whenever its group is not empty.
  // Comparing only with the previous line is why each group must be contiguous in kNotes.
  std::string text;
  std::string group;
  for (const SettingReferenceLine& line : SettingsReference()) {
    if (line.group != group) {
      group = line.group;
      text += heading(group);
    }
    text += setting(line);
  }
  return text;
}

}  // namespace

// The span views the static array, so it stays valid for the whole program, and its order is the
// order of the reference.
std::span<const SettingNote> SettingNotes() { return kNotes; }

namespace {

// A linear search that folds both the wanted name and each note's name, so lookups ignore case as
// the header promises. The first matching note wins. Unknown names give nullptr, which both
// callers treat as having no note.
const SettingNote* FindNote(const std::string& name) {
  const std::string folded = FoldSettingName(name);
  for (const SettingNote& note : kNotes) {
    if (FoldSettingName(note.name) == folded) return &note;
  }
  return nullptr;
}

}  // namespace

// False both for a name without a note and for a note whose range is anything other than the exact
// kOnOff text.
bool IsOnOffSetting(const std::string& name) {
  const SettingNote* note = FindNote(name);
  return note != nullptr && std::string(note->range) == kOnOff;
}

// Only the backquotes are dropped; every other character is copied unchanged. For example, "`0` to
// `140`" gives "0 to 140", and kOnOff gives "0 off, 1 on".
std::string SettingValuesText(const std::string& name) {
  const SettingNote* note = FindNote(name);
  std::string text;
  if (note == nullptr) return text;
  for (const char* c = note->range; *c != '\0'; ++c) {
    if (*c != '`') text += *c;
  }
  return text;
}

// The output table is fetched once before the loop rather than once per note. A row found by
// FindSetting takes precedence, and the output table is then not searched. In the output table
// every row with the same exact name adds a line. A note held by neither table is left out here
// and reported by NotesWithoutSetting.
std::vector<SettingReferenceLine> SettingsReference() {
  std::vector<SettingReferenceLine> lines;
  const std::vector<OutputSettingRow> outputs = OutputSettingsTable();
  for (const SettingNote& note : kNotes) {
    if (const SettingDescriptor* row = FindSetting(note.name)) {
      lines.push_back(LineOf(note, row->type, TableDefault(*row)));
      continue;
    }
    for (const OutputSettingRow& row : outputs) {
      if (row.name == std::string(note.name)) lines.push_back(LineOf(note, row.type, OutputDefault(row)));
    }
  }
  return lines;
}

// Membership is by exact spelling, not case-folded, so a table name that differs from its note
// only in case is listed as missing. A name that TableNames holds twice is listed twice.
std::vector<std::string> SettingsWithoutNote() {
  std::set<std::string> noted;
  for (const SettingNote& note : kNotes) noted.insert(note.name);
  std::vector<std::string> missing;
  for (const std::string& name : TableNames()) {
    if (noted.count(name) == 0) missing.push_back(name);
  }
  return missing;
}

// The reverse check: each note whose name neither table holds exactly. A duplicated note name
// would be reported once for each time it appears.
std::vector<std::string> NotesWithoutSetting() {
  const std::vector<std::string> names = TableNames();
  const std::set<std::string> stored(names.begin(), names.end());
  std::vector<std::string> stray;
  for (const SettingNote& note : kNotes) {
    if (stored.count(note.name) == 0) stray.emplace_back(note.name);
  }
  return stray;
}

// Markdown rendering: each group becomes a "### " heading surrounded by blank lines, and each
// setting becomes a bullet with its name in bold. Backquoted values pass straight through as code
// spans. Other Markdown characters in the texts are not escaped.
std::string SettingsReferenceMarkdown() {
  return ReferenceText([](const std::string& group) { return "\n### " + group + "\n\n"; },
                       [](const SettingReferenceLine& line) {
                         return "- **" + line.name + "**: " + TypeAndDefault(line) + " " + line.meaning + "\n";
                       });
}

// roff rendering: each group becomes a .SS subsection heading. Each setting becomes a .TP tagged
// paragraph whose tag is the bold name (.B) and whose body, on the next line, is the
// ToRoff-escaped type, default, range and meaning.
std::string SettingsReferenceRoff() {
  return ReferenceText([](const std::string& group) { return ".SS " + ToRoff(group) + "\n"; },
                       [](const SettingReferenceLine& line) {
                         return ".TP\n.B " + ToRoff(line.name) + "\n" +
                                ToRoff(TypeAndDefault(line) + " " + line.meaning) + "\n";
                       });
}

}  // namespace velmarod
