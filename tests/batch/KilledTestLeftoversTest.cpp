// A test ended by CTest past its time limit leaves nothing behind. CTest
// ends it as kwsys does: it stops the test process, kills every process
// below it in the process tree (found by their parents in /proc), deepest
// first, and then the test process, all with SIGKILL. Here a forked process
// stands for such a test: it has a temporary folder with its guard, a file
// made outside that folder, and, as root, a tmpfs mounted in its folder and
// an exFAT disk image mounted through FUSE, with a loop device of its own
// beside it, in a mount namespace of its own, as the disk tests have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"
#include "support/FileBytes.h"
#include "support/LeftoverGuard.h"
#include "support/PrivateMountNamespace.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// As CTest ends a test past its TIMEOUT.
void KillTreeAsCTestDoes(pid_t pid) {
  ::kill(pid, SIGSTOP);
  for (const pid_t child : ChildrenOf(pid)) KillTreeAsCTestDoes(child);
  ::kill(pid, SIGKILL);
}

// The processes alive (not zombies) whose command line names something in folder.
std::vector<std::string> ProcessesNaming(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(folder.string()) == std::string::npos) continue;
    for (char& c : line) c = c == '\0' ? ' ' : c;
    found.push_back(it->path().filename().string() + ": " + line);
  }
  return found;
}

// The loop devices whose backing file lies in folder.
std::vector<std::string> LoopDevicesIn(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/sys/block", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream backing(it->path() / "loop" / "backing_file");
    std::string file;
    if (std::getline(backing, file) && file.rfind(folder.string() + "/", 0) == 0) {
      found.push_back(it->path().filename().string() + ": " + file);
    }
  }
  return found;
}

// The mounts of this process's mount namespace in folder.
std::vector<std::string> MountsIn(const fs::path& folder) {
  std::vector<std::string> found;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" " + folder.string() + "/") != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

TEST(KilledTestLeftovers, ATestKilledOnItsTimeLimitLeavesNoMountProcessLoopDeviceOrFileBehind) {
  const fs::path folder = MakeTempDir("killed-test") / "its-own-temporary-folder";
  const fs::path outside = MakeTempDir("elsewhere") / "made-outside-its-folder";
  const fs::path ready = MakeTempDir("ready") / "ready";
  fs::create_directories(folder);
  const bool asRoot = ::geteuid() == 0;
  std::fflush(nullptr);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    StartLeftoverGuard(folder);
    fs::create_directories(outside);
    WriteBytes(outside / "file", std::string("made"));
    RemoveWhenTheTestEnds(outside);
    std::string made = "files\n";
    fs::create_directories(folder / "tmpfs");
    if (asRoot && ::mount("velmarod-test", (folder / "tmpfs").c_str(), "tmpfs", 0, "size=64k") == 0) {
      made += "tmpfs\n";
    }
    const fs::path image = folder / "disk.img";
    const fs::path disk = folder / "fuse";
    fs::create_directories(disk);
    if (asRoot && MakeExfatImage(image, 8 << 20)) {
      const pid_t mounter = ::fork();
      if (mounter == 0) {
        if (EnterPrivateMountNamespace() &&
            RunSystemTool({"mount", "-t", "exfat-fuse", "-o", "loop", image.string(), disk.string()}) &&
            RunSystemTool({"losetup", "--find", image.string()})) {
          WriteBytes(folder / "fuse-mounted", std::string("yes"));
        } else {
          WriteBytes(folder / "fuse-refused", std::string("yes"));
        }
        for (;;) ::pause();
      }
      while (!fs::exists(folder / "fuse-mounted") && !fs::exists(folder / "fuse-refused")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (fs::exists(folder / "fuse-mounted")) made += "fuse\n";
    }
    WriteBytes(ready, made);
    for (;;) ::pause();
  }
  // Each wait ends on what it waits for; its limit only catches a hang.
  const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  const bool readied = waitFor([&] { return fs::exists(ready) && !ReadString(ready).empty(); }, std::chrono::seconds(40));
  const std::string made = readied ? ReadString(ready) : "";
  if (asRoot && made.find("fuse") != std::string::npos) {
    EXPECT_FALSE(ProcessesNaming(folder).empty()) << "no FUSE daemon runs for the disk";
    EXPECT_GE(LoopDevicesIn(folder).size(), 2u);
  }
  KillTreeAsCTestDoes(test);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(readied) << "the killed test never got ready";
  ASSERT_NE(made.find("files"), std::string::npos);

  const auto nothingLeft = [&] {
    return !fs::exists(folder) && !fs::exists(outside) && ProcessesNaming(folder).empty() &&
           LoopDevicesIn(folder).empty() && MountsIn(folder).empty();
  };
  EXPECT_TRUE(waitFor(nothingLeft, std::chrono::seconds(30)))
      << "left behind:" << (fs::exists(folder) ? "\n  its temporary folder" : "")
      << (fs::exists(outside) ? "\n  the file made outside it" : "") << Listed(ProcessesNaming(folder))
      << Listed(LoopDevicesIn(folder)) << Listed(MountsIn(folder));
  if (!asRoot) GTEST_SKIP() << "as root only: mounts, FUSE disks and loop devices (the files were checked)";
  if (made.find("fuse") == std::string::npos) GTEST_SKIP() << "no exFAT disk can be mounted here through FUSE";
}
