// Every command a report suggests does what the report says when it is
// pasted into a shell, whatever the folder's name holds: spaces, quotes,
// "$", backticks, a leading "-" or "~". Each is pasted into sh -c in a
// folder of the test's own, and what it did is looked at.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "core/ShellCommand.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Folder names a user may well have, and some a shell reads in its own way.
const std::vector<std::string> kHostileNames = {
    "my take's \"A\" side", "$HOME `echo x` $(echo y) ; echo z", "-rf x", "~", "~/restored", "[c] \\d & |x| <y>",
};
// A name no destination directory can hold, which a trash folder's path may.
const std::string kWildcardName = "a*b?";

std::string UserNameOf(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// Pastes command into sh in folder, with sudo standing for itself (the test
// runs as the user whose folder it is, or as root). True when it ran to a
// status of 0.
bool Paste(const std::string& command, const fs::path& folder, std::string& said) {
  return RunTool("sh", {"-c", "sudo() { \"$@\"; }\n" + command}, folder, &said);
}

// The names in folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) { return SortedNames(folder); }

struct StatOf {
  bool folder = false;
  mode_t mode = 0;
  uid_t owner = 0;
};

StatOf Look(const fs::path& path) {
  struct stat st {};
  StatOf s;
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.folder = S_ISDIR(st.st_mode);
  s.mode = st.st_mode & 07777;
  s.owner = st.st_uid;
  return s;
}

// The top entry of a relative name within the folder it is made in.
std::string TopEntry(const std::string& name) { return fs::path(name).begin()->string(); }

class SuggestedCommandsTest : public BatchTestBase {
 protected:
  // `velmarod /tbm /cfg=run.rgk take.wav` in folder, with name as
  // "Destination Directory", where no folder of that name is: refused.
  static ProgramRun RunToDestination(const fs::path& folder, const std::string& name) {
    WriteBytes(folder / "take.wav", MakeWav(1, 16, 2, 44100, 0.5));
    WriteRunSettings(folder / "run.rgk", {"Minimize Pops"}, {{"Create Log Files", "0"}},
                     {{"Destination Directory", name}}, false);
    const ProgramRun refused = RunUnattended(folder, (folder / "run.rgk").string(), "take.wav");
    EXPECT_TRUE(refused.ended);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    return refused;
  }
};

}  // namespace

// The commands of the reports, each made for every hostile name relative to
// the current folder, as the program is given them: pasted, each does what
// the report says to the folder of that name, and nothing else anywhere in
// the folder.
TEST_F(SuggestedCommandsTest, EveryCommandDoesWhatItSaysToAFolderOfAnyName) {
  const uid_t me = ::geteuid();
  const std::string user = UserNameOf(me);
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> command;
    std::function<void(const fs::path&)> before;  // what is there before the paste
    std::function<void(const fs::path&, const StatOf&)> check;
  };
  const std::vector<Case> cases = {
      {"a destination folder to make", [](const std::string& n) { return MakeFolderCommand(n); },
       [](const fs::path&) {}, [](const fs::path&, const StatOf& s) { EXPECT_TRUE(s.folder); }},
      {"a trash folder to make for the user", [](const std::string& n) { return MakePrivateFolderCommand(n); },
       [](const fs::path& p) { fs::create_directories(p.parent_path()); },
       [](const fs::path&, const StatOf& s) {
         EXPECT_TRUE(s.folder);
         EXPECT_EQ(s.mode, 0700u);
       }},
      {"a trash folder without permissions", [](const std::string& n) { return AllowOwnerCommand(n); },
       [](const fs::path& p) {
         fs::create_directories(p / "files");
         ::chmod((p / "files").c_str(), 0);
         ::chmod(p.c_str(), 0);
       },
       [](const fs::path& p, const StatOf& s) {
         EXPECT_EQ(s.mode & 0700, 0700u);
         EXPECT_EQ(Look(p / "files").mode & 0700, 0700u);
       }},
      {"a trash folder of another user", [user](const std::string& n) { return GiveToUserCommand(user, n); },
       [](const fs::path& p) {
         fs::create_directories(p / "files");
         // Only root can give a folder away: then it is the nobody user's.
         if (::geteuid() == 0) {
           ::chown(p.c_str(), 65534, 65534);
           ::chown((p / "files").c_str(), 65534, 65534);
         }
       },
       [me](const fs::path& p, const StatOf& s) {
         EXPECT_EQ(s.owner, me);
         EXPECT_EQ(Look(p / "files").owner, me);
       }},
      // The notice of a first start names the settings it kept with the
      // switch that imports them: pasted, the program is given /cfg= and
      // that file's whole name (here the shell hands it to `set`, and the
      // file is copied by the name the switch gives).
      {"a settings file to import",
       [](const std::string& n) {
         return "set -- " + ImportSettingsSwitch(n + "/vdk.rgk") + "\ncp -- \"${1#/cfg=}\" \"${1#/cfg=}.imported\"";
       },
       [](const fs::path& p) {
         fs::create_directories(p);
         WriteBytes(p / "vdk.rgk", std::string("4\tFilter DB 1\t-40\n"));
       },
       [](const fs::path& p, const StatOf&) {
         EXPECT_EQ(ReadBytes(p / "vdk.rgk.imported"), ReadBytes(p / "vdk.rgk"));
       }},
      {"a trash folder to make where the user may not",
       [user](const std::string& n) { return MakeFolderForUserCommand(user, n); },
       [](const fs::path& p) { fs::create_directories(p.parent_path()); },
       [me](const fs::path&, const StatOf& s) {
         EXPECT_TRUE(s.folder);
         EXPECT_EQ(s.mode, 0700u);
         EXPECT_EQ(s.owner, me);
       }},
  };
  std::vector<std::string> names = kHostileNames;
  names.push_back(kWildcardName);
  for (const Case& c : cases) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(c.what) + ": " + name);
      const fs::path scratch = MakeTempDir("paste");
      fs::current_path(scratch);
      // A trash folder is one below a folder of the disk.
      const std::string relative = std::string(c.what).find("trash") != std::string::npos ? name + "/.Trash-1" : name;
      c.before(scratch / relative);
      const std::string command = c.command(relative);
      EXPECT_EQ(command.find("\"~"), std::string::npos) << command;
      EXPECT_EQ(command.find("'~"), std::string::npos) << command;
      std::string said;
      EXPECT_TRUE(Paste(command, scratch, said)) << command << "\n" << said;
      EXPECT_EQ(said, "") << command;
      c.check(scratch / relative, Look(scratch / relative));
      EXPECT_EQ(NamesIn(scratch), std::vector<std::string>{TopEntry(relative)}) << command;
      fs::current_path(dir);
      ::chmod((scratch / relative).c_str(), 0700);
      ::chmod((scratch / relative / "files").c_str(), 0700);
    }
  }
}

// The program's own report: a Destination Directory that does not exist is
// refused with the command that makes it; pasted in the folder the run was
// started in, the next run restores into that folder. A name that no
// destination directory can hold gets no such command.
TEST_F(SuggestedCommandsTest, TheFolderTheReportSaysToMakeIsTheOneTheNextRunWritesTo) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    // "~" alone is the home folder, which is there: nothing to make.
    if (name == "~") continue;
    const fs::path folder = MakeTempDir("run");
    const ProgramRun refused = RunToDestination(folder, name);
    const size_t from = refused.output.find("Make it (");
    const size_t to = refused.output.find(") or name another", from);
    ASSERT_NE(from, std::string::npos) << refused.output;
    ASSERT_NE(to, std::string::npos) << refused.output;
    const std::string command = refused.output.substr(from + 9, to - from - 9);
    EXPECT_EQ(command.find("\"~"), std::string::npos) << command;
    EXPECT_EQ(command.find("'~"), std::string::npos) << command;
    // The folder the report names, from the folder the run was started in.
    const std::string named = "the destination directory ";
    const size_t at = refused.output.find(named);
    const size_t end = refused.output.find(" (\"Destination Directory\")", at);
    ASSERT_NE(at, std::string::npos) << refused.output;
    ASSERT_NE(end, std::string::npos) << refused.output;
    fs::path destination = refused.output.substr(at + named.size(), end - at - named.size());
    if (destination.is_relative()) destination = folder / destination;
    // A name that begins with "~/" lies in the home folder, as in a shell.
    if (name.rfind("~/", 0) == 0) {
      EXPECT_EQ(destination, fs::path(std::getenv("HOME")) / name.substr(2));
    }

    std::string said;
    EXPECT_TRUE(Paste(command, folder, said)) << command << "\n" << said;
    EXPECT_TRUE(fs::is_directory(destination)) << command;
    const ProgramRun run = RunUnattended(folder, (folder / "run.rgk").string(), "take.wav");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.output;
    EXPECT_TRUE(fs::exists(destination / "take_NEW.wav")) << command << "\n" << run.output;
  }
  const ProgramRun refused = RunToDestination(MakeTempDir("run"), kWildcardName);
  EXPECT_EQ(refused.output.find("mkdir"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("(\"Destination Directory\") holds \"*\" or \"?\""),
            std::string::npos)
      << refused.output;
}

// A Destination Directory written with the quote marks a shell would need
// names a folder whose name holds them: the report says the marks are part
// of the value and gives the line without them, and offers no command that
// would make a folder named with quote marks. The line it gives, written
// into the settings file, restores into the folder that was meant.
TEST_F(SuggestedCommandsTest, ADestinationWrittenWithItsQuoteMarksIsToldWithoutThem) {
  for (const char* mark : {"\"", "'"}) {
    SCOPED_TRACE(mark);
    const fs::path folder = MakeTempDir("run");
    const fs::path out = folder / "my out";
    fs::create_directories(out);
    const ProgramRun refused = RunToDestination(folder, mark + out.string() + mark);
    EXPECT_EQ(refused.output.find("mkdir"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("does not exist"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("is written with quote marks, which are part of the value"), std::string::npos)
        << refused.output;
    const std::string open = "(1<tab>Destination Directory<tab>";
    const size_t from = refused.output.rfind(open);
    const size_t to = refused.output.find("), and run again.", from);
    ASSERT_NE(from, std::string::npos) << refused.output;
    ASSERT_NE(to, std::string::npos) << refused.output;
    const std::string value = refused.output.substr(from + open.size(), to - from - open.size());
    EXPECT_EQ(value, out.string());
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"my out", "run.rgk", "take.wav"}));

    WriteRunSettings(folder / "run.rgk", {"Minimize Pops"}, {{"Create Log Files", "0"}},
                     {{"Destination Directory", value}}, false);
    const ProgramRun run = RunUnattended(folder, (folder / "run.rgk").string(), "take.wav");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(out / "take_NEW.wav")) << run.output;
  }
}
