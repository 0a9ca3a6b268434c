#pragma once
// The commands a report suggests to the user, written so that each does
// what the report says when pasted into a shell (sh, bash, zsh): every path
// is given whole from the root, so that a name beginning with "~" or "-"
// is not taken for the home folder or an option, and is quoted where it
// holds anything the shell would read in its own way (spaces, quotes, "$",
// backticks, "*"). Every command a report suggests is made here.
#include <string>

namespace velmarod {

// text as one word of a POSIX shell: as it is when it holds only letters,
// digits and "/._-+,:@%=" (and does not begin with "-" or "~"), otherwise
// in single quotes, each single quote of it written '\''.
std::string ShellWord(const std::string& text);

// path from the root ("" stays ""): a relative one is put after the
// current folder.
std::string PathFromRoot(const std::string& path);

// mkdir -p PATH: makes the folder and the folders above it.
std::string MakeFolderCommand(const std::string& path);
// mkdir -m 700 PATH: makes the folder, for the user alone.
std::string MakePrivateFolderCommand(const std::string& path);
// chmod -R u+rwX PATH: lets its owner read and write the folder and all in it.
std::string AllowOwnerCommand(const std::string& path);
// sudo chown -R USER PATH: gives the folder and all in it to user.
std::string GiveToUserCommand(const std::string& user, const std::string& path);
// sudo mkdir -m 700 PATH && sudo chown USER PATH: makes a folder that only
// user may use, where user may not make it.
std::string MakeFolderForUserCommand(const std::string& user, const std::string& path);

// /cfg=PATH: the switch that imports the settings file at path, as one
// word of the command line.
std::string ImportSettingsSwitch(const std::string& path);
// What a shell expands "~" or "~/rest" to, written for the shell:
// "$HOME" or "$HOME"/rest; "" for a path that does not begin so. The shell
// expands no "~" after a switch's "=", where this is what was meant.
std::string HomeFolderPathWord(const std::string& path);

}  // namespace velmarod
