#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/ChunkPass.h"
#include "engine/EngineTestCallbacks.h"
#include "engine/EngineTestFiles.h"
#include "engine/JunctionWindows.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

size_t EntriesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

std::vector<uint8_t> Pattern(size_t bytes, int seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
  return v;
}

class JunctionWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    dir_ = MakeTempDir("junctions");
  }
  void TearDown() override { ResetEngineState(); }
  std::filesystem::path dir_;
};

// Windows come back byte for byte with the pass's header, whether they went
// to the unnamed file beside the processed one or, where the folder cannot
// take it, stayed in memory; out of order and overwritten windows included.
TEST_F(JunctionWindowsTest, WindowsComeBackAsSavedInAFileOrInMemory) {
  const WavImageHeader header = HeaderOf(FormatOf<int16_t>(2, 44100), 4000000);
  const size_t bytes = 6 * 300 * 4;
  struct Case {
    std::filesystem::path beside;
    bool inFile;
  };
  const Case cases[] = {{dir_ / "take.wav", true}, {dir_ / "no such folder" / "take.wav", false}};
  for (const Case& c : cases) {
    JunctionWindows windows(c.beside.string(), 3, bytes, header);
    EXPECT_EQ(windows.InFile(), c.inFile) << c.beside;
    EXPECT_EQ(windows.Count(), 3);
    EXPECT_FALSE(windows.Has(0));
    EXPECT_EQ(windows.Load(0), nullptr);
    ASSERT_TRUE(windows.Save(2, Pattern(bytes, 2).data()));
    ASSERT_TRUE(windows.Save(0, Pattern(bytes, 9).data()));
    ASSERT_TRUE(windows.Save(0, Pattern(bytes, 0).data()));
    EXPECT_FALSE(windows.Has(1));
    EXPECT_FALSE(windows.Save(3, Pattern(bytes, 3).data()));
    for (int32_t g : {0, 2}) {
      const WavePtr w = windows.Load(g);
      ASSERT_NE(w, nullptr) << g;
      EXPECT_EQ(w->header.dataBytes, bytes);
      EXPECT_EQ(w->header.riffSize, bytes + 38);
      EXPECT_EQ(w->header.format.nChannels, 2);
      EXPECT_EQ(w->header.format.nSamplesPerSec, 44100u);
      const auto expected = Pattern(bytes, g);
      EXPECT_EQ(0, std::memcmp(WavData(w.get()), expected.data(), bytes)) << g;
    }
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  }
}

// The windows' file has no name: the folder of the processed file never
// shows it, during the pass or after, also when the program ends mid-pass.
TEST_F(JunctionWindowsTest, TheWindowsFileLeavesNothingInTheFolder) {
  const WavImageHeader header = HeaderOf(FormatOf<int16_t>(1, 8000), 100000);
  {
    JunctionWindows windows((dir_ / "take.wav").string(), 2, 4096, header);
    ASSERT_TRUE(windows.InFile());
    ASSERT_TRUE(windows.Save(1, Pattern(4096, 1).data()));
    EXPECT_EQ(EntriesIn(dir_), 0u);
  }
  EXPECT_EQ(EntriesIn(dir_), 0u);
}

// A whole pass with junctions leaves the folder as it found it, and its
// junction frames still come from the processed windows.
TEST_F(JunctionWindowsTest, APassWithJunctionsLeavesOnlyItsFile) {
  const int64_t frames = 3 * 500000 + 5;
  const auto data = MakeSamples<int16_t>(frames, 1, [](int64_t f, int) { return 0.8 * std::sin(f * 0.001); });
  const auto path = WriteWav(dir_ / "a.wav", FormatOf<int16_t>(1, 44100), data);
  {
    OpenFile file(path);
    ASSERT_EQ(ProcessFileByChunks<int16_t>(
                  file.f, path.string(),
                  {.statusText = "Halving", .callbacks = {.perChannel = &HalveChannel}, .overlap = 2048}),
              0);
  }
  EXPECT_EQ(EntriesIn(dir_), 1u);
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), 46 + data.size());
  // Around the first boundary (frame 500000) the window's halved frames and
  // the chunk's halved frames agree, so every frame is halved.
  for (int64_t i = 500000 - 3 * 2048; i < 500000 + 3 * 2048; ++i) {
    ASSERT_EQ(LoadSample<int16_t>(out.data() + 46, static_cast<size_t>(i)),
              Halved(LoadSample<int16_t>(data.data(), static_cast<size_t>(i))))
        << i;
  }
}

}  // namespace
