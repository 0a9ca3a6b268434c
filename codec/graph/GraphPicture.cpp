/*
 * Builds a picture of a filter graph without a screen. Each CDSFilterData reads its filter's class
 * identifier and pins. MeasureLayout sizes the box, texts and pin squares at the origin, MoveTo
 * shifts them all together, and Draw outlines them and writes the texts.
 * CDSPinConnections::Collect records connections as indices into the filter vector. LayoutGraph
 * places the boxes from those connections, and CDSPinConnections::Draw joins the pin squares with
 * red lines. MeasureLayout must run on every filter before layout or drawing, because both read
 * its rectangles and text height.
 */
#include "codec/graph/GraphPicture.h"

#include <algorithm>
#include <stdexcept>

#include "codec/graph/GraphHelpers.h"

namespace velmarod {

namespace {
constexpr COLORREF kBlack = 0;
constexpr COLORREF kRed = 0x0000FF;

void Offset(RECT& r, int32_t dx, int32_t dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}
int32_t W(const RECT& r) { return r.right - r.left; }
int32_t H(const RECT& r) { return r.bottom - r.top; }
// Keeps the rectangle's size and puts its top-left corner at (left, top).
void MoveRect(RECT& r, int32_t left, int32_t top) { Offset(r, left - r.left, top - r.top); }
}  // namespace

// ---------------------------------------------------------------- CDSFilterData

CDSFilterData::CDSFilterData() = default;

CDSFilterData::CDSFilterData(FilterRef filter) { SetFilter(std::move(filter)); }

CDSFilterData::CDSFilterData(const CDSFilterData& other) { SetFilter(other.m_filter); }

CDSFilterData& CDSFilterData::operator=(const CDSFilterData& other) {
  if (this != &other) {
    // As the copy: the pins are read from the filter again, the measures start over.
    const FilterRef filter = other.m_filter;
    // The copy's rectangles are reset and not carried over, so MeasureLayout and layout must run
    // again on the copy before it is drawn.
    m_rcBox = m_rcName = m_rcClsid = m_rcFile = RECT{};
    m_maxInNameWidth = m_maxOutNameWidth = m_textHeight = 0;
    m_inNameRects.clear();
    m_outNameRects.clear();
    m_inPinRects.clear();
    m_outPinRects.clear();
    SetFilter(filter);
  }
  return *this;
}

CDSFilterData::~CDSFilterData() {
  ReleasePinArray(m_inPins);
  ReleasePinArray(m_outPins);
}

// Rebuilds the pin lists from the filter. With no filter, or with a failed pin count, both lists
// stay empty. The class identifier is zeroed unless GetClassID returns exactly S_OK.
void CDSFilterData::SetFilter(FilterRef filter) {
  m_filter = std::move(filter);
  m_clsid = CLSID{};
  if (m_filter && m_filter->GetClassID(m_clsid) != S_OK) m_clsid = CLSID{};
  ReleasePinArray(m_inPins);
  ReleasePinArray(m_outPins);
  if (!m_filter) return;
  unsigned nIn = 0, nOut = 0;
  if (Failed(CountPins(m_filter, &nIn, &nOut))) return;
  for (unsigned i = 0; i < nIn; ++i) m_inPins.push_back(GetInputPin(m_filter, i));
  for (unsigned i = 0; i < nOut; ++i) m_outPins.push_back(GetOutputPin(m_filter, i));
}

std::string CDSFilterData::GetNameText() const { return GetFilterName(m_filter); }
std::string CDSFilterData::GetClsidText() const { return ClsidToString(m_clsid); }
std::string CDSFilterData::GetServerFileText() const { return GetClsidServerFile(m_clsid); }

PinRef CDSFilterData::InputPinAt(size_t index) const {
  if (index >= m_inPins.size()) throw std::out_of_range("input pin index");
  return m_inPins[index];
}
PinRef CDSFilterData::OutputPinAt(size_t index) const {
  if (index >= m_outPins.size()) throw std::out_of_range("output pin index");
  return m_outPins[index];
}

// Asks the filter again by index instead of using m_inPins. A pin named "Unknown" gets an empty
// label, so its text has no width.
std::string CDSFilterData::GetInputPinName(unsigned index) const {
  const std::string n = GetPinName(GetInputPin(m_filter, index));
  return n == "Unknown" ? std::string() : n;
}
std::string CDSFilterData::GetOutputPinName(unsigned index) const {
  const std::string n = GetPinName(GetOutputPin(m_filter, index));
  return n == "Unknown" ? std::string() : n;
}

// The canvas is unused; fonts come from CreatePointFont. Everything is laid out with the box's
// top-left at (0,0).
void CDSFilterData::MeasureLayout(Canvas&) {
  auto font = CreatePointFont(80, "Arial");
  TextMetrics tm = font ? font->Metrics() : TextMetrics{};
  if (!font) {
    // No font at all: a nominal one, so boxes still have a size.
    tm.tmHeight = 13;
    tm.tmAveCharWidth = 5;
  }
  const int32_t h = tm.tmHeight, a = tm.tmAveCharWidth;
  m_textHeight = h;
  auto extent = [&](const std::string& text) {
    int32_t w = 0, ht = h;
    if (font) font->Extent(text, w, ht);
    else w = a * static_cast<int32_t>(text.size());
    return RECT{0, 0, w, ht};
  };
  m_rcName = extent(GetNameText());
  m_rcClsid = extent(GetClsidText());
  m_rcFile = extent(GetServerFileText());

  m_inNameRects.assign(m_inPins.size(), RECT{});
  m_inPinRects.assign(m_inPins.size(), RECT{});
  m_maxInNameWidth = 0;
  for (size_t i = 0; i < m_inPins.size(); ++i) {
    m_inNameRects[i] = extent(GetInputPinName(static_cast<unsigned>(i)));
    m_inPinRects[i] = RECT{0, 0, h, h};
    m_maxInNameWidth = std::max(m_maxInNameWidth, W(m_inNameRects[i]));
  }
  m_outNameRects.assign(m_outPins.size(), RECT{});
  m_outPinRects.assign(m_outPins.size(), RECT{});
  m_maxOutNameWidth = 0;
  for (size_t i = 0; i < m_outPins.size(); ++i) {
    m_outNameRects[i] = extent(GetOutputPinName(static_cast<unsigned>(i)));
    m_outPinRects[i] = RECT{0, 0, h, h};
    m_maxOutNameWidth = std::max(m_maxOutNameWidth, W(m_outNameRects[i]));
  }

  m_rcBox.left = 0;
  m_rcBox.top = 0;
  // Width is the widest input label, plus 8 average characters of padding, plus the widest of the
  // three centre texts, plus the widest output label.
  m_rcBox.right = m_maxInNameWidth + 8 * a + std::max({W(m_rcName), W(m_rcClsid), W(m_rcFile)}) + m_maxOutNameWidth;
  // Each pin takes a square of height h plus a gap of h, and there is one extra h of margin. For
  // example, with h=13 and 2 pins, sIn = 13 + 2*26 = 65.
  const int32_t sIn = m_inPins.empty() ? 0 : h + static_cast<int32_t>(m_inPins.size()) * (h + h);
  const int32_t sOut = m_outPins.empty() ? 0 : h + static_cast<int32_t>(m_outPins.size()) * (h + h);
  // The height is the taller of the text block (three lines with four gaps of h) and either pin
  // column. With h=13 and one-line texts, that is 52+39 = 91, and 91 beats 65.
  m_rcBox.bottom = std::max({4 * h + H(m_rcName) + H(m_rcClsid) + H(m_rcFile), sIn, sOut});

  // Centres the input column vertically. With the numbers above, y = 45 - 32 + 13 = 26, so the
  // squares' tops are at 26 and 52.
  int32_t y = m_rcBox.bottom / 2 - sIn / 2 + h;
  int32_t rIn = 0;
  for (size_t i = 0; i < m_inPins.size(); ++i) {
    RECT& sq = m_inPinRects[i];
    // The square sits just outside the box, with its right edge on the box's left edge. The label
    // is a pixels inside the box and centred on the square.
    MoveRect(sq, m_rcBox.left - h, m_rcBox.top + y);
    MoveRect(m_inNameRects[i], m_rcBox.left + a, (sq.top + sq.bottom) / 2 - h / 2);
    y += H(sq) + h;
    rIn = std::max(rIn, m_inNameRects[i].right);
  }
  y = (m_rcBox.top + m_rcBox.bottom) / 2 - sOut / 2 + h;
  int32_t lOut = m_rcBox.right;
  for (size_t i = 0; i < m_outPins.size(); ++i) {
    RECT& sq = m_outPinRects[i];
    // Output squares sit just outside the right edge, and their labels are right-aligned a pixels
    // inside it.
    MoveRect(sq, m_rcBox.right, m_rcBox.top + y);
    MoveRect(m_outNameRects[i], m_rcBox.right - W(m_outNameRects[i]) - a, (sq.top + sq.bottom) / 2 - h / 2);
    y += H(sq) + h;
    lOut = std::min(lOut, m_outNameRects[i].left);
  }
  // The centre texts are centred between the inputs' rightmost label edge and the outputs'
  // leftmost one. Without inputs, rIn is 0 (the box's left edge); without outputs, lOut is the
  // box's right edge. The class identifier line is centred on the box's middle, with the name
  // above it and the file below it, each h apart.
  const int32_t mx = (rIn + lOut) / 2, my = (m_rcBox.top + m_rcBox.bottom) / 2;
  MoveRect(m_rcName, mx - W(m_rcName) / 2, my - H(m_rcClsid) / 2 - H(m_rcName) - h);
  MoveRect(m_rcClsid, mx - W(m_rcClsid) / 2, m_rcName.bottom + h);
  MoveRect(m_rcFile, mx - W(m_rcFile) / 2, m_rcClsid.bottom + h);
}

// Translates every rectangle so that the box's top-left corner lands on (x, y). The loops are
// bounded by both vector sizes, so this also works before MeasureLayout has filled the rectangles.
void CDSFilterData::MoveTo(int32_t x, int32_t y) {
  const int32_t dx = x - m_rcBox.left, dy = y - m_rcBox.top;
  Offset(m_rcBox, dx, dy);
  Offset(m_rcName, dx, dy);
  Offset(m_rcClsid, dx, dy);
  Offset(m_rcFile, dx, dy);
  for (size_t i = 0; i < m_inPins.size() && i < m_inPinRects.size(); ++i) {
    Offset(m_inPinRects[i], dx, dy);
    Offset(m_inNameRects[i], dx, dy);
  }
  for (size_t i = 0; i < m_outPins.size() && i < m_outPinRects.size(); ++i) {
    Offset(m_outPinRects[i], dx, dy);
    Offset(m_outNameRects[i], dx, dy);
  }
}

// Outlines are drawn even when no font can be made; only the texts are skipped.
void CDSFilterData::Draw(Canvas& canvas) const {
  DrawRectOutline(canvas, m_rcBox.left, m_rcBox.top, m_rcBox.right, m_rcBox.bottom, kBlack);
  for (const RECT& r : m_inPinRects) DrawRectOutline(canvas, r.left, r.top, r.right, r.bottom, kBlack);
  for (const RECT& r : m_outPinRects) DrawRectOutline(canvas, r.left, r.top, r.right, r.bottom, kBlack);
  auto font = CreatePointFont(80, "Arial");
  if (!font) return;
  auto text = [&](const RECT& r, const std::string& s) {
    int32_t w = 0, h = 0;
    font->Extent(s, w, h);
    // Centred on the rectangle's middle, top at its top.
    font->Draw(canvas, (r.left + r.right) / 2 - w / 2, r.top, s, kBlack);
  };
  text(m_rcName, GetNameText());
  text(m_rcClsid, GetClsidText());
  text(m_rcFile, GetServerFileText());
  for (size_t i = 0; i < m_inNameRects.size(); ++i) text(m_inNameRects[i], GetInputPinName(static_cast<unsigned>(i)));
  for (size_t i = 0; i < m_outNameRects.size(); ++i)
    text(m_outNameRects[i], GetOutputPinName(static_cast<unsigned>(i)));
}

// ---------------------------------------------------------------- connections

CDSPinConnections::~CDSPinConnections() {
  for (auto& c : m_connections) FreeMediaType(c.mt);
}

// Appends to any connections already held. An output pin's peer is matched by reference against
// the input pins of every other filter, so a filter's output feeding its own input is never
// recorded. The media type is left zeroed when its query fails.
void CDSPinConnections::Collect(const std::vector<CDSFilterData>& filters) {
  for (size_t j = 0; j < filters.size(); ++j) {
    for (size_t k = 0; k < filters[j].m_outPins.size(); ++k) {
      const PinRef& out = filters[j].m_outPins[k];
      if (!out) continue;
      PinRef peer;
      if (Failed(out->ConnectedTo(peer))) continue;
      for (size_t l = 0; l < filters.size(); ++l) {
        if (l == j) continue;
        for (size_t m = 0; m < filters[l].m_inPins.size(); ++m) {
          if (!filters[l].m_inPins[m] || filters[l].m_inPins[m] != peer) continue;
          SCONNECTION c;
          c.nOutFilter = static_cast<int>(j);
          c.nInFilter = static_cast<int>(l);
          c.nOutPin = static_cast<int>(k);
          c.nInPin = static_cast<int>(m);
          if (Failed(out->ConnectionMediaType(c.mt))) c.mt = AM_MEDIA_TYPE{};
          m_connections.push_back(std::move(c));
        }
      }
    }
  }
}

// Returns the first recorded connection from that output pin, or false with both indices set to
// -1.
bool CDSPinConnections::FindDownstream(int outFilter, int outPin, int* inFilter, int* inPin) const {
  for (const auto& c : m_connections) {
    if (c.nOutFilter == outFilter && c.nOutPin == outPin) {
      if (inFilter) *inFilter = c.nInFilter;
      if (inPin) *inPin = c.nInPin;
      return true;
    }
  }
  if (inFilter) *inFilter = -1;
  if (inPin) *inPin = -1;
  return false;
}

// The at() calls throw if the recorded indices no longer fit the filters or their measured pin
// rectangles. For example, this happens if MeasureLayout never ran, leaving the rectangle vectors
// empty.
void CDSPinConnections::Draw(Canvas& canvas, const std::vector<CDSFilterData>& filters) const {
  for (const auto& c : m_connections) {
    const RECT& o = filters.at(static_cast<size_t>(c.nOutFilter)).m_outPinRects.at(static_cast<size_t>(c.nOutPin));
    const RECT& i = filters.at(static_cast<size_t>(c.nInFilter)).m_inPinRects.at(static_cast<size_t>(c.nInPin));
    DrawLineOnImage(canvas, o.right, (o.top + o.bottom) / 2, i.left, (i.top + i.bottom) / 2, kRed);
  }
}

// ---------------------------------------------------------------- layout

namespace {
// Nesting depth of LayoutDownstreamFilters. Recursion stops at 100, which bounds the walk even
// when connections form a cycle.
int gLayoutDepth = 0;

bool InputConnected(const CDSPinConnections& c, int j) {
  return std::any_of(c.m_connections.begin(), c.m_connections.end(),
                     [&](const CDSPinConnections::SCONNECTION& s) { return s.nInFilter == j; });
}
bool OutputConnected(const CDSPinConnections& c, int j) {
  return std::any_of(c.m_connections.begin(), c.m_connections.end(),
                     [&](const CDSPinConnections::SCONNECTION& s) { return s.nOutFilter == j; });
}
int32_t LargestBottom(const std::vector<CDSFilterData>& filters) {
  int32_t b = 0;
  for (const auto& f : filters) b = std::max(b, f.m_rcBox.bottom);
  return b;
}
}  // namespace

// Filters with no connected input are roots. The first root goes to (2h, 0) and each later one
// below the lowest box so far, plus 2h; then its downstream filters are placed. The second loop
// moves filters that are connected neither way, which the first loop placed already, once more to
// the bottom.
void LayoutGraph(Canvas&, std::vector<CDSFilterData>& filters, const CDSPinConnections& connections) {
  if (filters.empty()) throw std::invalid_argument("empty filter array");
  for (auto& f : filters) f.MoveTo(0, 0);
  bool first = true;
  for (size_t j = 0; j < filters.size(); ++j) {
    if (InputConnected(connections, static_cast<int>(j))) continue;
    const int32_t h = filters[j].m_textHeight;
    if (first) filters[j].MoveTo(2 * h, 0);
    else filters[j].MoveTo(2 * h, LargestBottom(filters) + 2 * h);
    first = false;
    for (size_t k = 0; k < filters[j].m_outPins.size(); ++k)
      LayoutDownstreamFilters(static_cast<int>(j), static_cast<int>(k), filters, connections);
  }
  for (size_t j = 0; j < filters.size(); ++j) {
    if (InputConnected(connections, static_cast<int>(j)) || OutputConnected(connections, static_cast<int>(j))) continue;
    const int32_t h = filters[j].m_textHeight;
    filters[j].MoveTo(2 * h, LargestBottom(filters) + 2 * h);
  }
  // Finds the smallest left margin less 2h, capped at 100. If it is negative, every box is shifted
  // right by 4h - m. For example, left=10 and h=13 give m=-16, so the box moves to 10+52+16 = 78.
  int32_t m = 100;
  for (const auto& f : filters) m = std::min(m, f.m_rcBox.left - 2 * f.m_textHeight);
  if (m < 0) {
    for (auto& f : filters) {
      const int32_t h = f.m_textHeight;
      f.MoveTo(f.m_rcBox.left + 4 * h - m, f.m_rcBox.top);
    }
  }
  auto title = CreatePointFont(160, "Arial");
  // Leaves room at the top for twice the height of a 16-point title font, or none if that font
  // cannot be made.
  const int32_t t = title ? 2 * title->Metrics().tmHeight : 0;
  for (auto& f : filters) f.MoveTo(f.m_rcBox.left, f.m_rcBox.top + 2 * f.m_textHeight + t);
}

// Places the filter fed by output pin k 6h to the right of the upstream box, with its top at the
// upstream top. Each earlier output pin p < k that has a downstream filter pushes x to at least
// that filter's left and adds that filter's bottom plus 2h to y. The destructor of leave undoes
// the depth increment on every return, the early one included.
void LayoutDownstreamFilters(int j, int k, std::vector<CDSFilterData>& filters, const CDSPinConnections& connections) {
  if (gLayoutDepth >= 100) return;
  ++gLayoutDepth;
  struct Leave {
    ~Leave() { --gLayoutDepth; }
  } leave;
  int d = -1, dPin = -1;
  if (!connections.FindDownstream(j, k, &d, &dPin)) return;
  CDSFilterData& u = filters.at(static_cast<size_t>(j));
  const int32_t h = u.m_textHeight;
  int32_t x = u.m_rcBox.right + 6 * h;
  int32_t y = u.m_rcBox.top;
  for (int p = 0; p < k; ++p) {
    int e = -1;
    if (connections.FindDownstream(j, p, &e, nullptr)) {
      const CDSFilterData& ef = filters.at(static_cast<size_t>(e));
      x = std::max(x, ef.m_rcBox.left);
      y = y + ef.m_rcBox.bottom + 2 * h;
    }
  }
  filters.at(static_cast<size_t>(d)).MoveTo(x, y);
  for (size_t q = 0; q < filters.at(static_cast<size_t>(d)).m_outPins.size(); ++q)
    LayoutDownstreamFilters(d, static_cast<int>(q), filters, connections);
}

// Integer line stepping with doubled deltas, so the starting error dy - dx/2 stays whole. Both end
// points are set. On a tie (e == 0), the minor axis steps only when moving in the positive
// direction. For example, (0,0)→(4,2) sets (0,0), (1,1), (2,1), (3,2), (4,2).
void DrawLineOnImage(Canvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, COLORREF colour) {
  const int32_t dx = 2 * std::abs(x2 - x1), dy = 2 * std::abs(y2 - y1);
  const int32_t sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
  canvas.SetPixel(x1, y1, colour);
  if (dx >= dy) {
    int32_t e = dy - dx / 2;
    while (x1 != x2) {
      if (e > 0 || (e == 0 && sx > 0)) {
        y1 += sy;
        e -= dx;
      }
      x1 += sx;
      e += dy;
      canvas.SetPixel(x1, y1, colour);
    }
  } else {
    int32_t e = dx - dy / 2;
    while (y1 != y2) {
      if (e > 0 || (e == 0 && sy > 0)) {
        x1 += sx;
        e -= dy;
      }
      y1 += sy;
      e += dx;
      canvas.SetPixel(x1, y1, colour);
    }
  }
}

// Draws the four sides inclusive of r and b; the corner pixels are set twice.
void DrawRectOutline(Canvas& canvas, int32_t l, int32_t t, int32_t r, int32_t b, COLORREF colour) {
  DrawLineOnImage(canvas, l, t, l, b, colour);
  DrawLineOnImage(canvas, l, b, r, b, colour);
  DrawLineOnImage(canvas, r, b, r, t, colour);
  DrawLineOnImage(canvas, r, t, l, t, colour);
}

bool CreateWhiteCanvas(Canvas& canvas, int32_t width, int32_t height, int bits) {
  if (!canvas.Create(width, height, bits)) return false;
  // 0xFFFFFF is white in 0x00BBGGRR.
  canvas.FillRect(RECT{0, 0, width, height}, 0xFFFFFF);
  return true;
}

// Resets each reference, then empties the list and releases its storage.
void ReleasePinArray(PinList& pins) {
  for (auto& p : pins) p.reset();
  pins.clear();
  pins.shrink_to_fit();
}

// Keeps what follows the later of the last '/' and the last ':'. Backslashes are not separators.
// If there is no separator, or it is the last character, the whole path is returned: "a/b:c" gives
// "c" and "dir/" stays "dir/".
std::string StripFolderFromPath(const std::string& path) {
  const size_t a = path.find_last_of('/');
  const size_t b = path.find_last_of(':');
  long p = -1;
  if (a != std::string::npos) p = static_cast<long>(a);
  if (b != std::string::npos) p = std::max(p, static_cast<long>(b));
  if (p >= 0 && p < static_cast<long>(path.size()) - 1) return path.substr(static_cast<size_t>(p) + 1);
  return path;
}

}  // namespace velmarod
