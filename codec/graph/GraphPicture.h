#pragma once
// The graph picture: one box per filter with its name, class identifier and
// module file, input pins as squares on the left edge and output pins on the
// right, a red line from every connected output pin to the input it feeds;
// boxes placed left to right along the data flow. Drawn on our own 24-bit
// canvas with FreeType text, so no screen is needed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/graph/FilterGraph.h"

namespace velmarod {

struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
using COLORREF = uint32_t;  // 0x00BBGGRR

struct TextMetrics {
  int32_t tmHeight = 0;
  int32_t tmAveCharWidth = 0;
};

// Text measuring and drawing of one font size, provided by the canvas's font
// backend (FreeType by default; tests may install their own).
class FontFace {
 public:
  virtual ~FontFace() = default;
  virtual TextMetrics Metrics() const = 0;
  virtual void Extent(const std::string& text, int32_t& width, int32_t& height) const = 0;
  virtual void Draw(class Canvas& canvas, int32_t x, int32_t y, const std::string& text,
                    COLORREF colour) const = 0;
};
// Makes the font of a face name and size in tenths of a point; null when no font.
using FontFactory = std::function<std::unique_ptr<FontFace>(const std::string& face, int tenths)>;
void SetFontFactory(FontFactory factory);  // empty restores the default
std::unique_ptr<FontFace> CreatePointFont(int tenths, const std::string& face);

// A 24-bit image, white when created. Text alignment is always centred on x,
// top at y (the only alignment the picture uses).
class Canvas {
 public:
  bool Create(int32_t width, int32_t height, int bitsPerPixel);
  bool IsNull() const { return width_ == 0; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetPixel(int32_t x, int32_t y, COLORREF colour);  // outside: ignored
  COLORREF GetPixel(int32_t x, int32_t y) const;
  void FillRect(const RECT& rc, COLORREF colour);
  // Rows top-down, 3 bytes per pixel in R, G, B order.
  const std::vector<uint8_t>& Rgb() const { return rgb_; }
  void BlendPixel(int32_t x, int32_t y, COLORREF colour, uint8_t coverage);

 private:
  int32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> rgb_;
};

class CDSFilterData {
 public:
  CDSFilterData();
  explicit CDSFilterData(FilterRef filter);
  CDSFilterData(const CDSFilterData& other);
  CDSFilterData& operator=(const CDSFilterData& other);
  ~CDSFilterData();

  void SetFilter(FilterRef filter);
  std::string GetNameText() const;
  std::string GetClsidText() const;
  std::string GetServerFileText() const;
  PinRef InputPinAt(size_t index) const;   // throws std::out_of_range
  PinRef OutputPinAt(size_t index) const;
  std::string GetInputPinName(unsigned index) const;
  std::string GetOutputPinName(unsigned index) const;
  void MeasureLayout(Canvas& canvas);
  void MoveTo(int32_t x, int32_t y);
  void Draw(Canvas& canvas) const;

  PinList m_inPins;
  PinList m_outPins;
  FilterRef m_filter;
  CLSID m_clsid{};
  RECT m_rcBox, m_rcName, m_rcClsid, m_rcFile;
  int32_t m_maxInNameWidth = 0;
  int32_t m_maxOutNameWidth = 0;
  int32_t m_textHeight = 0;
  std::vector<RECT> m_inNameRects, m_outNameRects, m_inPinRects, m_outPinRects;
};

class CDSPinConnections {
 public:
  struct SCONNECTION {
    int nOutFilter = 0;
    int nInFilter = 0;
    int nOutPin = 0;
    int nInPin = 0;
    AM_MEDIA_TYPE mt;
  };
  ~CDSPinConnections();
  void Collect(const std::vector<CDSFilterData>& filters);
  bool FindDownstream(int outFilter, int outPin, int* inFilter, int* inPin) const;
  void Draw(Canvas& canvas, const std::vector<CDSFilterData>& filters) const;
  std::vector<SCONNECTION> m_connections;
};

void LayoutGraph(Canvas& canvas, std::vector<CDSFilterData>& filters, const CDSPinConnections& connections);
void LayoutDownstreamFilters(int filter, int outPin, std::vector<CDSFilterData>& filters,
                             const CDSPinConnections& connections);
void DrawLineOnImage(Canvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, COLORREF colour);
void DrawRectOutline(Canvas& canvas, int32_t l, int32_t t, int32_t r, int32_t b, COLORREF colour);
bool CreateWhiteCanvas(Canvas& canvas, int32_t width, int32_t height, int bits);
void ReleasePinArray(PinList& pins);
std::string StripFolderFromPath(const std::string& path);

}  // namespace velmarod
