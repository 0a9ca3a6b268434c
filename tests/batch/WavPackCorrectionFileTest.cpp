// A hybrid WavPack recording (wavpack -c) is two files: the lossy a.wv and
// the correction file a.wvc beside it, which together hold the lossless
// recording. The built program, unattended, restores the pair losslessly and
// treats it as one source: with "Delete After Processing" both go to the
// trash, or both stay. A correction file cut short, with a bit flipped or
// with bytes overwritten keeps both, and the report names the correction file
// and the time in the recording where its damage lies. A lossy file alone
// is restored and goes, as any WavPack file whose blocks are whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

enum class Correction {
  kWhole,        // a.wvc as wavpack wrote it
  kNone,         // no a.wvc: the lossy file alone
  kCutInHalf,    // its second half gone
  kBitFlipped,   // one bit of a block in its middle
  kOverwritten,  // 4 KB in its middle
  kEmptied,      // nothing left of it
  kCutTo100,     // its first 100 bytes alone, inside its first block: libwavpack refuses it
};

struct Row {
  const char* name;
  Correction correction;
  bool deleteSources = true;
  // "Old File Suffix": the source takes it while it is processed, and its
  // correction file with it (where else its decoder would not find it).
  const char* oldSuffix = "";
  // The correction file listed too, before or after its file: no recording
  // of its own, it is said to be restored with its file.
  enum class Listed { kAlone, kBefore, kAfter } listed = Listed::kAlone;
  // The trash holds a pair of the same names already (an earlier take moved
  // there): this pair gets other names there, each to be said.
  bool namesTakenInTrash = false;
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

constexpr uint32_t kRate = 44100;

// The first sample of the WavPack block of `bytes` that holds the byte at
// `offset` (each block: "wvpk", its size less 8, ..., its first sample at
// byte 16, little-endian).
uint64_t BlockStartHolding(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t start = 0;
  for (size_t at = 0; at + 24 <= bytes.size() && at <= offset; at += Le32(bytes, at + 4) + 8) {
    if (bytes[at] != 'w' || bytes[at + 1] != 'v' || bytes[at + 2] != 'p' || bytes[at + 3] != 'k') break;
    start = Le32(bytes, at + 16);
  }
  return start;
}

class WavPackCorrectionFileTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
    if (FindTool("wavpack").empty()) GTEST_FAIL() << "this machine has no wavpack";
  }
};

TEST_P(WavPackCorrectionFileTest, ThePairIsOneSource) {
  const Row& r = GetParam();
  const fs::path folder = MakeTempDir("wavpack-correction");
  // Noise makes the lossy file (-b256: 256 kbit/s) differ from the recording
  // in most samples.
  WriteStereoTone(folder / "in.wav", {.seconds = 4.0, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.05});
  const WavData recording = DataOf(ReadBytes(folder / "in.wav"));
  ASSERT_TRUE(RunTool("wavpack", {"-q", "-b256", "-c", "-m", (folder / "in.wav").string(), "-o",
                                  (folder / "a.wv").string()},
                      folder));
  fs::remove(folder / "in.wav");
  ASSERT_TRUE(fs::exists(folder / "a.wvc"));
  const std::vector<uint8_t> lossy = ReadBytes(folder / "a.wv");
  std::vector<uint8_t> correction = ReadBytes(folder / "a.wvc");
  const size_t middle = correction.size() / 2;
  double damagedAt = -1;  // where the first damaged block of the correction file starts
  switch (r.correction) {
    case Correction::kWhole:
      break;
    case Correction::kNone:
      fs::remove(folder / "a.wvc");
      break;
    case Correction::kCutInHalf:
      damagedAt = static_cast<double>(BlockStartHolding(correction, middle)) / kRate;
      correction.resize(middle);
      break;
    case Correction::kBitFlipped:
      damagedAt = static_cast<double>(BlockStartHolding(correction, middle)) / kRate;
      correction[middle] ^= 0x10;
      break;
    case Correction::kOverwritten: {
      damagedAt = static_cast<double>(BlockStartHolding(correction, middle)) / kRate;
      uint32_t seed = 777;
      for (size_t i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        correction[middle + i] ^= static_cast<uint8_t>(1 + (seed >> 16) % 255);
      }
      break;
    }
    case Correction::kEmptied:
      damagedAt = 0;
      correction.clear();
      break;
    case Correction::kCutTo100:
      damagedAt = 0;
      correction.resize(100);
      break;
  }
  if (r.correction != Correction::kNone) WriteBytes(folder / "a.wvc", correction);
  WriteRunSettings(folder / "run.rgk", {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", r.oldSuffix}, {"New File Suffix", "_NEW"}},
                   r.deleteSources);

  std::vector<std::string> list = {"a.wv"};
  if (r.listed == Row::Listed::kBefore) list.insert(list.begin(), "a.wvc");
  if (r.listed == Row::Listed::kAfter) list.push_back("a.wvc");
  if (r.namesTakenInTrash) {
    const fs::path trash = TestTrashFolder();
    ASSERT_FALSE(trash.empty());
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    for (const char* name : {"a.wv", "a.wvc"}) {
      WriteBytes(trash / "files" / name, std::string("an earlier take"));
      WriteBytes(trash / "info" / (std::string(name) + ".trashinfo"),
                 "[Trash Info]\nPath=/elsewhere/" + std::string(name) + "\nDeletionDate=2020-01-01T00:00:00\n");
    }
  }
  const ProgramRun run = RunUnattended(folder, "run.rgk", list);
  if (r.listed != Row::Listed::kAlone) {
    EXPECT_NE(run.output.find("a.wvc is listed more than once: it is the correction file of a.wv"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("a.wvc was not processed"), std::string::npos) << run.output;
  }

  ASSERT_TRUE(run.ended) << run.output;
  ASSERT_TRUE(fs::exists(folder / "a_NEW.wav")) << run.output;
  const WavData restored = DataOf(ReadBytes(folder / "a_NEW.wav"));
  if (r.correction == Correction::kWhole) {
    // With its correction file, the recording itself.
    EXPECT_EQ(restored.bits, 16);
    EXPECT_TRUE(restored.bytes == recording.bytes) << "the lossy samples were restored\n" << run.output;
  }
  if (r.correction == Correction::kNone) {
    EXPECT_TRUE(restored.bytes != recording.bytes) << "the lossy file alone holds the recording itself";
  }
  // The source's name once processed: with the old suffix for a source
  // restored, and the correction file's beside it.
  const std::string source = std::string("a") + r.oldSuffix + ".wv";
  if (damagedAt < 0) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    if (!r.deleteSources) {
      EXPECT_EQ(ReadBytes(folder / source), lossy);
      if (r.correction == Correction::kWhole) {
        EXPECT_EQ(ReadBytes(folder / (source + "c")), correction) << run.output;
      }
      return;
    }
    EXPECT_NE(run.output.find("File " + source + " was moved to the trash"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(folder / source));
    EXPECT_EQ(ReadBytes(TrashedFile(folder / source)), lossy);
    if (r.correction == Correction::kWhole) {
      for (const char* name : {"a.wvc", "a_OLD.wvc"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << "the correction file was left behind\n" << run.output;
      }
      EXPECT_EQ(ReadBytes(TrashedFile(folder / (source + "c"))), correction) << run.output;
      EXPECT_NE(run.output.find(source + "c"), std::string::npos) << run.output;
    }
    if (r.namesTakenInTrash) {
      // Each is named by the name it has in the trash, the one to take it
      // back by.
      const std::string wv = TrashedFile(folder / source).filename().string();
      const std::string wvc = TrashedFile(folder / (source + "c")).filename().string();
      EXPECT_NE(wv, source);
      EXPECT_NE(wvc, source + "c");
      EXPECT_NE(run.output.find("File " + source + " was moved to the trash, where it is called " + wv + " "),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("File " + source + "c, the correction file of " + source +
                                ", was moved to the trash with it, where it is called " + wvc + " "),
                std::string::npos)
          << run.output;
    }
    return;
  }
  // Both stay, as they were, side by side, with the correction file and the
  // time named.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::string kept = fs::exists(folder / "a.wv") ? "a.wv" : source;
  EXPECT_EQ(ReadBytes(folder / kept), lossy) << run.output;
  EXPECT_EQ(ReadBytes(folder / (kept + "c")), correction) << run.output;
  EXPECT_EQ(run.output.find("was moved to the trash"), std::string::npos) << run.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.output, m, std::regex(R"(a(_OLD)?\.wv is damaged: [^\n]*a(_OLD)?\.wvc[^\n]*)")))
      << run.output;
  const std::string said = m.str();
  EXPECT_NE(said.find("and the source file was kept"), std::string::npos) << said;
  if (r.correction == Correction::kEmptied) {
    EXPECT_NE(said.find("holds no correction"), std::string::npos) << said;
    return;
  }
  if (r.correction == Correction::kCutTo100) {
    EXPECT_NE(said.find("its correction file a.wvc could not be read"), std::string::npos) << said;
    EXPECT_NE(said.find("only the lossy part of the recording was restored"), std::string::npos) << said;
    return;
  }
  ASSERT_TRUE(std::regex_search(said, m, std::regex(R"( at (\d+):(\d\d)\.(\d))"))) << said;
  const double named = std::stoi(m[1]) * 60 + std::stoi(m[2]) + std::stoi(m[3]) / 10.0;
  EXPECT_GE(named, damagedAt - 0.1) << said;
  EXPECT_LE(named, damagedAt + 0.1) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WavPackCorrectionFileTest,
    ::testing::Values(Row{"WholePair", Correction::kWhole}, Row{"WholePairSourcesKept", Correction::kWhole, false},
                      Row{"LossyFileAlone", Correction::kNone}, Row{"CorrectionCutInHalf", Correction::kCutInHalf},
                      Row{"CorrectionBitFlipped", Correction::kBitFlipped},
                      Row{"Correction4KbOverwritten", Correction::kOverwritten},
                      Row{"CorrectionEmptied", Correction::kEmptied},
                      Row{"CorrectionCutTo100Bytes", Correction::kCutTo100},
                      Row{"WholePairUnderOldSuffix", Correction::kWhole, true, "_OLD"},
                      Row{"WholePairKeptUnderOldSuffix", Correction::kWhole, false, "_OLD"},
                      Row{"CorrectionCutUnderOldSuffix", Correction::kCutInHalf, true, "_OLD"},
                      Row{"CorrectionListedBefore", Correction::kWhole, true, "", Row::Listed::kBefore},
                      Row{"CorrectionListedAfter", Correction::kWhole, true, "", Row::Listed::kAfter},
                      Row{"CorrectionListedAfterUnderOldSuffix", Correction::kWhole, false, "_OLD",
                          Row::Listed::kAfter},
                      Row{"WholePairBesideAPairOfItsNamesInTheTrash", Correction::kWhole, true, "",
                          Row::Listed::kAlone, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
