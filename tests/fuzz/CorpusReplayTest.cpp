// Every input the fuzzer found that crashed a reader, hung it, took too much
// memory or made it answer nonsense, read again through the same entry: each
// reading ends, and finds nothing wrong with what it read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/ReaderEntries.h"
#include "support/FileBytes.h"

namespace fs = std::filesystem;
using velmarod::fuzz::ReaderEntries;
using velmarod::fuzz::ReaderEntry;

namespace {

const fs::path kCorpus = fs::path(VELMAROD_SOURCE_DIR) / "tests" / "fuzz" / "corpus";

class CorpusReplay : public ::testing::TestWithParam<ReaderEntry> {};

TEST_P(CorpusReplay, EveryInputKeptEndsAndReadsSound) {
  const ReaderEntry& entry = GetParam();
  const fs::path folder = kCorpus / entry.name;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> inputs;
  for (const auto& file : fs::directory_iterator(folder)) {
    if (file.is_regular_file() && file.path().filename() != "README") inputs.push_back(file.path());
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::vector<uint8_t> bytes = velmarod::test::ReadBytes(input);
    EXPECT_EQ(entry.read(bytes.data(), bytes.size()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, CorpusReplay, ::testing::ValuesIn(ReaderEntries()),
                         [](const ::testing::TestParamInfo<ReaderEntry>& info) { return std::string(info.param.name); });

}  // namespace
