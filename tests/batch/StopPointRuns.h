#pragma once
// The built program run unattended (/tbm) with the stop points loaded: the
// preloaded StopSignalPoints library, which stops or kills it from inside at
// the exact point a variable names. Only for the test binaries that are
// given VELMAROD_STOP_SIGNAL_POINTS.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/Settings.h"
#include "support/ChildProgram.h"
#include "support/ScopedEnvironment.h"

namespace velmarod::test {

struct StopPointRun {
  bool ended = false;
  int status = 0;
  std::string output;
  bool Exited(int code) const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool EndedBySignal(int signal) const { return ended && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
  bool Killed() const { return EndedBySignal(SIGKILL); }
};

// Whether the program and the stop points are built.
inline bool StopPointsBuilt() {
  return std::filesystem::exists(BuiltProgramPath()) && std::filesystem::exists(VELMAROD_STOP_SIGNAL_POINTS);
}

// Runs `velmarod /tbm args...` in folder with the stop points loaded and
// `variables` set; a run that has not ended within `limit` is killed.
inline StopPointRun RunUnattendedWithStopPoints(const std::filesystem::path& folder,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::pair<const char*, std::string>>& variables,
                                                std::chrono::seconds limit) {
  // Only the program may hold the settings store while it runs.
  CloseSettingsStore();
  StopPointRun r;
  ScopedEnvironment env;
  env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
  for (const auto& [name, value] : variables) env.Set(name, value);
  std::vector<std::string> all = {"/tbm"};
  all.insert(all.end(), args.begin(), args.end());
  r.ended = RunProgramWithin(BuiltProgramPath(), folder, all, limit, r.status, r.output);
  return r;
}

}  // namespace velmarod::test
