// A batch run over a long list of names whose files are all missing: each
// entry fails at once, so what is measured is the handling of the list and
// of the session log around the entries. Reported as entries per second; a
// list twice as long must take about twice as long.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "batch/RunBatch.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "core/UserInterface.h"

using namespace velmarod;

namespace {

struct ScratchHome {
  std::filesystem::path dir;
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmarod-bench-list-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    for (const char* sub : {"home", "config", "data", "home/Documents", "work"}) {
      std::filesystem::create_directories(dir / sub);
    }
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (dir / "home/Documents").c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
const ScratchHome gHome;

void BM_ListOfMissingFiles(benchmark::State& state) {
  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  std::filesystem::current_path(gHome.dir / "work");
  std::ostringstream sink;
  HeadlessUi ui(sink, 0);
  InstallUserInterface(&ui);
  InitSettingsDefaults();
  LoadGlobalSettings();
  gSettings.warnLowDiskSpace = 0;
  gSettings.createLogFiles = 0;
  SetUnattendedMode(1);
  std::string list;
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (!list.empty()) list += "\r\n";
    list += "missing" + std::to_string(i) + ".wav";
  }
  for (auto _ : state) {
    ClearSessionLog();
    SetMainFileList(list);
    RunBatch(ui.GetMainWindow());
    sink.str("");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  InstallUserInterface(nullptr);
}
BENCHMARK(BM_ListOfMissingFiles)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
