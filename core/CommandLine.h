#pragma once
// The program's command line: switches that set process state for the
// session, and source file names for the main file list.
//
//   /w<digit 0-4>   "DePop Time Window" (the w in either case)
//   /bc2delta=<n>   stored only
//   /ext1=<ext>     extension that All collects in an unattended run with /fl=*
//   /ext2=<ext>     extension of the temporary WAV and of WAV destinations
//   /fl=<file|*>    list file of source names, or * for the current folder
//   /cfg=<file>     import a settings backup file and load the settings again
//                   (a file that cannot be read or gives no setting is
//                   reported: a message box, or only the log in an
//                   unattended run, which must then not start)
//   /tbm            unattended run
//   /smbfn          Stereo Modifiers before the two normalisations
// An empty value after '=' changes nothing; any other argument beginning with
// '/' is reported as an invalid switch (a message box; an unattended run then
// does not start), unless it is the absolute path of a file.
//
// Every argument is tested against the switches wherever it stands, before
// or after file names; after "--" every argument is a file name, so that a
// file named like a switch can still be given. "-h" or "--help" given alone
// asks for the usage; beside other arguments it is a file name.
#include <string>
#include <vector>

namespace velmarod {

// How the program takes each of its arguments (args[0], the program, and
// empty arguments are Ignored).
enum class ArgumentRole { Ignored, Switch, InvalidSwitch, EndOfSwitches, Help, FileName };
std::vector<ArgumentRole> ArgumentRoles(const std::vector<std::string>& args);

// Whether the arguments (the program first) ask for an unattended run.
bool ArgumentsAskForUnattendedRun(const std::vector<std::string>& args);

// Parses args (args[0] is the program and is skipped). Returns the source
// names joined by CR LF. openBrowser receives "Open Browser Window On Start"
// as it was when the call began, or 0 when names were given.
std::string ParseCommandLine(const std::vector<std::string>& args, int& openBrowser);
std::string ParseCommandLine(int argc, const char* const* argv, int& openBrowser);

// The values the switches keep for the session.
std::string GetTemporaryExtension();   // "/ext2=", initially "WAV"
std::string GetUnattendedExtension();  // "/ext1=", initially "WAV"
std::string GetListFileName();         // "/fl=", initially empty
int GetStereoModifiersFirst();         // 1 after "/smbfn", else 0
int GetBigClicksDeltaSwitch();         // "/bc2delta=", initially 20
// Why an unattended run of the last parsed command line may not start, one
// line each: the settings files of "/cfg=" that could not be used and the
// switches that are not known ("Invalid switch:" and the argument); "" when
// every argument could be used.
std::string GetCommandLineFailures();
// The lines of the "/cfg=" files of the last parsed command line that were
// not used as written, each with its reason, one a line; "" when every line
// was used. The run goes on without them, and its report names them. In an
// unattended run with "Delete After Processing" on, such lines also withhold
// the deletion of every source for the session (WithholdSourceDeletion),
// and a last line says so.
std::string GetSettingsLinesNotUsed();
// Whether the last parsed command line held a switch that does not exist: a
// command line that cannot be understood, which ends with status 2.
bool CommandLineHadInvalidSwitch();

// Back to the start values (for a new session and for tests).
void ResetCommandLineValues();

}  // namespace velmarod
