// The help that opens beside the main window at every start, on a desktop
// with a window manager and on a bare X server: while the window manager
// frames it, the toolkit first gives the window a size of a pixel or two,
// and its page's scroll bars must not be laid out in that (the toolkit then
// complains on the program's standard error). The built program is started
// again and again, since the complaint came in a few starts in a hundred,
// depending on when the manager answered; what it wrote is read afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "support/TestEnvironment.h"
#include "ui/DesktopProgram.h"
#include "ui/XvfbDisplay.h"

using namespace velmarod;
using namespace velmarod::test::desktop;
namespace fs = std::filesystem;

namespace {

constexpr int kStarts = 40;
constexpr const char* kMainTitle = "Velmarod";
constexpr const char* kHelpTitle = "What is Velmarod?";

// Starts the built program in the folder with its standard error written to
// errPath.
pid_t StartWritingErrorsTo(const fs::path& folder, const fs::path& errPath) {
  const std::string program = test::BuiltProgramPath().string();
  const pid_t pid = fork();
  if (pid == 0) {
    test::DieWithTheTest();
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execl(program.c_str(), "velmarod", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The toolkit's complaints of a broken rule among the lines written.
std::vector<std::string> Complaints(const fs::path& errPath) {
  std::ifstream in(errPath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("-CRITICAL") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class HelpAtStartDesktopTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::RequestPrivateScreen(1024, 768, GetParam());
    ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
    ASSERT_TRUE(x_.Open(test::XDisplayName()));
    folder_ = fs::canonical(test::MakeTempDir("help-at-start"));
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 1);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Check For Updates", 0);
    WriteProfileString(kSettingsSection, "Current Dir", folder_.string());
  }
  void TearDown() override {
    if (program_ > 0) KillProgram(program_);
    CloseSettingsStore();
  }
  bool Running() { return program_ > 0 && waitpid(program_, nullptr, WNOHANG) == 0; }

  // Waits up to 30 s for the program's window of that title; 0 when it
  // did not come, or the program ended.
  unsigned long AwaitWindowOf(const char* title) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && Running()) {
      if (const unsigned long window = x_.FindWindowOf(program_, title)) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  XServer x_;
  fs::path folder_;
  pid_t program_ = 0;
};

TEST_P(HelpAtStartDesktopTest, TheHelpComesUpBesideTheMainWindowWithoutComplaintsOfTheToolkit) {
  for (int start = 1; start <= kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    WriteProfileInt(kSettingsSection, "Active Instance", 0);
    CloseSettingsStore();
    const fs::path errPath = folder_ / ("stderr-" + std::to_string(start) + ".txt");
    program_ = StartWritingErrorsTo(folder_, errPath);
    ASSERT_GT(program_, 0);
    ASSERT_NE(AwaitWindowOf(kMainTitle), 0UL) << "no main window";
    const unsigned long help = AwaitWindowOf(kHelpTitle);
    ASSERT_NE(help, 0UL) << "no help at the start";
    // Framed and placed by the window manager (on a bare server, where it
    // was put): its page is laid out in the room it has on the screen.
    ASSERT_NE(SettledPlace(x_, help), Place{}) << "the help did not settle";
    EndProgram(program_);
    program_ = 0;
    const std::vector<std::string> complaints = Complaints(errPath);
    std::ostringstream said;
    for (const std::string& line : complaints) said << line << '\n';
    ASSERT_TRUE(complaints.empty()) << said.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, HelpAtStartDesktopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithAWindowManager" : "WithoutAWindowManager";
                         });

}  // namespace
