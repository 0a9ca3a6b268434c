// The `velmarod` command, laid out as installed under a prefix: it starts the
// program kept in the program folder of its own prefix (found from where the
// command itself lies, never from PATH or its name), with the arguments as
// given, argv[0] included, and with the three stop signals held back, so
// that one that comes before the program can answer it waits for the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  bool ended = false;
  int status = -1;
  std::string out, err;
};

// Runs command with argv (argv[0] as given) and PATH set to path; with
// pendingTerm, SIGTERM is blocked and sent before the command starts, so
// that it is pending from the command's first instruction.
Ran RunCommand(const fs::path& command, const std::vector<std::string>& args, const std::string& path, bool pendingTerm,
        const fs::path& folder) {
  const fs::path outPath = folder / "out.txt", errPath = folder / "err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    velmarod::test::DieWithTheTest();
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setenv("PATH", path.c_str(), 1);
    if (pendingTerm) {
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      sigprocmask(SIG_BLOCK, &term, nullptr);
      raise(SIGTERM);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(command.c_str(), argv.data());
    _exit(127);
  }
  Ran ran;
  if (pid < 0) return ran;
  ran.ended = velmarod::test::WaitForChildToEnd(pid, ran.status, std::chrono::seconds(30));
  ran.out = velmarod::test::ReadString(outPath);
  ran.err = velmarod::test::ReadString(errPath);
  return ran;
}

void CopyExecutable(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = velmarod::test::MakeTempDir("launcher");
    command_ = root_ / "prefix" / VELMAROD_INSTALLED_COMMAND;
    program_ = root_ / "prefix" / VELMAROD_INSTALLED_PROGRAM;
    CopyExecutable(VELMAROD_LAUNCHER, command_);
    CopyExecutable(VELMAROD_PROGRAM_STAND_IN, program_);
    // Another prefix whose program says so, reached by the name and by PATH.
    const fs::path decoy = root_ / "other" / VELMAROD_INSTALLED_PROGRAM;
    fs::create_directories(decoy.parent_path());
    std::ofstream(decoy) << "#!/bin/sh\necho decoy\n";
    fs::permissions(decoy, fs::perms::owner_all);
    path_ = decoy.parent_path().string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  }
  fs::path root_, command_, program_;
  std::string path_;
};

TEST_F(LauncherTest, StartsTheProgramOfItsOwnPrefixWithTheArgumentsAndTheStopSignalsHeldBack) {
  const fs::path link = root_ / "other" / VELMAROD_INSTALLED_COMMAND;
  fs::create_directories(link.parent_path());
  fs::create_symlink(command_, link);
  struct Case {
    const char* what;
    fs::path command;
    std::vector<std::string> args;
    bool pendingTerm;
    const char* pending;
  };
  const Case cases[] = {
      {"the command", command_, {"velmarod", "/tbm", "a b.wav", "\xff\xfe.wav", "", "/fl=*"}, false, ""},
      {"another name for itself", command_, {"/somewhere/else/vm", "take.wav"}, false, ""},
      {"no argument at all", command_, {"velmarod"}, false, ""},
      {"through a link in another prefix", link, {"velmarod", "/tbm", "take.wav"}, false, ""},
      {"a SIGTERM that came before it", command_, {"velmarod", "/tbm", "take.wav"}, true, " TERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = RunCommand(c.command, c.args, path_, c.pendingTerm, root_);
    ASSERT_TRUE(ran.ended) << ran.err;
    ASSERT_TRUE(WIFEXITED(ran.status)) << "ended by signal " << (WIFSIGNALED(ran.status) ? WTERMSIG(ran.status) : 0);
    EXPECT_EQ(WEXITSTATUS(ran.status), 0) << ran.err;
    std::string expected;
    for (const std::string& arg : c.args) expected += "[" + arg + "]\n";
    expected += "blocked: INT TERM HUP\npending:" + std::string(c.pending) + "\n";
    EXPECT_EQ(ran.out, expected) << ran.err;
    EXPECT_EQ(ran.err, "");
  }
}

TEST_F(LauncherTest, WithoutItsProgramItSaysWhichFileIsMissingAndEndsWith127) {
  fs::remove(program_);
  const Ran ran = RunCommand(command_, {"velmarod", "/tbm", "take.wav"}, path_, false, root_);
  ASSERT_TRUE(ran.ended) << ran.err;
  ASSERT_TRUE(WIFEXITED(ran.status));
  EXPECT_EQ(WEXITSTATUS(ran.status), 127);
  EXPECT_EQ(ran.out, "");
  // The name the command looked for, as it made it from its own place.
  const fs::path looked = fs::canonical(command_).parent_path() /
                          fs::relative(program_.parent_path(), command_.parent_path()) / program_.filename();
  EXPECT_NE(ran.err.find(looked.string() + " cannot be started: No such file or directory"), std::string::npos)
      << ran.err;
}

}  // namespace
