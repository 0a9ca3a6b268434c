#include "batch/RunRefusal.h"

#include <cstdint>
#include <optional>

#include "batch/EntryNames.h"
#include "batch/EntryOutcome.h"
#include "batch/RoomNeeded.h"
#include "batch/RunBatch.h"
#include "codec/WavSource.h"
#include "core/CommandLine.h"
#include "core/DestinationChecks.h"
#include "core/Paths.h"
#include "core/Format.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SuffixRules.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// The way out of an unattended run's refusals, from the command line.
constexpr const char* kNameOtherFolderOrSuffix =
    "Name another folder in a settings file given with /cfg= (1<tab>Destination Directory<tab>FOLDER), or a suffix "
    "for the restored files (1<tab>New File Suffix<tab>_NEW), and run again.";
constexpr const char* kInASettingsFile = "Put %s in a settings file given with /cfg=, and run again.";

// Why a run is refused, said in each of the places the user may look.
struct RunRefusal {
  std::string log;     // the session log's line; "" for none
  std::string box;     // the message box; "" when the check asked the user itself
  std::string reason;  // the report's reason for each listed file
  bool resetButtons = true;
};

// What the checks of a run look at.
struct RunToCheck {
  UiWindow mainWindow;
  const std::string& list;
  const std::string& trimmedFolder;
  const std::string& outputFormat;
};

std::optional<RunRefusal> SameFolders(const RunToCheck&) {
  if (SourceDiffersFromDestination() != 0) return std::nullopt;
  const char* english =
      "the source and destination folders are the same, and neither an old nor a new file suffix is defined. "
      "Choose another destination folder, or an old or new suffix, in the Advanced Options and try again.";
  if (IsUnattendedRun()) {
    const std::string reason = std::string(english).substr(0, std::string(english).find(" Choose")) + " " +
                               kNameOtherFolderOrSuffix;
    return RunRefusal{"The run was not started: " + reason, "", reason};
  }
  return RunRefusal{
      std::string("The run was not started: ") + english,
      Translate("Source and destination folders cannot be the same if old and new suffixes are not defined.") + "\n\n" +
          Translate("Please define a different destination folder, move your source files to a different folder "
                    "or specify an old or new suffix and try again."),
      Translate(english), false};
}

// Suffixes that break the naming rules (stored through a settings backup or
// an older page) would make names that stand for one another or are no file
// names at all.
std::optional<RunRefusal> SuffixesBreakTheRules(const RunToCheck&) {
  const SuffixProblem problem =
      FirstSuffixProblem(gSettings.oldFileSuffix, gSettings.newFileSuffix, gSettings.tmpFileSuffix);
  if (problem == SuffixProblem::None) return std::nullopt;
  const std::string reason = SuffixProblemText(problem);
  if (IsUnattendedRun()) {
    const std::string said =
        Format("the file suffixes break the naming rules (%s): \"Old File Suffix\", \"New File Suffix\" and \"Tmp File "
               "Suffix\" must differ from one another, and hold no \"/\" nor control characters. Give them other "
               "values in a settings file given with /cfg= (such as 1<tab>New File Suffix<tab>_NEW and "
               "1<tab>Tmp File Suffix<tab>_TMP), and run again.",
               reason);
    return RunRefusal{"The run was not started: " + said, "", said};
  }
  return RunRefusal{FillPlaceholders("The run was not started: the file suffixes break the naming rules (%s)", reason),
                    reason + "\n\n" + Translate("Please choose other suffixes in the Advanced Options and try again."),
                    reason};
}

// An output format that no writer knows (stored through a settings backup
// or by hand) makes no destination for any file.
std::optional<RunRefusal> UnknownOutputFormat(const RunToCheck& run) {
  if (OutputFormatMakesDestination(run.outputFormat)) return std::nullopt;
  const char* english =
      "the setting \"Output Format\" holds \"%s\", which is no output format of this program. Choose WAV, MP3 "
      "or EXT on the Output page of the Advanced Options and try again.";
  if (IsUnattendedRun()) {
    // The values are told apart by their letters' case too: "mp3" is none.
    std::string upper = run.outputFormat;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const bool caseOnly = OutputFormatMakesDestination(upper);
    const std::string line =
        caseOnly ? "1<tab>Output Format<tab>" + upper : std::string("1<tab>Output Format<tab>WAV (or MP3, or EXT)");
    const std::string said =
        CutToCharacters(Format("the setting \"Output Format\" holds \"%s\", which is no output format of this "
                               "program: it takes WAV, MP3 or EXT, written in capitals.",
                               run.outputFormat),
                        kFormatStringMax) +
        " " + Format(kInASettingsFile, line);
    return RunRefusal{"The run was not started: " + said, "", said};
  }
  const std::string reason =
      CutToCharacters(FormatLocalized(english, Translate(english), run.outputFormat), kFormatStringMax);
  return RunRefusal{"The run was not started: " + FormatLocalized(english, english, run.outputFormat),
                    Translate("The run was not started:") + " " + reason, reason};
}

// Why the stored output settings cannot make any destination, or ""; mend
// gets the setting at fault, its values and the settings line that mends it.
std::string UnusableOutputSettings(const std::string& outputFormat, std::string& mend) {
  if (outputFormat == "MP3") {
    const int32_t rate = GetOutputMp3SampleRate();
    if (rate < 1 || rate > static_cast<int32_t>(kHighestSourceRate)) {
      mend = std::string("\"Output MP3 Sample Rate\" takes 8000 to 48000 Hz (44100 for music). ") +
             Format(kInASettingsFile, "4<tab>Output MP3 Sample Rate<tab>44100");
      return Format("the output settings ask for a sample rate of %d Hz", rate);
    }
    return "";
  }
  // An external command is given a WAV file made with the WAV settings, as
  // a WAV destination is.
  if ((outputFormat != "WAV" && outputFormat != "EXT") || GetOutputWavMatchInput() != 0) return "";
  const int32_t channels = GetOutputWavChannels();
  const int32_t rate = GetOutputWavSampleRate();
  if (channels < 1 || channels > 2) {
    mend = std::string("\"Output WAV Channels\" takes 1 (mono) or 2 (stereo). ") +
           Format(kInASettingsFile, "4<tab>Output WAV Channels<tab>2");
    return Format("the output settings ask for %d channels", channels);
  }
  // A rate beyond any recording's would cost gigabytes per converted block,
  // and the restoration steps split the spectrum at frequencies that a rate
  // below any recording's does not reach: the rates of recordings are taken.
  if (rate < static_cast<int32_t>(kLowestSourceRate) || rate > static_cast<int32_t>(kHighestSourceRate)) {
    const char* english = outputFormat == "EXT"
                              ? "the output settings ask for a sample rate of %d Hz for the WAV file given to the "
                                "external command, and WAV files are written at %u to %u Hz"
                              : "the output settings ask for a sample rate of %d Hz, and WAV files are written at %u "
                                "to %u Hz";
    mend = Format("\"Output WAV Sample Rate\" takes %u to %u Hz, such as 44100. ", kLowestSourceRate,
                  kHighestSourceRate) +
           Format(kInASettingsFile, "4<tab>Output WAV Sample Rate<tab>44100 (or 4<tab>Output WAV Match Input<tab>1)");
    return Format(english, rate, kLowestSourceRate, kHighestSourceRate);
  }
  return "";
}

// Output settings that no file can be converted to (stored through a
// settings backup or by hand) would fail every file, after its source was
// renamed: said with the values.
std::optional<RunRefusal> OutputSettingsUnusable(const RunToCheck& run) {
  std::string mend;
  const std::string unusable = UnusableOutputSettings(run.outputFormat, mend);
  if (unusable.empty()) return std::nullopt;
  if (IsUnattendedRun()) {
    const std::string said = unusable + ". " + mend;
    return RunRefusal{"The run was not started: " + said, "", said};
  }
  return RunRefusal{"The run was not started: " + unusable, Translate("The run was not started:") + " " + unusable,
                    unusable};
}

// An external command that cannot make any destination as its settings
// stand: one without %dst (the name of the file it is to write), or an
// extension that would not end the destinations' names as an extension.
// Every file would fail after its source was renamed, or be made under a
// name nobody meant: said with the setting and the way out.
std::optional<RunRefusal> ExternalCommandUnusable(const RunToCheck& run) {
  if (run.outputFormat != "EXT") return std::nullopt;
  const std::string extension = GetOutputExtCmdExtension();
  const std::string command = GetOutputExternalCommand();
  const ExtensionProblem problem = ExtCmdExtensionProblem(extension);
  const std::string meant = ExtCmdExtensionAsMeant(extension);
  std::string said;
  std::string line;
  if (problem == ExtensionProblem::Separator) {
    said = Format("the setting \"Output Ext Cmd Extension\" holds \"%s\": the extension becomes the end of each "
                  "destination's name, which holds no \"/\" or \"\\\" (a folder is Destination Directory's).",
                  extension);
    line = "1<tab>Output Ext Cmd Extension<tab>" + meant;
  } else if (problem == ExtensionProblem::LeadingDot) {
    said = Format("the setting \"Output Ext Cmd Extension\" holds \"%s\", written with a dot, and the program "
                  "puts one before it: take.wav would become take_NEW.%s. Write the extension without its dot.",
                  extension, extension);
    line = "1<tab>Output Ext Cmd Extension<tab>" + meant;
  } else if (command.find("%dst") == std::string::npos) {
    said = CutToCharacters(Format("the setting \"Output External Command\" holds \"%s\", without %%dst: the "
                                  "command is to write each restored file to %%dst (the name the program gives "
                                  "it), and from %%src (the restored WAV file), as cp \"%%src\" \"%%dst\" does.",
                                  command),
                           kFormatStringMax);
    line = "a line such as 1<tab>Output External Command<tab>flac -o \"%dst\" \"%src\"";
  } else {
    return std::nullopt;
  }
  if (IsUnattendedRun()) {
    said += " " + Format(kInASettingsFile, line);
    return RunRefusal{"The run was not started: " + said, "", said};
  }
  const std::string reason = said + " " + Translate("Change it on the EXT page, under Output in the Advanced "
                                                    "Options, and try again.");
  return RunRefusal{"The run was not started: " + said, Translate("The run was not started:") + " " + reason, reason};
}

// The destination folder and its disk; the check asks the user itself.
std::optional<RunRefusal> DestinationRefused(const RunToCheck& run) {
  if (CheckDestinationBeforeStart(run.mainWindow, run.list, run.trimmedFolder, gSettings.warnLowDiskSpace) != 0) {
    return std::nullopt;
  }
  const LowSpaceFinding low = GetLowSpaceFinding();
  if (!low.folder.empty()) {
    const std::string said = Format(
        "the disk of the destination folder %s has %s free, and %s needs about %s there (its temporary file and "
        "its restored file). Name a folder on a disk with more room (1<tab>Destination Directory<tab>FOLDER), or "
        "let the run start all the same (4<tab>Warn Low Disk Space<tab>0), in a settings file given with /cfg=, "
        "and run again.",
        low.folder, RoomText(low.available), GetFileNamePart(low.file), RoomText(low.needed));
    return RunRefusal{"", "", said};
  }
  return RunRefusal{"", "", GetDestinationCheckRefusal()};
}

// The checks in the order they are made; the first that refuses ends them.
constexpr std::optional<RunRefusal> (*kRunChecks[])(const RunToCheck&) = {
    SameFolders, SuffixesBreakTheRules, UnknownOutputFormat, OutputSettingsUnusable, ExternalCommandUnusable,
    DestinationRefused};

std::string EmptyListMessage() {
  return Translate("Please click the Browse button and choose the files you want to process.") + "\n\n" +
         Translate("If you prefer, you can also drag and drop your audio files to the program main screen.") + "\n\n" +
         Translate("Note: all source audio files must be in the same folder.");
}

// A run that does not start names each listed file with the reason, so that
// a report read later (or printed by an unattended run) says why.
void ReportEveryEntryNotProcessed(const std::string& list, const std::string& reason) {
  for (size_t at = 0; at < list.size();) {
    const std::string entry = TakeNextEntryAt(list, at);
    if (!entry.empty()) ReportEntryNotProcessed(entry, reason);
  }
}

}  // namespace

bool RefuseRun(UiWindow mainWindow, const std::string& list, const std::string& trimmedFolder,
               const std::string& outputFormat) {
  if (list.empty()) {
    // Nobody is there to click Browse in an unattended run: its report says
    // that no file was given, or why the list file gave none (it could not
    // be read, it named no file, no recording was found).
    if (GetUnattendedMode() == 0) {
      MyMessageBoxEx(mainWindow, EmptyListMessage(), Translate("Empty file list"), 0, 400);
    }
    SetMainButtonsStart(mainWindow);
    return true;
  }
  const RunToCheck run{mainWindow, list, trimmedFolder, outputFormat};
  for (const auto check : kRunChecks) {
    const std::optional<RunRefusal> refusal = check(run);
    if (!refusal) continue;
    if (!refusal->log.empty()) LogLine(refusal->log);
    if (!refusal->box.empty()) SystemMessageBox(nullptr, refusal->box, Translate("Please Read"), 0x10);
    // The report of a run that does not start says why, for each file.
    ReportEveryEntryNotProcessed(list, refusal->reason);
    if (refusal->resetButtons) SetMainButtonsStart(mainWindow);
    return true;
  }
  return false;
}

}  // namespace velmarod
