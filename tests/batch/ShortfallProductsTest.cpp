// Whether a coded source decoded to less audio than its bytes count is a
// comparison of two products, a count times a rate each. A count read from
// a file's bytes times the rate a decoder gave may pass 64 bits: taken
// there, it would wrap round to a small number, and a decode far too short
// would pass for whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/SourceDeletionMeasures.h"
#include "codec/DecodeSource.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// A FLAC file of nothing but its STREAMINFO block: 44.1 kHz, stereo, 16
// bits, and the most samples its 36-bit count can say.
std::vector<uint8_t> FlacCountingMost() {
  std::vector<uint8_t> b = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t fields = (uint64_t{44100} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36) | 0xFFFFFFFFFull;
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(fields >> shift));
  b.resize(b.size() + 16, 0);
  return b;
}

TEST(ShortfallProducts, ACountTimesADecodersRateBeyond64BitsIsComparedWhole) {
  const std::filesystem::path file = velmarod::test::MakeTempDir("shortfall") / "most.flac";
  velmarod::test::WriteBytes(file, FlacCountingMost());
  const uint64_t counted = 0xFFFFFFFFFull;  // 2^36 - 1 samples at 44.1 kHz
  DecodedSource decoded;
  decoded.coded = true;
  decoded.rate = 0x7FFFFFFF;
  // Just more frames (at 44.1 kHz) than counted x rate leaves when it wraps
  // at 64 bits: about an eighth of what the file counts.
  const uint64_t wrapped = counted * decoded.rate;
  decoded.frames = wrapped / 44100 + 1;
  const SourceShortfall s = MeasureSourceShortfall(file.string(), 0, decoded);
  EXPECT_TRUE(s.decodedShort);
  // frames x 44100 over counted x rate, in long double: 0.12499999...
  const long double share = static_cast<long double>(decoded.frames) * 44100 /
                            (static_cast<long double>(counted) * decoded.rate);
  ASSERT_GT(share, 0.1249L);
  ASSERT_LT(share, 0.125L);
  EXPECT_EQ(s.decodedShare, "12.4%");
  EXPECT_TRUE(s.damaged);
}

}  // namespace
