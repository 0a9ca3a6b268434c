// The GIF writer against a decoder written here from the format: header,
// colour table, image block and variable-length LZW codes with clear codes.
// A picture of at most 256 colours comes back pixel for pixel; one of more
// colours comes back on the 6x6x6 colour cube.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/graph/GraphPicture.h"
#include "codec/graph/ImageFiles.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// Checks WriteGifFile by writing Canvas pictures to a temporary folder and parsing them back with
// ReadGif, which walks the GIF89a blocks and passes each image's joined sub-block data to
// DecodeLzw. DecodeLzw reads variable-width codes through BitReader and rebuilds the string table.
// It records in the shared Gif the widest code seen and each clear code after the first, so tests
// can tell that the encoder reached 12-bit codes and reset its table. A structural problem ends
// parsing with a text in Gif::error; ExpectExact then compares pixels, and the colour-cube test
// compares against each channel snapped to the nearest multiple of 51.
struct Gif {
  std::string error;  // empty when the file is well formed
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;  // rows top-down, 0x00BBGGRR
  int clearCodes = 0;            // clear codes met inside the data
  // Widest code, in bits, read from any image's data; 12 is the format's cap.
  int maxCodeSize = 0;
};

class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& data) : data_(data) {}
  // Fills value from bit 0 up, reading each byte least significant bit first as GIF packs its
  // codes; returns false when the data runs out mid-code, leaving value partly filled.
  bool Read(int bits, int& value) {
    value = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      if (pos_ / 8 >= data_.size()) return false;
      value |= ((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
    }
    return true;
  }
  // DecodeLzw uses this to reject a whole spare byte after the end code while allowing the unused
  // bits of the last byte.
  size_t BitsLeft() const { return data_.size() * 8 - pos_; }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

// Decodes the LZW data of one image into colour indices.
std::string DecodeLzw(const std::vector<uint8_t>& data, int minCodeSize, std::vector<uint8_t>& out, Gif& gif) {
  // Codes below clear are single colours; clear and end take the next two values, so the first
  // added string gets end + 1, e.g. 258 for a minimum code size of 8.
  const int clear = 1 << minCodeSize, end = clear + 1;
  std::vector<std::vector<uint8_t>> table;
  auto reset = [&] {
    // The slots for clear and end stay empty vectors, which the lookup below treats as not
    // decodable.
    table.assign(static_cast<size_t>(end) + 1, {});
    for (int i = 0; i < clear; ++i) table[static_cast<size_t>(i)] = {static_cast<uint8_t>(i)};
  };
  reset();
  // Codes start one bit wider than the minimum so that clear and end fit.
  int codeSize = minCodeSize + 1;
  int prev = -1;
  BitReader bits(data);
  bool first = true;
  while (true) {
    int code;
    if (!bits.Read(codeSize, code)) return "data ends without the end code";
    gif.maxCodeSize = std::max(gif.maxCodeSize, codeSize);
    if (code == clear) {
      // The leading clear code is required and not counted; only later ones show a table reset.
      if (!first) ++gif.clearCodes;
      first = false;
      reset();
      codeSize = minCodeSize + 1;
      prev = -1;
      continue;
    }
    if (first) return "data does not start with a clear code";
    if (code == end) break;
    std::vector<uint8_t> entry;
    const int next = static_cast<int>(table.size());
    // Right after a clear there is no previous string, so this code adds no table entry.
    if (prev < 0) {
      if (code >= clear) return "first code after a clear is not a colour";
      entry = table[static_cast<size_t>(code)];
    } else {
      if (code < next && !table[static_cast<size_t>(code)].empty()) {
        entry = table[static_cast<size_t>(code)];
      } else if (code == next) {
        entry = table[static_cast<size_t>(prev)];
        entry.push_back(entry[0]);
      } else {
        return "code " + std::to_string(code) + " beyond the table (" + std::to_string(next) + ")";
      }
      // At 4096 entries the table is full and stays frozen until the next clear code.
      if (next < 4096) {
        std::vector<uint8_t> added = table[static_cast<size_t>(prev)];
        added.push_back(entry[0]);
        table.push_back(added);
      }
    }
    out.insert(out.end(), entry.begin(), entry.end());
    prev = code;
    // The width grows once the table size reaches 2^codeSize, e.g. from 9 to 10 bits when the
    // 512th entry is added, and stops at 12.
    if (static_cast<int>(table.size()) == (1 << codeSize) && codeSize < 12) ++codeSize;
  }
  if (bits.BitsLeft() >= 8) return "bytes after the end code";
  return "";
}

Gif ReadGif(const std::string& path) {
  Gif gif;
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a missing file gives an empty vector and the header error.
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= b.size(); };
  // Little-endian 16-bit value; callers check the bounds with need first.
  auto u16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
  // 13 bytes: the six-byte signature, width, height, packed flags, background index and aspect
  // ratio.
  if (!need(13) || std::string(b.begin(), b.begin() + 6) != "GIF89a") {
    gif.error = "no GIF89a header";
    return gif;
  }
  gif.width = u16(6);
  gif.height = u16(8);
  const uint8_t packed = b[10];
  p = 13;
  std::vector<COLORREF> palette;
  if (packed & 0x80) {
    // The low three bits k give 2^(k+1) table entries, e.g. 7 gives 256.
    const size_t n = size_t{1} << ((packed & 7) + 1);
    if (!need(n * 3)) {
      gif.error = "short colour table";
      return gif;
    }
    for (size_t i = 0; i < n; ++i)
      palette.push_back(static_cast<COLORREF>(b[p + i * 3]) | (static_cast<COLORREF>(b[p + i * 3 + 1]) << 8) |
                        (static_cast<COLORREF>(b[p + i * 3 + 2]) << 16));
    p += n * 3;
  }
  // Walks length-prefixed sub-blocks up to the zero-length terminator, appending their bytes when
  // into is given; false if the file ends first.
  auto subBlocks = [&](std::vector<uint8_t>* into) {
    while (true) {
      if (!need(1)) return false;
      const size_t n = b[p++];
      if (n == 0) return true;
      if (!need(n)) return false;
      if (into) into->insert(into->end(), b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
      p += n;
    }
  };
  bool haveImage = false;
  while (true) {
    if (!need(1)) {
      gif.error = "no trailer";
      return gif;
    }
    const uint8_t kind = b[p++];
    if (kind == 0x3B) break;
    if (kind == 0x21) {
      if (!need(1)) break;
      // Skips the extension label; the extension's sub-blocks are read and discarded.
      ++p;
      if (!subBlocks(nullptr)) {
        gif.error = "broken extension";
        return gif;
      }
      continue;
    }
    if (kind != 0x2C || !need(10)) {
      gif.error = "unexpected block";
      return gif;
    }
    const int left = u16(p), top = u16(p + 2), w = u16(p + 4), h = u16(p + 6);
    const uint8_t ipacked = b[p + 8];
    p += 9;
    // Only a full-frame image with no local colour table (bit 7) and no interlacing (bit 6) is
    // accepted, since pixels are mapped through the global table in row order.
    if (left != 0 || top != 0 || w != gif.width || h != gif.height || (ipacked & 0xC0) != 0) {
      gif.error = "image block is not the whole plain picture";
      return gif;
    }
    const int minCodeSize = b[p++];
    std::vector<uint8_t> data;
    if (!subBlocks(&data)) {
      gif.error = "broken image data";
      return gif;
    }
    std::vector<uint8_t> indices;
    // Pixels from each image block are appended to gif.pixels, while the count check applies per
    // block.
    gif.error = DecodeLzw(data, minCodeSize, indices, gif);
    if (!gif.error.empty()) return gif;
    if (indices.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
      gif.error = "decoded " + std::to_string(indices.size()) + " pixels";
      return gif;
    }
    for (uint8_t i : indices) {
      if (i >= palette.size()) {
        gif.error = "index outside the colour table";
        return gif;
      }
      gif.pixels.push_back(palette[i]);
    }
    haveImage = true;
  }
  if (!haveImage) gif.error = "no image";
  // Checked last, so trailing bytes replace the no-image message.
  if (p != b.size()) gif.error = "bytes after the trailer";
  return gif;
}

uint32_t Next(uint32_t& state) {
  // Linear congruential step; the low 8 bits of the state are dropped as the weakest.
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Writes the canvas and reads it back.
Gif RoundTrip(const Canvas& c, const std::string& name) {
  // One folder for the whole test program, made on the first call.
  static const auto dir = velmarod::test::MakeTempDir("gif");
  const std::string path = (dir / name).string();
  // A failed write is reported, but reading still runs so its error adds detail.
  EXPECT_TRUE(WriteGifFile(c, path)) << name;
  return ReadGif(path);
}

void ExpectExact(const Canvas& c, const Gif& g, const std::string& what) {
  ASSERT_EQ(g.error, "") << what;
  ASSERT_EQ(g.width, c.Width()) << what;
  ASSERT_EQ(g.height, c.Height()) << what;
  size_t differing = 0;
  for (int32_t y = 0; y < c.Height(); ++y)
    for (int32_t x = 0; x < c.Width(); ++x)
      differing += g.pixels[static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + static_cast<size_t>(x)] !=
                   c.GetPixel(x, y);
  EXPECT_EQ(differing, 0u) << what;
}

TEST(GifEncoder, ASmallPictureComesBackPixelForPixel) {
  Canvas c;
  ASSERT_TRUE(CreateWhiteCanvas(c, 7, 5, 24));
  const COLORREF colours[] = {0x0000FF, 0x000000, 0xFFFFC8, 0x123456};
  // About one pixel in five stays white, so the picture holds the four colours plus white.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x)
      if ((x + 2 * y) % 5 != 0) c.SetPixel(x, y, colours[(x * y + x) % 4]);
  ExpectExact(c, RoundTrip(c, "small.gif"), "7x5");
}

TEST(GifEncoder, OnePixel) {
  Canvas c;
  ASSERT_TRUE(CreateWhiteCanvas(c, 1, 1, 24));
  c.SetPixel(0, 0, 0xABCDEF);
  ExpectExact(c, RoundTrip(c, "one.gif"), "1x1");
}

TEST(GifEncoder, TwoHundredAndFiftySixColoursStayExact) {
  Canvas c;
  ASSERT_TRUE(CreateWhiteCanvas(c, 16, 16, 24));
  for (int32_t i = 0; i < 256; ++i) c.SetPixel(i % 16, i / 16, static_cast<COLORREF>(i * 0x010307));
  ExpectExact(c, RoundTrip(c, "256.gif"), "256 colours");
}

TEST(GifEncoder, LongDataGrowsTheCodesToTwelveBitsAndClearsTheTable) {
  struct C {
    const char* name;
    int32_t w, h;
    int colours;  // distinct colours in the noise; 1 for a plain picture
  } cases[] = {
      {"noise256.gif", 300, 211, 256},  // table full many times over
      {"noise2.gif", 257, 193, 2},      // long strings of few symbols
      {"plain.gif", 640, 480, 1},       // longest strings: few, long codes
      {"graph.gif", 1203, 37, 3},       //
  };
  for (const auto& k : cases) {
    Canvas c;
    ASSERT_TRUE(CreateWhiteCanvas(c, k.w, k.h, 24));
    // The same seed for each case; multiplying by 0x010101 gives grey levels, at most k.colours
    // distinct values, e.g. 0 and 0x010101 for two.
    uint32_t state = 99;
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x)
        c.SetPixel(x, y, k.colours == 1 ? 0x0000FFu : static_cast<COLORREF>((Next(state) % k.colours) * 0x00010101u));
    const Gif g = RoundTrip(c, k.name);
    ExpectExact(c, g, k.name);
    // Only the 256-colour and 2-colour noise must reach 12-bit codes and reset the table; the
    // plain and three-colour pictures must only come back exactly.
    if (k.colours == 256 || k.colours == 2) {
      EXPECT_EQ(g.maxCodeSize, 12) << k.name;
      EXPECT_GT(g.clearCodes, 0) << k.name;
    }
  }
}

// The cube level nearest a primary: 0, 51, ..., 255.
uint8_t NearestLevel(uint8_t v) {
  int best = 0;
  // Only a strictly nearer level replaces best, and as the levels are 51 apart, an odd step, no
  // byte value is equally near two levels.
  for (int k = 1; k < 6; ++k)
    if (std::abs(v - 51 * k) < std::abs(v - 51 * best)) best = k;
  return static_cast<uint8_t>(51 * best);
}

TEST(GifEncoder, MoreThan256ColoursComeBackOnTheColourCube) {
  Canvas c;
  ASSERT_TRUE(CreateWhiteCanvas(c, 40, 30, 24));
  // 1200 pseudo-random 24-bit colours for the more-than-256 case.
  uint32_t state = 7;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) c.SetPixel(x, y, static_cast<COLORREF>(Next(state) & 0xFFFFFF));
  const Gif g = RoundTrip(c, "many.gif");
  ASSERT_EQ(g.error, "");
  ASSERT_EQ(g.pixels.size(), 1200u);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const COLORREF o = c.GetPixel(x, y);
      // Each channel is snapped on its own, so the expected colour is the cube entry with the
      // nearest red, green and blue levels.
      const COLORREF expected = static_cast<COLORREF>(NearestLevel(o & 0xFF)) |
                                (static_cast<COLORREF>(NearestLevel((o >> 8) & 0xFF)) << 8) |
                                (static_cast<COLORREF>(NearestLevel((o >> 16) & 0xFF)) << 16);
      ASSERT_EQ(g.pixels[static_cast<size_t>(y) * 40 + static_cast<size_t>(x)], expected) << x << "," << y;
    }
  }
}

TEST(GifEncoder, AnEmptyCanvasIsNotWritten) {
  Canvas c;
  const auto dir = velmarod::test::MakeTempDir("gifempty");
  // A default Canvas has no pixels, and WriteGifFile returns false for it.
  EXPECT_FALSE(WriteGifFile(c, (dir / "none.gif").string()));
}

}  // namespace
