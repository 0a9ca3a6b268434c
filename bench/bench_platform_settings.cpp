// Cost of mirroring a log line into a text value of the settings store as
// the value grows. Appending must stay flat as the value gets longer; the
// read-modify-write variant is here for comparison and grows with the value.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/SettingsStore.h"

namespace {

const std::string kLine = "\n12:34:56 Applying Minimize Big Clicks to side_a_track_03.wav";

const std::filesystem::path& ScratchFolder() {
  // Never destroyed, so the exit handler that removes it can still use it.
  static const std::filesystem::path* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmarod-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchFolder(), ec);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

std::string FreshStorePath(const char* tag, int64_t lines) {
  static int counter = 0;
  return (ScratchFolder() / (std::string(tag) + std::to_string(lines) + "-" + std::to_string(counter++) + ".sqlite"))
      .string();
}

// Appends one line to a value that already holds state.range(0) lines.
void BM_AppendLineToLongValue(benchmark::State& state) {
  velmarod::SettingsStore store(FreshStorePath("append", state.range(0)));
  for (int64_t i = 0; i < state.range(0); ++i) store.AppendText("Settings", "Previous Session Log", kLine);
  for (auto _ : state) {
    if (!store.AppendText("Settings", "Previous Session Log", kLine)) state.SkipWithError("append failed");
  }
  state.counters["value_bytes"] = static_cast<double>(kLine.size() * static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_AppendLineToLongValue)->Arg(0)->Arg(1 << 8)->Arg(1 << 12)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);

// The same line added by reading the whole value and writing it back.
void BM_RewriteWholeValue(benchmark::State& state) {
  velmarod::SettingsStore store(FreshStorePath("rewrite", state.range(0)));
  std::string value;
  for (int64_t i = 0; i < state.range(0); ++i) value += kLine;
  store.WriteText("Settings", "Previous Session Log", value);
  for (auto _ : state) {
    std::string v = store.GetText("Settings", "Previous Session Log", "");
    v += kLine;
    if (!store.WriteText("Settings", "Previous Session Log", v)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_RewriteWholeValue)->Arg(0)->Arg(1 << 8)->Arg(1 << 12)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);

// Reading one integer setting, the loader's most common call.
void BM_ReadInt(benchmark::State& state) {
  velmarod::SettingsStore store(FreshStorePath("read", 0));
  for (int i = 0; i < 100; ++i) store.WriteInt("Settings", "Value " + std::to_string(i), i);
  for (auto _ : state) benchmark::DoNotOptimize(store.GetInt("Settings", "value 57", -1));
}
BENCHMARK(BM_ReadInt)->Unit(benchmark::kMicrosecond);

}  // namespace
