// The shutdown after processing: countdown, power-off request and end of the
// program, all through stand-ins that never reach the machine's power.
#include "services/Shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// Each call to Run is counted and its length kept, and the fixed result decides the path
// ShutDownComputer takes: true acts as a confirmed countdown, false as a cancelled one.
class FakeCountdown : public ShutdownCountdown {
 public:
  explicit FakeCountdown(bool ok) : ok_(ok) {}
  bool Run(int seconds) override {
    ++runs;
    lastSeconds = seconds;
    return ok_;
  }
  int runs = 0;
  int lastSeconds = -1;

 private:
  bool ok_;
};

// Power-off requests and program ends are only counted here, and the fixed privilege answer lets a
// test take the path where the right to power off is refused.
class FakePower : public PowerControl {
 public:
  explicit FakePower(bool allowed) : allowed_(allowed) {}
  bool EnableShutdownPrivilege() override { return allowed_; }
  void RequestPowerOff() override {
    ++powerOffs;
    // The setting is read at the moment of the request, so a test can check that the clean-end
    // mark of 0 was written before the power-off was asked for.
    activeInstanceAtPowerOff = GetProfileInt(kSettingsSection, "Active Instance", -1);
  }
  void EndProcess(int exitCode) override {
    ++ends;
    lastExitCode = exitCode;
  }
  int powerOffs = 0;
  int ends = 0;
  int lastExitCode = -1;
  int32_t activeInstanceAtPowerOff = -1;

 private:
  bool allowed_;
};

// CountSleep is handed to TextShutdownCountdown as its sleep function, so its one-second waits are
// counted without any real waiting.
int gSleeps = 0;
void CountSleep() { ++gSleeps; }

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own profile name from this counter, so settings written by one test
    // cannot leak into the next; the active-instance mark starts at 1 so a test can see whether
    // shutdown cleared it.
    static int counter = 0;
    SetRegistryProfile("Shutdown", "P" + std::to_string(++counter));
    WriteProfileInt(kSettingsSection, "Active Instance", 1);
  }
  void TearDown() override {
    // The fakes and the farewell lambda are locals of the test body, so everything installed is
    // cleared once the test ends.
    InstallShutdownCountdown(nullptr);
    InstallPowerControl(nullptr);
    SetShutdownFarewell(nullptr);
  }
};

}  // namespace

TEST(CountToZero, CountsDownOneSecondAtATime) {
  CountToZero count;
  count.Start(3);
  EXPECT_EQ(count.Text(), "Will shut down in 3 seconds");
  // After Start(3), Tick returns false at 2 and at 1 and returns true only when the count reaches
  // 0.
  EXPECT_FALSE(count.Tick());
  EXPECT_FALSE(count.Tick());
  EXPECT_EQ(count.Text(), "Will shut down in 1 seconds");
  EXPECT_TRUE(count.Tick());
  EXPECT_EQ(count.Remaining(), 0);
}

TEST(TextShutdownCountdown, ShowsEverySecondFromTenToZero) {
  std::ostringstream out;
  gSleeps = 0;
  TextShutdownCountdown countdown(out, &CountSleep);
  // A run of 10 prints 11 lines, from 10 down to 0, with a sleep between each pair, which makes 10
  // sleeps; only the first line carries the "Shut Down: " caption.
  EXPECT_TRUE(countdown.Run(10));
  EXPECT_EQ(gSleeps, 10);
  std::string expected = "Shut Down: Will shut down in 10 seconds\n";
  for (int i = 9; i >= 0; --i) expected += "Will shut down in " + std::to_string(i) + " seconds\n";
  EXPECT_EQ(out.str(), expected);
}

TEST_F(ShutdownTest, CancelledCountdownChangesNothing) {
  FakeCountdown countdown(false);
  FakePower power(true);
  InstallShutdownCountdown(&countdown);
  InstallPowerControl(&power);
  // ShutDownComputer asks for a 10-second countdown; when it is cancelled there is no power-off,
  // no end of the process, and the active-instance mark stays at 1.
  ShutDownComputer();
  EXPECT_EQ(countdown.runs, 1);
  EXPECT_EQ(countdown.lastSeconds, 10);
  EXPECT_EQ(power.powerOffs, 0);
  EXPECT_EQ(power.ends, 0);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 1);
}

TEST_F(ShutdownTest, ConfirmedCountdownMarksCleanEndPowersOffAndEnds) {
  FakeCountdown countdown(true);
  FakePower power(true);
  InstallShutdownCountdown(&countdown);
  InstallPowerControl(&power);
  ShutDownComputer();
  EXPECT_EQ(power.powerOffs, 1);
  EXPECT_EQ(power.activeInstanceAtPowerOff, 0);
  EXPECT_EQ(power.ends, 1);
  EXPECT_EQ(power.lastExitCode, 0);
}

TEST_F(ShutdownTest, WithoutTheRightTheProgramEndsAndTheMachineStaysOn) {
  FakeCountdown countdown(true);
  FakePower power(false);
  InstallShutdownCountdown(&countdown);
  InstallPowerControl(&power);
  // EnableShutdownPrivilege gives the installed power control's answer as 0 or 1.
  EXPECT_EQ(EnableShutdownPrivilege(), 0);
  // With the right refused the program still ends, but no power-off is requested and the
  // active-instance mark stays at 1.
  ShutDownComputer();
  EXPECT_EQ(power.powerOffs, 0);
  EXPECT_EQ(power.ends, 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 1);
}

TEST_F(ShutdownTest, NoPowerControlMeansNoRight) {
  // No power control is installed in this test, so the right is reported as 0.
  EXPECT_EQ(EnableShutdownPrivilege(), 0);
  FakeCountdown countdown(true);
  InstallShutdownCountdown(&countdown);
  // The length is passed through unchanged, and a confirmed countdown comes back as 1.
  EXPECT_EQ(RunShutdownCountdown(7), 1);
  EXPECT_EQ(countdown.lastSeconds, 7);
}

// The farewell (an unattended run's report) is said once the countdown is
// confirmed, before the power-off is asked for, and its status is the one the
// program ends with; a cancelled countdown says nothing.
TEST_F(ShutdownTest, TheFarewellSpeaksBeforeThePowerOffAndGivesTheEndStatus) {
  // Both outcomes run in one test, and SCOPED_TRACE labels any failure with the outcome that was
  // being checked.
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    FakeCountdown countdown(confirmed);
    FakePower power(true);
    InstallShutdownCountdown(&countdown);
    InstallPowerControl(&power);
    int farewells = 0;
    int powerOffsAtFarewell = -1;
    SetShutdownFarewell([&] {
      ++farewells;
      powerOffsAtFarewell = power.powerOffs;
      return 1;
    });
    ShutDownComputer();
    EXPECT_EQ(farewells, confirmed ? 1 : 0);
    EXPECT_EQ(power.ends, confirmed ? 1 : 0);
    if (confirmed) {
      // A power-off count of 0 seen inside the farewell proves it ran before the request; the exit
      // code of 1 is the farewell's own return value.
      EXPECT_EQ(powerOffsAtFarewell, 0);
      EXPECT_EQ(power.powerOffs, 1);
      EXPECT_EQ(power.lastExitCode, 1);
    }
  }
}

namespace {

// The program may run with the stop signals blocked (the `velmarod` command
// starts it so); the logind client it asks never inherits them blocked, or
// it could not be stopped. A stand-in busctl first in PATH writes its own
// blocked signals and answers that powering off is allowed.
TEST(SystemPowerControl, ItsClientStartsWithNoSignalBlocked) {
  namespace fs = std::filesystem;
  const fs::path bin = velmarod::test::MakeTempDir("bin");
  const fs::path record = bin / "blocked.txt";
  {
    std::ofstream script(bin / "busctl");
    // The script copies the SigBlk line of its own /proc status, a hex mask of blocked signals,
    // into the record file, then prints a busctl-style boolean reply of "yes".
    script << "#!/bin/sh\nwhile read key value; do [ \"$key\" = SigBlk: ] && echo \"$value\"; done </proc/$$/status >'"
           << record.string() << "'\necho 's \"yes\"'\n";
  }
  fs::permissions(bin / "busctl", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The temporary directory goes first in PATH, so this busctl is found before any installed one;
  // the old PATH is put back before the checks run.
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  bool allowed = false;
  // pthread_sigmask blocks the signals only in this thread, so the test's main thread keeps its
  // mask while the client started from here would inherit the blocked set unless the control
  // clears it.
  std::thread([&allowed] {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    allowed = SystemPowerControl().EnableShutdownPrivilege();
  }).join();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(allowed);
  std::ifstream in(record);
  std::string blocked;
  std::getline(in, blocked);
  // Sixteen zero hex digits mean the child process had no signal blocked.
  EXPECT_EQ(blocked, "0000000000000000");
}

}  // namespace
