#pragma once
// The program's command-line entry without windows: the unattended batch run
// ("/tbm") through the headless user interface, and the file list it runs on
// (names given as arguments, a list file, or the matching files of the current
// folder).
#include <iosfwd>
#include <string>
#include <vector>

#include "core/UserInterface.h"

namespace velmarod {

// After the core start-up (core services, registry profile): loads the
// settings, makes the session folder, parses the command line and, when it
// asks for an unattended run, runs the batch and writes the final report to
// err. Without "/tbm" it writes a short usage text. Returns the process exit
// status: 0 when every listed file succeeded, 1 otherwise (2 for usage).
int RunFromCommandLine(int argc, char** argv, std::ostream& err);

// Whether a parsed unattended command line may start its run: not when a
// settings file of "/cfg=" could not be used or a switch was not known, since
// the run would go on with settings nobody asked for. Then nothing is touched: the reason is already in
// the session log, the log file is written when "Create Log Files" says so,
// and ReportUnattendedRun reports it with exit status 1.
bool UnattendedRunMayStart();

// The end of an unattended run, with or without a screen: "[Final Report]",
// the final report's lines (with why a settings file or a list file could not
// be read) and a last line, written to err, that says whether every file
// succeeded, was processed with something for the user to look at (a
// restored file under a free name, a source that ends early), or was not
// processed. Returns the exit status: 0 when every listed file succeeded, 1
// otherwise.
int ReportUnattendedRun(std::ostream& err);

// Makes an interrupt, terminate or hang-up signal stop a run the way the
// Stop button does: the file being processed is abandoned with its source
// untouched and its temporary files removed, the log file is written and the
// program ends with status 1. A second such signal, of any of the three
// kinds, ends the program at once (by that signal), after deleting the
// temporary files that the run has registered (RemoveOnAbruptEnd).
void StopRunOnTerminationSignals();

// Fills the main file list from the list file of "/fl=": "*" collects the
// folder's files (CollectFolderFiles); any other value names a UTF-16 text
// file with one bare name per line. False when the list file cannot be read
// or names no file (the final report then says why).
bool LoadFileListFromListFile(const std::string& listFileValue);

// What the final report holds after the files of the current folder were
// listed for an unattended run (the files left out and why) is kept for the
// report the run prints: the run empties the final report as it starts.
void KeepFolderListingReport();

// An unattended run's "/fl=*" found no file of its extension in the current
// folder: logged, and the final report says so, naming the folder and the
// extension and what to do; the run then ends with status 1.
void ReportNoAudioFilesFound(const std::string& extension);

// The files (not folders) of the current folder whose extension equals
// extension (case ignored; "wav" when empty), joined by CR LF, sorted by name;
// the files of runs are left out (KeepSourcesForAll).
std::string CollectFolderFiles(const std::string& extension);

// The lines of a list file as ReadTextFileLines gives them, each CR alone
// ending a line as well: "a.wav" CR "b.wav" names two files.
std::vector<std::string> SplitListFileLines(const std::vector<std::string>& lines);

// Why a list-file line (numbered from 1) names no file, as a final-report line
// that names the line and the reason (also logged); "" when it names one. A
// line holding a NUL, a folder or path, a wildcard, another character of the
// illegal set, or naming an existing folder is refused whole: never cut.
std::string ListFileLineRefusal(const std::string& line, int lineNumber, const std::string& listFileName);

// The text of a list-file line after its clean-up, or "" when it is dropped:
// CR and LF removed, TAB as blank, lines holding * / : \ ? < > | or a double
// quote dropped (logged unless the line begins with one).
std::string CleanListFileLine(const std::string& line, const std::string& listFileName);

// The usage text printed without "/tbm".
std::string UnattendedUsageText();

}  // namespace velmarod
