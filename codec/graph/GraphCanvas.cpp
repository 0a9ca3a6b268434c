// The canvas of the graph pictures and its FreeType fonts: no screen needed.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

#include "codec/graph/GraphPicture.h"

namespace velmarod {

// Only 24 bits per pixel are accepted, and at most 200,000,000 pixels; the product is taken in 64
// bits so that it cannot overflow before the test.
bool Canvas::Create(int32_t width, int32_t height, int bitsPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerPixel != 24) return false;
  if (static_cast<int64_t>(width) * height > 200000000) return false;
  width_ = width;
  height_ = height;
  rgb_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  return true;
}

void Canvas::SetPixel(int32_t x, int32_t y, COLORREF c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = &rgb_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
  // Bytes are stored red, green, blue: the low byte of the COLORREF goes first.
  p[0] = static_cast<uint8_t>(c & 0xFF);
  p[1] = static_cast<uint8_t>((c >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>((c >> 16) & 0xFF);
}

COLORREF Canvas::GetPixel(int32_t x, int32_t y) const {
  // Outside the canvas the result is 0xFFFFFFFF, which no stored pixel can give, because its top
  // byte is always zero.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFFu;
  const uint8_t* p = &rgb_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
  return static_cast<COLORREF>(p[0]) | (static_cast<COLORREF>(p[1]) << 8) | (static_cast<COLORREF>(p[2]) << 16);
}

void Canvas::BlendPixel(int32_t x, int32_t y, COLORREF c, uint8_t coverage) {
  // Any nonzero coverage paints the full colour, so pixels are either on or off.
  if (coverage == 0) return;
  SetPixel(x, y, c);
}

void Canvas::FillRect(const RECT& rc, COLORREF c) {
  // Rows run from top up to, but not including, bottom; an empty rectangle paints nothing, and
  // SetPixel clips the parts that lie off the canvas.
  for (int32_t y = rc.top; y < rc.bottom; ++y)
    for (int32_t x = rc.left; x < rc.right; ++x) SetPixel(x, y, c);
}

namespace {

std::mutex gFontLock;
FontFactory gFontFactory;
FT_Library gLibrary = nullptr;

std::string FindFontFile(const std::string& face) {
  if (!FcInit()) return "";
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face.c_str()));
  if (!pattern) return "";
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  if (match) {
    FcChar8* f = nullptr;
    // Empty when fontconfig cannot start, the name does not parse, or the match has no file.
    if (FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f) file = reinterpret_cast<char*>(f);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

// Code points of a UTF-8 text; a malformed byte stands for itself.
std::vector<uint32_t> CodePoints(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the count of continuation bytes that the lead byte's high bits announce, and -1 for a
    // byte that cannot lead.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A lead byte whose continuation bytes would run past the end is kept as a code point of its
    // own value; for n == 0 the test never holds.
    if (n < 0 || i + static_cast<size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) {
      out.push_back(c);
      ++i;
      continue;
    }
    // For example 0xC3 0xA9: n is 1, the lead keeps 0xC3 & 0x1F = 0x03, and (0x03 << 6) | 0x29
    // gives 0xE9.
    uint32_t cp = n == 0 ? c : (c & (0x3F >> n));
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(n) + 1;
  }
  return out;
}

// Monochrome rendering, so that a picture keeps few colours (GIF needs a palette).
class FreeTypeFont : public FontFace {
 public:
  FreeTypeFont(FT_Face face) : face_(face) {
    // FreeType sizes are 26.6 fixed point, so >> 6 gives pixels; descender is negative, so the
    // difference is the full line height.
    metrics_.tmHeight = static_cast<int32_t>((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
    ascent_ = static_cast<int32_t>(face_->size->metrics.ascender >> 6);
    int32_t w = 0, h = 0;
    Extent("x", w, h);
    metrics_.tmAveCharWidth = w;
  }
  ~FreeTypeFont() override {
    std::lock_guard<std::mutex> g(gFontLock);
    FT_Done_Face(face_);
  }
  TextMetrics Metrics() const override { return metrics_; }
  // The width sums the advances of the glyphs that load, and a code point without a glyph adds
  // nothing; the height is the line height whatever the text.
  void Extent(const std::string& text, int32_t& width, int32_t& height) const override {
    std::lock_guard<std::mutex> g(gFontLock);
    width = 0;
    for (uint32_t cp : CodePoints(text)) {
      if (FT_Load_Char(face_, cp, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0)
        width += static_cast<int32_t>(face_->glyph->advance.x >> 6);
    }
    height = metrics_.tmHeight;
  }
  void Draw(Canvas& canvas, int32_t x, int32_t y, const std::string& text, COLORREF colour) const override {
    std::lock_guard<std::mutex> g(gFontLock);
    int32_t pen = x;
    for (uint32_t cp : CodePoints(text)) {
      if (FT_Load_Char(face_, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
      const FT_GlyphSlot gs = face_->glyph;
      const FT_Bitmap& bm = gs->bitmap;
      for (unsigned row = 0; row < bm.rows; ++row) {
        for (unsigned col = 0; col < bm.width; ++col) {
          const unsigned char* line = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
          const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[col >> 3] >> (7 - (col & 7))) & 1) != 0
                                                             : line[col] >= 128;
          // y is the top of the text line: the baseline lies ascent_ below it, and bitmap_top
          // counts up from the baseline to the glyph's first row.
          if (on)
            canvas.SetPixel(pen + gs->bitmap_left + static_cast<int32_t>(col),
                            y + ascent_ - gs->bitmap_top + static_cast<int32_t>(row), colour);
        }
      }
      pen += static_cast<int32_t>(gs->advance.x >> 6);
    }
  }

 private:
  FT_Face face_;
  TextMetrics metrics_;
  int32_t ascent_ = 0;
};

std::unique_ptr<FontFace> DefaultFont(const std::string& face, int tenths) {
  // Looked up once, for the face of the first call; every later call uses that file whatever face
  // it names, and an empty result stays empty.
  static const std::string file = FindFontFile(face);
  if (file.empty()) return nullptr;
  FT_Face ft = nullptr;
  {
    std::lock_guard<std::mutex> g(gFontLock);
    if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) {
      gLibrary = nullptr;
      return nullptr;
    }
    // For 160 tenths, the size set below is 160 * 64 / 10 = 1024, which is 16 points in 26.6 fixed
    // point.
    if (FT_New_Face(gLibrary, file.c_str(), 0, &ft) != 0) return nullptr;
    // Points at the 96 dots per inch of a screen.
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(tenths) * 64 / 10, 96, 96) != 0) {
      FT_Done_Face(ft);
      return nullptr;
    }
  }
  // Built after the lock is released, because the constructor calls Extent, which takes the same
  // non-recursive mutex.
  return std::make_unique<FreeTypeFont>(ft);
}

}  // namespace

void SetFontFactory(FontFactory factory) {
  std::lock_guard<std::mutex> g(gFontLock);
  gFontFactory = std::move(factory);
}

std::unique_ptr<FontFace> CreatePointFont(int tenths, const std::string& face) {
  // The factory is copied under the lock and called outside it, so it may take the lock itself; an
  // empty factory falls back to FreeType.
  FontFactory factory;
  {
    std::lock_guard<std::mutex> g(gFontLock);
    factory = gFontFactory;
  }
  if (factory) return factory(face, tenths);
  return DefaultFont(face, tenths);
}

}  // namespace velmarod
