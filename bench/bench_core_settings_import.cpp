// Cost of importing a settings file a user wrote (/cfg=) whose lines name no
// setting, each answered with the nearest known name: short misspellings and
// long names, 1,000 and 10,000 lines. It must follow the file's bytes, not
// their product with the names the program knows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/SettingsBackup.h"

namespace {

// A file of `lines` lines, each naming a setting nobody has of `nameBytes`
// bytes (a misspelling of a real name, then letters and blanks).
std::string WriteFile(int64_t lines, int64_t nameBytes) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("velmarod-bench-import-" + std::to_string(::getpid()) + "-" + std::to_string(lines) + "x" +
       std::to_string(nameBytes) + ".rgk");
  std::ofstream out(path, std::ios::binary);
  uint32_t random = 12345;
  for (int64_t i = 0; i < lines; ++i) {
    std::string name = "Normalise Volum " + std::to_string(i);
    while (static_cast<int64_t>(name.size()) < nameBytes) {
      random = random * 1103515245u + 12345u;
      name += "abcdefghij "[(random >> 16) % 11];
    }
    out << "4\t" << name << "\t1\n";
  }
  return path.string();
}

void BM_ImportUnknownNames(benchmark::State& state) {
  const std::string path = WriteFile(state.range(0), state.range(1));
  for (auto _ : state) {
    const velmarod::SettingsImportResult result = velmarod::ImportSettingsBackup(path, true);
    if (result.linesNotUsed.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("lines were used");
  }
  std::error_code ec;
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
  std::filesystem::remove(path, ec);
}
BENCHMARK(BM_ImportUnknownNames)
    ->Args({1000, 20})
    ->Args({10000, 20})
    ->Args({1000, 1500})
    ->Args({10000, 1500})
    ->Unit(benchmark::kMillisecond);

}  // namespace
