// Measures and places of the graph picture with a font of fixed size,
// against figures worked out by hand: h = 16 and an average character width
// of 6 for the box font, every character 7 wide, a title font 30 high.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphDump.h"
#include "codec/graph/GraphHelpers.h"
#include "codec/graph/GraphPicture.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

constexpr int32_t kH = 16, kAve = 6, kChar = 7, kTitleH = 30;

class FixedFont : public FontFace {
 public:
  FixedFont(int32_t h, int32_t ave, int32_t ch) : h_(h), ave_(ave), ch_(ch) {}
  TextMetrics Metrics() const override { return TextMetrics{h_, ave_}; }
  void Extent(const std::string& text, int32_t& width, int32_t& height) const override {
    width = ch_ * static_cast<int32_t>(text.size());
    height = h_;
  }
  // Draws nothing, so a picture holds only outlines, lines and the band.
  void Draw(Canvas&, int32_t, int32_t, const std::string&, COLORREF) const override {}

 private:
  int32_t h_, ave_, ch_;
};

int32_t Width(const std::string& s) { return kChar * static_cast<int32_t>(s.size()); }

class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    UseFonts(true);
    ASSERT_EQ(CoCreateGraph(graph_), S_OK);
  }
  void TearDown() override { SetFontFactory({}); }
  static void UseFonts(bool withTitleFont) {
    SetFontFactory([withTitleFont](const std::string& face, int tenths) -> std::unique_ptr<FontFace> {
      if (face != "Arial") return nullptr;
      if (tenths == 80) return std::make_unique<FixedFont>(kH, kAve, kChar);
      if (tenths == 160 && withTitleFont) return std::make_unique<FixedFont>(kTitleH, 12, 12);
      return nullptr;
    });
  }
  FilterRef Add(const CLSID& clsid, const std::string& name) {
    FilterRef f;
    EXPECT_EQ(CoCreateFilter(clsid, f), S_OK);
    EXPECT_EQ(graph_->AddFilter(f, name), S_OK);
    return f;
  }
  void Connect(const FilterRef& from, unsigned outPin, const FilterRef& to) {
    ASSERT_EQ(graph_->ConnectDirect(GetOutputPin(from, outPin), GetInputPin(to, 0)), S_OK);
  }
  // Widest of the three texts of a box.
  static int32_t WidestText(const std::string& name, const CLSID& clsid) {
    return std::max({Width(name), Width(ClsidToString(clsid)), Width(GetClsidServerFile(clsid))});
  }
  static void ExpectRect(const RECT& r, int32_t l, int32_t t, int32_t rr, int32_t b, const char* what) {
    EXPECT_EQ(r.left, l) << what;
    EXPECT_EQ(r.top, t) << what;
    EXPECT_EQ(r.right, rr) << what;
    EXPECT_EQ(r.bottom, b) << what;
  }
  GraphRef graph_;
};

TEST_F(Layout, AFilterWithoutPinsIsSevenLinesHigh) {
  auto pinless = std::make_shared<Filter>(CLSID{}, FilterKind::Transform,
                                          std::vector<std::string>{"no-such-element-here"}, "Pinless");
  CDSFilterData d(pinless);
  ASSERT_TRUE(d.m_inPins.empty());
  ASSERT_TRUE(d.m_outPins.empty());
  Canvas c;
  d.MeasureLayout(c);
  const int32_t widest = WidestText("Pinless", CLSID{});
  const int32_t right = 8 * kAve + widest;
  EXPECT_EQ(d.m_textHeight, 16);
  ExpectRect(d.m_rcBox, 0, 0, right, 112, "box");
  const int32_t mx = right / 2;  // between the empty pin-name columns: 0 and the right edge
  ExpectRect(d.m_rcName, mx - Width("Pinless") / 2, 16, mx - Width("Pinless") / 2 + Width("Pinless"), 32, "name");
  const int32_t wc = Width(ClsidToString(CLSID{}));
  ExpectRect(d.m_rcClsid, mx - wc / 2, 48, mx - wc / 2 + wc, 64, "clsid");
  const int32_t wf = Width(GetClsidServerFile(CLSID{}));
  ExpectRect(d.m_rcFile, mx - wf / 2, 80, mx - wf / 2 + wf, 96, "file");
}

TEST_F(Layout, OneInputAndOneOutputSitOnTheMiddleLine) {
  FilterRef w = Add(CLSID_WavDest, "Velmarod WavDest");
  CDSFilterData d(w);
  Canvas c;
  d.MeasureLayout(c);
  // Pin names "In" (14) and "Out" (21).
  const int32_t right = Width("In") + 8 * kAve + WidestText("Velmarod WavDest", CLSID_WavDest) + Width("Out");
  ExpectRect(d.m_rcBox, 0, 0, right, 112, "box");
  EXPECT_EQ(d.m_maxInNameWidth, 14);
  EXPECT_EQ(d.m_maxOutNameWidth, 21);
  ASSERT_EQ(d.m_inPinRects.size(), 1u);
  ASSERT_EQ(d.m_outPinRects.size(), 1u);
  // S = 48 each; squares from 48 to 64, centred on the middle line 56.
  ExpectRect(d.m_inPinRects[0], -16, 48, 0, 64, "input square");
  ExpectRect(d.m_outPinRects[0], right, 48, right + 16, 64, "output square");
  ExpectRect(d.m_inNameRects[0], 6, 48, 20, 64, "input name");
  ExpectRect(d.m_outNameRects[0], right - 21 - 6, 48, right - 6, 64, "output name");
  // Texts centred between the name columns (20 and right - 27).
  const int32_t mx = (20 + right - 27) / 2;
  const int32_t wn = Width("Velmarod WavDest");
  ExpectRect(d.m_rcName, mx - wn / 2, 16, mx - wn / 2 + wn, 32, "name");
  EXPECT_EQ(d.m_rcClsid.top, 48);
  EXPECT_EQ(d.m_rcFile.top, 80);

  d.MoveTo(100, 200);
  ExpectRect(d.m_rcBox, 100, 200, 100 + right, 312, "moved box");
  ExpectRect(d.m_inPinRects[0], 84, 248, 100, 264, "moved input square");
  ExpectRect(d.m_outNameRects[0], 100 + right - 27, 248, 100 + right - 6, 264, "moved output name");
  EXPECT_EQ(d.m_rcName.top, 216);
}

TEST_F(Layout, ThreeOutputsFillTheBoxHeight) {
  FilterRef tee = Add(CLSID_InfTee, "Infinite Pin Tee");
  FilterRef a = Add(CLSID_NullRenderer, "A");
  FilterRef b = Add(CLSID_NullRenderer, "B");
  Connect(tee, 0, a);
  Connect(tee, 1, b);  // the tee now offers a third output
  CDSFilterData d(tee);
  ASSERT_EQ(d.m_outPins.size(), 3u);
  Canvas c;
  d.MeasureLayout(c);
  // S_out = 16 + 3 * 32 = 112: the squares start one h below the top.
  EXPECT_EQ(d.m_rcBox.bottom, 112);
  const int32_t right = Width("Input") + 8 * kAve + WidestText("Infinite Pin Tee", CLSID_InfTee) + Width("Output1");
  EXPECT_EQ(d.m_rcBox.right, right);
  const int32_t tops[] = {16, 48, 80};
  for (int i = 0; i < 3; ++i) {
    ExpectRect(d.m_outPinRects[static_cast<size_t>(i)], right, tops[i], right + 16, tops[i] + 16, "output square");
    EXPECT_EQ(d.m_outNameRects[static_cast<size_t>(i)].top, tops[i]);
  }
  ExpectRect(d.m_inPinRects[0], -16, 48, 0, 64, "input square");
}

// A tee feeding two renderers, and one filter connected to nothing.
struct Fan {
  FilterRef tee, a, b, lone;
};

TEST_F(Layout, BranchesGoRightAndDownAndLonersBelowEverything) {
  Fan g{Add(CLSID_InfTee, "Infinite Pin Tee"), Add(CLSID_NullRenderer, "A"), Add(CLSID_WavDest, "B"),
        Add(CLSID_NullRenderer, "Lone")};
  Connect(g.tee, 0, g.a);
  Connect(g.tee, 1, g.b);
  std::vector<CDSFilterData> f(4);
  f[0].SetFilter(g.tee);
  f[1].SetFilter(g.a);
  f[2].SetFilter(g.b);
  f[3].SetFilter(g.lone);
  CDSPinConnections links;
  links.Collect(f);
  ASSERT_EQ(links.m_connections.size(), 2u);
  int inFilter = 0, inPin = 0;
  EXPECT_TRUE(links.FindDownstream(0, 1, &inFilter, &inPin));
  EXPECT_EQ(inFilter, 2);
  EXPECT_EQ(inPin, 0);
  EXPECT_FALSE(links.FindDownstream(0, 2, &inFilter, &inPin));
  EXPECT_EQ(inFilter, -1);
  EXPECT_EQ(inPin, -1);

  Canvas c;
  for (auto& d : f) d.MeasureLayout(c);
  const int32_t teeWidth = f[0].m_rcBox.right;
  LayoutGraph(c, f, links);
  // Root at (2h, 0); A at the tee's right edge + 6h on the tee's top; B as far
  // right and A's bottom (112) + 2h lower; the loner first as a second root at
  // the largest bottom (B: 144 + 112) + 2h = 288, then again below everything,
  // itself included: 288 + 112 + 32 = 432. Then all down by 2h + 2 * 30.
  const int32_t down = 32 + 60;
  const int32_t teeRight = 32 + teeWidth;
  EXPECT_EQ(f[0].m_rcBox.left, 32);
  EXPECT_EQ(f[0].m_rcBox.top, down);
  EXPECT_EQ(f[1].m_rcBox.left, teeRight + 96);
  EXPECT_EQ(f[1].m_rcBox.top, down);
  EXPECT_EQ(f[2].m_rcBox.left, teeRight + 96);
  EXPECT_EQ(f[2].m_rcBox.top, 144 + down);
  EXPECT_EQ(f[3].m_rcBox.left, 32);
  EXPECT_EQ(f[3].m_rcBox.top, 432 + down);

  // Without a title font there is no title room.
  UseFonts(false);
  for (auto& d : f) d.MeasureLayout(c);
  LayoutGraph(c, f, links);
  EXPECT_EQ(f[0].m_rcBox.top, 32);
  EXPECT_EQ(f[2].m_rcBox.top, 144 + 32);
}

TEST_F(Layout, OnlyAHundredLevelsArePlacedDownstream) {
  std::vector<FilterRef> chain;
  for (int i = 0; i < 150; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "T%03d", i);
    chain.push_back(Add(CLSID_InfTee, name));
    if (i > 0) Connect(chain[static_cast<size_t>(i) - 1], 0, chain.back());
  }
  std::vector<CDSFilterData> f(chain.size());
  for (size_t i = 0; i < chain.size(); ++i) f[i].SetFilter(chain[i]);
  CDSPinConnections links;
  links.Collect(f);
  Canvas c;
  for (auto& d : f) d.MeasureLayout(c);
  const int32_t width = f[0].m_rcBox.right;  // every box alike
  for (int pass = 0; pass < 2; ++pass) {  // the depth count is back at 0 after a layout
    for (auto& d : f) d.MeasureLayout(c);
    LayoutGraph(c, f, links);
    // The boxes left at the origin push everything right by 4h - (0 - 2h) = 96.
    for (size_t i = 0; i < f.size(); ++i) {
      const int32_t expected = i <= 100 ? 32 + static_cast<int32_t>(i) * (width + 96) + 96 : 96;
      ASSERT_EQ(f[i].m_rcBox.left, expected) << "level " << i << " pass " << pass;
      ASSERT_EQ(f[i].m_rcBox.top, 92) << i;
    }
  }
}

// Pixels of a 24-bit bottom-up BMP as 0x00BBGGRR values.
struct Bmp {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  COLORREF At(int32_t x, int32_t y) const {
    const size_t row = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    const size_t off = 54 + static_cast<size_t>(height - 1 - y) * row + static_cast<size_t>(x) * 3;
    return static_cast<COLORREF>(bytes[off + 2]) | (static_cast<COLORREF>(bytes[off + 1]) << 8) |
           (static_cast<COLORREF>(bytes[off]) << 16);
  }
};

Bmp ReadBmp(const std::string& path) {
  Bmp b;
  std::ifstream in(path, std::ios::binary);
  b.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (b.bytes.size() < 54) return b;
  auto le32 = [&](size_t p) {
    return static_cast<int32_t>(b.bytes[p] | (b.bytes[p + 1] << 8) | (b.bytes[p + 2] << 16) |
                                (static_cast<uint32_t>(b.bytes[p + 3]) << 24));
  };
  b.width = le32(18);
  b.height = le32(22);
  return b;
}

TEST_F(Layout, ThePictureHasTheLaidOutSizeBandBoxesAndRedLines) {
  Fan g{Add(CLSID_InfTee, "Infinite Pin Tee"), Add(CLSID_NullRenderer, "A"), Add(CLSID_WavDest, "B"),
        Add(CLSID_NullRenderer, "Lone")};
  Connect(g.tee, 0, g.a);
  Connect(g.tee, 1, g.b);
  // The same placement as worked out above, from the widths alone.
  const int32_t teeWidth = Width("Input") + 48 + WidestText("Infinite Pin Tee", CLSID_InfTee) + Width("Output1");
  const int32_t aWidth = Width("In") + 48 + WidestText("A", CLSID_NullRenderer);
  const int32_t bWidth = Width("In") + 48 + WidestText("B", CLSID_WavDest) + Width("Out");
  const int32_t loneWidth = Width("In") + 48 + WidestText("Lone", CLSID_NullRenderer);
  const int32_t teeRight = 32 + teeWidth;
  const int32_t aLeft = teeRight + 96;
  // Width: the largest right edge + 2h, plus 2h; height: the largest bottom + 2h.
  const int32_t rights[] = {teeRight, aLeft + aWidth, aLeft + bWidth, 32 + loneWidth};
  const int32_t expectedWidth = *std::max_element(std::begin(rights), std::end(rights)) + 32 + 32;
  const int32_t expectedHeight = 432 + 92 + 112 + 32;

  const auto dir = velmarod::test::MakeTempDir("layoutpic");
  std::string text;
  ASSERT_EQ(DumpGraph(graph_, "LAYOUT", 1, 1, dir.string() + "/", (dir / "fan.bmp").string(), text), S_OK) << text;
  const Bmp bmp = ReadBmp((dir / "fan.bmp").string());
  ASSERT_EQ(bmp.width, expectedWidth);
  ASSERT_EQ(bmp.height, expectedHeight);

  // Title band: 2 * 30 rows of pale cyan.
  EXPECT_EQ(bmp.At(0, 0), 0xFFFFC8u);
  EXPECT_EQ(bmp.At(expectedWidth - 1, 59), 0xFFFFC8u);
  EXPECT_EQ(bmp.At(0, 60), 0xFFFFFFu);
  // Box outlines of the tee: both corners, right and bottom included.
  EXPECT_EQ(bmp.At(32, 92), 0u);
  EXPECT_EQ(bmp.At(teeRight, 92 + 112), 0u);
  EXPECT_EQ(bmp.At(33, 93), 0xFFFFFFu);
  // Red lines: tee output 0 (middle 92 + 24) to A's input (middle 92 + 56),
  // tee output 1 (92 + 56) to B's input (236 + 56).
  EXPECT_EQ(bmp.At(teeRight + 16, 116), 0x0000FFu);
  EXPECT_EQ(bmp.At(aLeft - 16, 148), 0x0000FFu);
  EXPECT_EQ(bmp.At(teeRight + 16, 148), 0x0000FFu);
  EXPECT_EQ(bmp.At(aLeft - 16, 292), 0x0000FFu);
  int red = 0;
  for (int32_t y = 0; y < bmp.height; ++y)
    for (int32_t x = 0; x < bmp.width; ++x) red += bmp.At(x, y) == 0x0000FFu;
  // 64 across and 32 down: 65 pixels; 64 across and 144 down: 145 pixels.
  EXPECT_EQ(red, 65 + 145);
}

}  // namespace

namespace {

// Assigning a record gives the other's filter with its pins read again and
// the measures of a new record, as copying does.
TEST_F(Layout, AnAssignedRecordTakesTheOthersFilterAndStartsUnmeasured) {
  const FilterRef tee = Add(CLSID_InfTee, "Infinite Pin Tee");
  const FilterRef renderer = Add(CLSID_NullRenderer, "Null Renderer");
  CDSFilterData measured(renderer);
  Canvas canvas;
  ASSERT_TRUE(CreateWhiteCanvas(canvas, 50, 50, 24));
  measured.MeasureLayout(canvas);
  ASSERT_NE(measured.m_rcBox.bottom, 0);

  const CDSFilterData source(tee);
  measured = source;
  EXPECT_EQ(measured.m_filter, tee);
  EXPECT_EQ(measured.GetNameText(), "Infinite Pin Tee");
  ASSERT_EQ(measured.m_inPins.size(), 1u);
  ASSERT_EQ(measured.m_outPins.size(), 1u);
  EXPECT_EQ(measured.m_inPins[0], GetInputPin(tee, 0));
  EXPECT_EQ(measured.m_outPins[0], GetOutputPin(tee, 0));
  ExpectRect(measured.m_rcBox, 0, 0, 0, 0, "box");
  EXPECT_EQ(measured.m_textHeight, 0);
  EXPECT_TRUE(measured.m_inPinRects.empty());

  measured = measured;  // itself: unchanged
  EXPECT_EQ(measured.m_filter, tee);
  EXPECT_EQ(measured.m_inPins.size(), 1u);
}

}  // namespace
