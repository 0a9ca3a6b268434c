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
#include "bench/ScratchHome.h"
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

const bench::ScratchHome gHome("list");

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
