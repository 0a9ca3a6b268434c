// The external output command: file names reach it as single arguments,
// never as shell code, while the user's own pipes and redirections work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "batch/DestinationOutput.h"
#include "core/Progress.h"
#include "core/UserInterface.h"
#include "support/FileBytes.h"
#include "support/InertUi.h"
#include "support/ProcessState.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;

namespace {

TEST(ExternalCommand, PlaceholdersBecomeQuotedParametersInEveryQuoting) {
  EXPECT_EQ(BuildExternalCommandScript("cp \"%src\" \"%dst\""), "cp \"${1}\" \"${2}\"");
  EXPECT_EQ(BuildExternalCommandScript("cp %src %dst"), "cp \"${1}\" \"${2}\"");
  EXPECT_EQ(BuildExternalCommandScript("cp '%src' x"), "cp ''\"${1}\"'' x");
  EXPECT_EQ(BuildExternalCommandScript("echo \\\"%src"), "echo \\\"\"${1}\"");
  EXPECT_EQ(BuildExternalCommandScript("true"), "true");
  EXPECT_EQ(BuildExternalCommandScript("x %src%src"), "x \"${1}\"\"${1}\"");
}

TEST(ExternalCommand, HostileFileNamesAreOnlyNames) {
  const fs::path dir = test::MakeTempDir("ext");
  const std::string names[] = {"a'b.wav", "q\"uote.wav", "d$(touch PWNED1).wav", "b`touch PWNED2`.wav",
                               "s; touch PWNED3;.wav", "sp ace  two.wav", "$HOME.wav", "-dash.wav"};
  for (const std::string& n : names) {
    const fs::path src = dir / n;
    const fs::path dst = dir / ("out " + n);
    WriteBytes(src, "payload of " + n);
    for (const char* cmd : {"cp \"%src\" \"%dst\"", "cp -- %src %dst", "cp -- '%src' '%dst'"}) {
      fs::remove(dst);
      ASSERT_EQ(RunExternalCommand(cmd, src.string(), dst.string()), 0) << cmd << " " << n;
      EXPECT_EQ(ReadString(dst), "payload of " + n) << cmd << " " << n;
    }
  }
  for (const char* trap : {"PWNED1", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(fs::exists(dir / trap)) << trap;
    EXPECT_FALSE(fs::exists(fs::current_path() / trap)) << trap;
  }
}

TEST(ExternalCommand, PipesAndRedirectionsOfTheCommandWork) {
  const fs::path dir = test::MakeTempDir("ext");
  const fs::path src = dir / "in put.wav";
  const fs::path dst = dir / "out;put.xyz";
  WriteBytes(src, "hello\nworld\n");
  ASSERT_EQ(RunExternalCommand("cat \"%src\" | tr a-z A-Z > \"%dst\" && echo done >> \"%dst\"", src.string(),
                               dst.string()),
            0);
  EXPECT_EQ(ReadString(dst), "HELLO\nWORLD\ndone\n");
}

TEST(ExternalCommand, ExitStatusOfAFailedOrMissingCommandIsReturned) {
  const fs::path dir = test::MakeTempDir("ext");
  EXPECT_EQ(RunExternalCommand("exit 3", "a", "b"), 3);
  EXPECT_EQ(RunExternalCommand("no-such-program-velmarod \"%src\"", "a", "b"), 127);
  EXPECT_NE(RunExternalCommand("cp \"%src\" \"%dst\"", (dir / "missing").string(), (dir / "x").string()), 0);
  EXPECT_TRUE(IsCommandInterpreterAvailable());
}

// Raises the user-abort flag at a message pump once a file exists, as Stop
// pressed while the command runs.
class StopOnceFileExists : public test::InertUi {
 public:
  explicit StopOnceFileExists(fs::path file) : file_(std::move(file)) {}
  PendingMessage PeekPendingMessage() override {
    if (fs::exists(file_)) SetUserAbort(1);
    return PendingMessage::None;
  }

 private:
  fs::path file_;
};

// Stop while the command runs ends it at once with everything it started,
// also a command that takes no notice of SIGTERM (it is killed after a few
// seconds), instead of waiting for it to end by itself.
TEST(ExternalCommand, StopEndsTheCommandWithItsWholeProcessGroup) {
  const fs::path dir = test::MakeTempDir("ext");
  struct Case {
    const char* what;
    std::string command;
    bool childCleansUp;  // the child notes the SIGTERM it gets in out.xyz.term
  };
  const std::string rest = "sleep 30 >/dev/null 2>&1 & echo $! > \"%dst.child\"; wait; echo done > \"%dst\"";
  // A child that tidies up on SIGTERM: it must get the signal itself, not
  // only the SIGKILL that comes after the grace time. It names itself once
  // its trap is set, so that Stop comes only then.
  const std::string tidyChild =
      "sh -c 'trap \"echo term > \\\"\\$1\\\"; exit 0\" TERM; echo $$ > \"$2\"; while :; do sleep 0.05; done' child "
      "\"%dst.term\" \"%dst.child\" & wait; echo done > \"%dst\"";
  const Case cases[] = {
      {"a command that ends on SIGTERM", rest, false},
      {"a command that ignores SIGTERM", "trap '' TERM; " + rest, false},
      {"a child that tidies up on SIGTERM", tidyChild, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dst = dir / "out.xyz";
    fs::remove(dst);
    fs::remove(dir / "out.xyz.child");
    fs::remove(dir / "out.xyz.term");
    StopOnceFileExists ui(dir / "out.xyz.child");
    InstallUserInterface(&ui);
    const int status = RunExternalCommand(c.command, (dir / "in.wav").string(), dst.string());
    InstallUserInterface(nullptr);
    EXPECT_EQ(GetUserAbort(), 1);
    SetUserAbort(0);
    EXPECT_EQ(status, kExternalCommandStopped);
    EXPECT_FALSE(fs::exists(dst));
    const pid_t child = static_cast<pid_t>(std::stol(ReadString(dir / "out.xyz.child")));
    EXPECT_TRUE(test::WaitUntilProcessEnded(child, std::chrono::seconds(10))) << "still running: " << child;
    if (c.childCleansUp) {
      EXPECT_EQ(fs::exists(dir / "out.xyz.term") ? ReadString(dir / "out.xyz.term") : "", "term\n")
          << "the child never got SIGTERM";
    }
  }
}

}  // namespace
