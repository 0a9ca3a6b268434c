/*
 * Computes the program's window geometry, button-face strokes, gradient colours and message text
 * wrapping as pure functions over LayoutRect and plain integers, with no window or drawing calls.
 * Most functions take the current rectangles or sizes and return new ones for the caller to apply.
 * FitOneTimeDialog calls LayoutOneTimeDialog up to three times, and ShrinkOneTimeDialog takes
 * FitOneTimeDialog's result. BreakLines runs GreedyBreaks and then MendLastLine on each paragraph,
 * while CountWrappedLines wraps by pixel width through the caller's measure callback.
 */
#include "ui/common/Layout.h"

#include <algorithm>


namespace velmarod {
namespace {

// Keeps the size and sets the top-left corner: {10, 10, 50, 30} moved to (20, 5) gives {20, 5, 60,
// 25}.
LayoutRect MovedTo(const LayoutRect& r, int left, int top) {
  return {left, top, left + r.Width(), top + r.Height()};
}

// Picks the 8 bits at shift: in a 0x00BBGGRR colour, shift 16 gives BB.
int ByteOf(uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

}  // namespace

// Only positions are computed; each control keeps its width and height from current, and the group
// and list change only their right and bottom edges. With outerWidth 400 the column's right edge
// is 370, and a start width of 80 puts its left edge at 290.
MainControlRects ArrangeMainControls(const MainControlRects& current, int outerWidth, int outerHeight) {
  MainControlRects r = current;

  // The button column hangs from the right edge.
  r.start.right = outerWidth - kColumnRightMargin;
  r.start.left = r.start.right - current.start.Width();
  r.start.bottom = current.start.top + current.start.Height();

  // Each of quit, options and help goes kColumnGap below the one placed before it, with start's
  // horizontal span. `above` must advance after each placement, so the order of the list is the
  // column order.
  const LayoutRect* above = &r.start;
  for (LayoutRect* button : {&r.quit, &r.options, &r.help}) {
    // Read before top is overwritten, otherwise Height() would be measured against the new top.
    const int height = button->Height();
    button->left = r.start.left;
    button->right = r.start.right;
    button->top = above->bottom + kColumnGap;
    button->bottom = button->top + height;
    above = button;
  }

  // The list buttons sit on one row above the bottom.
  const int rowBottom = outerHeight - kRowBottomMargin;
  // Both list buttons take browse's height. With outerHeight 300 and a browse height of 23,
  // rowBottom is 249 and rowTop is 226.
  const int rowTop = rowBottom - current.browse.Height();
  r.browse.top = r.all.top = rowTop;
  r.browse.bottom = r.all.bottom = rowBottom;

  r.group.right = r.start.left - kGroupToColumnGap;
  r.group.bottom = rowTop - kGroupToRowGap;

  // Integer halves truncate toward zero, as C++ division does.
  const int shift = (r.group.left + r.group.right) / 2 - (r.browse.left + r.all.right) / 2;
  r.browse.left += shift;
  r.browse.right += shift;
  r.all.left += shift;
  r.all.right += shift;

  // The list keeps the same inset from the group on its right as on its left; for example, a left
  // inset of 8 gives list.right = group.right - 8. The bottom mirrors the top inset and then adds
  // kListBottomShrink.
  r.list.right = r.group.right - (current.list.left - current.group.left);
  r.list.bottom = r.group.bottom - (current.list.top - current.group.top) + kListBottomShrink;
  return r;
}

// Top is checked before left, and each move keeps the size. {5, 10, 105, 60} becomes {5, 20, 105,
// 70} and then {20, 20, 120, 70}, with moved true. An edge at exactly 20 is left alone.
EdgeRuleResult ApplyScreenEdgeRule(const LayoutRect& normal) {
  EdgeRuleResult result{normal, false};
  if (result.rect.top < kScreenEdgeMinimum) {
    result.rect = MovedTo(result.rect, result.rect.left, kScreenEdgeMinimum);
    result.moved = true;
  }
  if (result.rect.left < kScreenEdgeMinimum) {
    result.rect = MovedTo(result.rect, kScreenEdgeMinimum, result.rect.top);
    result.moved = true;
  }
  return result;
}

bool NeedsMinimumSizeReset(int clientWidth, int clientHeight, bool minimized, int minimumWidth,
                           int minimumHeight) {
  if (minimized) {
    return false;
  }
  // A size equal to the minimum passes; 306 x 191 needs a reset.
  return clientWidth < minimumWidth || clientHeight < minimumHeight;
}

LayoutRect MinimumSizeRect(const LayoutRect& normal, int restoredWidth, int restoredHeight) {
  LayoutRect r;
  // Only the corner comes from normal, raised to at least 20 on each axis; the size is replaced by
  // the restored size.
  r.left = std::max(normal.left, kScreenEdgeMinimum);
  r.top = std::max(normal.top, kScreenEdgeMinimum);
  r.right = r.left + restoredWidth;
  r.bottom = r.top + restoredHeight;
  return r;
}

int GradientStripIntensity(int strip) {
  // Strips 51 to 80 fall off linearly with truncating division: strip 51 gives 5568 / 30 = 185,
  // strip 79 gives 6 and strip 80 gives 0.
  if (strip <= 50) {
    return 192;
  }
  return (15360 - 192 * strip) / 30;
}

uint32_t GradientStripColour(int strip) {
  // The masked intensity goes into bits 16 to 23, the blue byte of 0x00BBGGRR; red and green stay
  // 0.
  return static_cast<uint32_t>(GradientStripIntensity(strip) & 0xFF) << 16;
}

LayoutRect GradientStripRect(int strip, int width, int height) {
  // Multiplying before dividing spreads the remainder over the strips, and the +1 closes gaps left
  // by truncation. With width 500, strip 1 runs from 6 to 13 and strip 2 starts at 12.
  const int left = strip * width / kGradientStrips;
  return {left, 0, left + width / kGradientStrips + 1, height};
}

LayoutPoint CenterInWorkArea(const LayoutRect& workArea, int width, int height) {
  // For a work area from 0 to 1000 and a width of 400, cx is 500 and x is 300. The floor is 0, not
  // workArea.left.
  const int cx = (workArea.left + workArea.right) / 2;
  const int cy = (workArea.top + workArea.bottom) / 2;
  LayoutPoint p;
  p.x = cx >= width / 2 ? cx - width / 2 : 0;
  p.y = cy >= height / 2 ? cy - height / 2 : 0;
  return p;
}

LayoutPoint MinimizedIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  // The +1 rounds odd differences up: a client width of 33 and an icon width of 32 give x = 1.
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

uint32_t InterpolateColour(int position, int from, int to, uint32_t colour1, uint32_t colour2) {
  uint32_t result = 0;
  // Only the red, green and blue bytes are written, so the fourth byte of result stays 0.
  for (int shift : {0, 8, 16}) {
    const int c1 = ByteOf(colour1, shift);
    const int c2 = ByteOf(colour2, shift);
    int c;
    if (from == to) {
      c = (c1 + c2) / 2;
    } else {
      // The direction sets which side counts as "before", so from > to interpolates over a
      // descending interval with the same formula.
      const bool rising = from < to;
      const bool beforeFrom = rising ? position < from : position > from;
      const bool afterTo = rising ? position > to : position < to;
      if (beforeFrom) {
        c = c1;
      } else if (afterTo) {
        c = c2;
      } else {
        // Each end is weighted by the distance to the other end. Position 5 over 0..10 with
        // channels 0 and 200 gives (200 * 5 + 0 * 5) / 10 = 100. For from > to, both factors and
        // the divisor change sign, so the result is the same.
        c = (c2 * (position - from) + c1 * (to - position)) / (to - from);
      }
    }
    result |= static_cast<uint32_t>(c & 0xFF) << shift;
  }
  return result;
}

std::vector<PanelStroke> GradientPanelStrokes(int W, int H, int pressed, uint32_t face, uint32_t hi,
                                              uint32_t sh, uint32_t fr) {
  std::vector<PanelStroke> s;
  auto line = [&s](int x1, int y1, int x2, int y2, uint32_t c) { s.push_back({false, x1, y1, x2, y2, c}); };
  auto pixel = [&s](int x, int y, uint32_t c) { s.push_back({true, x, y, x, y, c}); };
  // Any nonzero pressed counts as 1: the gradient is skipped and every bevel coordinate below is
  // shifted by one.
  const int p = pressed ? 1 : 0;

  if (p == 0) {
    // Rows 2 to H/2 - 1 blend from highlight to face, and rows H/2 to H - 3 blend from face
    // towards shadow at H - 2. With H = 24, row 2 is pure highlight and row 21 is (9 parts shadow
    // + 1 part face) / 10.
    for (int y = 2; y <= H / 2 - 1; ++y) {
      line(2, y, W - 3, y, InterpolateColour(y, 2, H / 2, hi, face));
    }
    for (int y = H / 2; y <= H - 3; ++y) {
      line(2, y, W - 3, y, InterpolateColour(y, H / 2, H - 2, face, sh));
    }
  }

  // The frame rows and columns are inset more the nearer they lie to the outer edge (5, then 3,
  // then 1), which rounds the corners. Later strokes paint over earlier ones, so the vector's
  // order is the painting order.
  line(5, 0, W - 5, 0, fr);
  line(3, 1, W - 3, 1, fr);
  line(1, 2, W - 1, 2, fr);
  line(3, H - 2, W - 3, H - 2, fr);
  line(5, H - 1, W - 5, H - 1, fr);
  line(0, 5, 0, H - 5, fr);
  line(1, 3, 1, H - 3, fr);
  line(2, 3, 2, H - 3, fr);
  line(W - 2, 3, W - 2, H - 3, fr);
  line(W - 1, 5, W - 1, H - 5, fr);

  // The i values are offsets from the left or top, the r values from the right and the b values
  // from the bottom, each plus p.
  const int i2 = p + 2, i3 = p + 3, i4 = p + 4, i5 = p + 5;
  const int r3 = W + p - 3, r4 = W + p - 4, r5 = W + p - 5, r6 = W + p - 6;
  const int b3 = H + p - 3, b4 = H + p - 4, b5 = H + p - 5;

  // Three frame pixels in an L shape fill each inner corner.
  pixel(i2, i2, fr);
  pixel(i3, i2, fr);
  pixel(i2, i3, fr);
  pixel(r3, i2, fr);
  pixel(r4, i2, fr);
  pixel(r3, i3, fr);
  pixel(i2, b3, fr);
  pixel(i3, b3, fr);
  pixel(i2, b4, fr);
  pixel(r3, b3, fr);
  pixel(r4, b3, fr);
  pixel(r3, b4, fr);

  // Highlight runs along the top and left inner edges, and shadow along the right and bottom.
  line(i4, i2, r4, i2, hi);
  line(i3, i3, r4, i3, hi);
  pixel(r4, i3, hi);
  line(i2, i4, i2, b4, hi);
  line(i3, i4, i3, b4, hi);
  pixel(i4, i4, hi);
  pixel(i5, i4, hi);
  pixel(i4, i5, hi);

  line(r3, i4, r3, b4, sh);
  line(r4, i4, r4, b3, sh);
  line(i4, b3, r4, b3, sh);
  pixel(r5, b4, sh);
  pixel(r5, b5, sh);
  pixel(r6, b4, sh);
  pixel(i3, b4, sh);
  pixel(i4, b4, sh);

  // Drawn last, these highlight pixels near the top-right corner cover whatever stroke painted
  // there before.
  pixel(r5, i4, hi);
  pixel(r5, i5, hi);
  pixel(r6, i4, hi);
  return s;
}

std::string StripMnemonics(const std::string& caption) {
  std::string out;
  out.reserve(caption.size());
  // Every '&' is dropped wherever it stands; all other bytes are copied in order.
  for (char c : caption) {
    if (c != '&') {
      out.push_back(c);
    }
  }
  return out;
}

LayoutPoint CaptionPosition(int width, int height, int textHeight, int offset) {
  // With width 100, height 30, textHeight 16 and offset 1, the point is (51, 23).
  return {width / 2 + offset, height / 2 - textHeight / 2 + offset};
}

MessageBoxSlots GetMessageBoxSlots(int type) {
  // Only the low four bits select the slots. 1 and 5 use the outer places, 2, 3 and 6 use all
  // three, 4 uses left and middle, and any other value puts index 0 in the middle.
  switch (type & 0x0F) {
    case 1:
    case 5:
      return {0, -1, 1};
    case 2:
    case 3:
    case 6:
      return {0, 1, 2};
    case 4:
      return {0, 1, -1};
    default:
      return {-1, 0, -1};
  }
}

MessageBoxGeometry FitMessageBoxToText(const MessageBoxGeometry& current, int width, int lines,
                                       int lineHeight) {
  MessageBoxGeometry g = current;
  if (lines < 1) {
    lines = 1;
  }
  if (lineHeight <= 0) {
    lineHeight = kDefaultLineHeight;
  }
  if (width > 0) {
    g.box.right = g.box.left + width;
  }
  const int boxWidth = g.box.Width();
  // Multiplying before dividing keeps precision: 3 lines of 16 give 48 * 8 / 10 = 38.
  g.text.right = g.text.left + boxWidth - 40;
  g.text.bottom = g.text.top + lines * lineHeight * 8 / 10;

  const int middleWidth = current.button3.Width();
  const int middleHeight = current.button3.Height();
  // The middle button is placed first, centred on the box width, because buttons 1 and 2 take its
  // top and hang 20 to its left and right.
  g.button3.top = g.text.bottom + 20;
  g.button3.bottom = g.button3.top + middleHeight;
  g.button3.left = boxWidth / 2 - middleWidth / 2;
  g.button3.right = g.button3.left + middleWidth;

  const int width1 = current.button1.Width();
  const int height1 = current.button1.Height();
  g.button1.top = g.button3.top;
  g.button1.bottom = g.button1.top + height1;
  g.button1.right = g.button3.left - 20;
  g.button1.left = g.button1.right - width1;

  const int width2 = current.button2.Width();
  const int height2 = current.button2.Height();
  g.button2.top = g.button3.top;
  g.button2.bottom = g.button2.top + height2;
  g.button2.left = g.button3.right + 20;
  g.button2.right = g.button2.left + width2;

  // button1.bottom is a client coordinate added to the box's screen top. For a top of 100, a
  // button bottom of 90 and a line height of 16, the bottom is 234.
  g.box.bottom = g.box.top + g.button1.bottom + 28 + lineHeight;
  return g;
}

int CountWrappedLines(const std::string& text, int maxWidth,
                      const std::function<int(const std::string&)>& measure) {
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A "\r\n" ending is treated like "\n". An empty paragraph still counts as one line.
    if (!paragraph.empty() && paragraph.back() == '\r') {
      paragraph.pop_back();
    }
    // Greedy word wrap of one paragraph.
    int paragraphLines = 1;
    std::string current;
    std::size_t pos = 0;
    while (pos < paragraph.size()) {
      std::size_t wordEnd = paragraph.find(' ', pos);
      if (wordEnd == std::string::npos) {
        wordEnd = paragraph.size();
      }
      const std::string word = paragraph.substr(pos, wordEnd - pos);
      const std::string candidate = current.empty() ? word : current + " " + word;
      // The first word on a line is always taken. At 10 pixels per character and maxWidth 100,
      // "hello world foo" wraps as "hello" and "world foo", which is 2 lines.
      if (current.empty() || measure(candidate) <= maxWidth) {
        current = candidate;
      } else {
        ++paragraphLines;
        current = word;
      }
      // A word longer than the line is broken between characters.
      while (maxWidth > 0 && current.size() > 1 && measure(current) > maxWidth) {
        std::size_t fit = 1;
        while (fit < current.size()) {
          std::size_t next = fit + 1;
          // The prefix grows one whole UTF-8 sequence at a time by skipping continuation bytes
          // (10xxxxxx). This keeps a character from being split.
          while (next < current.size() && (static_cast<unsigned char>(current[next]) & 0xC0) == 0x80) {
            ++next;
          }
          if (measure(current.substr(0, next)) > maxWidth) {
            break;
          }
          fit = next;
        }
        if (fit >= current.size()) {
          break;
        }
        // The rest of the word becomes the new current line and is checked again.
        current = current.substr(fit);
        ++paragraphLines;
      }
      // After the last word, wordEnd is the paragraph size, so pos goes past it and the loop ends.
      pos = wordEnd + 1;
    }
    lines += paragraphLines;
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return std::max(lines, 1);
}

OneTimeGeometry LayoutOneTimeDialog(int width, int height, int currentWidth, int currentHeight,
                                    int nonClient, const LayoutRect& check, const LayoutRect& ok) {
  OneTimeGeometry g;
  // Only the sizes of check and ok are used; their positions are ignored. With height 300,
  // nonClient 40 and ok 75 x 23, the client height is 260, ok spans 229 to 252 and the text ends
  // at 225.
  g.width = width > 0 ? width : currentWidth;
  g.height = height > 0 ? height : currentHeight;
  const int clientHeight = g.height - nonClient;

  g.check.right = g.width - 20;
  g.check.left = g.check.right - check.Width();
  g.check.bottom = clientHeight - 11;
  g.check.top = g.check.bottom - check.Height();

  g.ok.left = 15;
  g.ok.right = g.ok.left + ok.Width();
  g.ok.bottom = clientHeight - 8;
  g.ok.top = g.ok.bottom - ok.Height();

  g.text.left = 20;
  g.text.right = g.width - 20;
  g.text.top = nonClient / 2;
  g.text.bottom = clientHeight - ok.Height() - 12;
  return g;
}

OneTimeGeometry FitOneTimeDialog(int width, int height, int currentWidth, int currentHeight, int nonClient,
                                 const LayoutRect& check, const LayoutRect& ok, int lineHeight, int minTop,
                                 const std::function<int(int)>& linesForWidth) {
  OneTimeGeometry g = LayoutOneTimeDialog(width, height, currentWidth, currentHeight, nonClient, check, ok);
  // With ok 75 wide and check 120 wide, the row needs 15 + 75 + 20 + 120 + 20 = 250.
  const int rowWidth = 15 + ok.Width() + 20 + check.Width() + 20;
  if (g.width < rowWidth) {
    g = LayoutOneTimeDialog(rowWidth, g.height, currentWidth, currentHeight, nonClient, check, ok);
  }
  const int top = std::max(g.text.top, minTop);
  // Below the text: OK (8 from the bottom) or the check box (11 from the
  // bottom), whichever reaches higher, and a gap of 4.
  const int row = std::max(ok.Height() + 8, check.Height() + 11) + 4;
  // With top 20, 3 lines of 16, ok 23 high and check 17 high, the row is max(31, 28) + 4 = 35 and
  // the text needs 20 + 48 + 35 = 103. Growing the height leaves the text width unchanged, so the
  // line count stays valid.
  const int needed = top + std::max(1, linesForWidth(g.text.Width())) * std::max(1, lineHeight) + row;
  if (needed > g.height - nonClient) {
    g = LayoutOneTimeDialog(g.width, needed + nonClient, currentWidth, currentHeight, nonClient, check, ok);
  }
  // Set after the last layout, because LayoutOneTimeDialog resets text.top to nonClient / 2.
  g.text.top = top;
  g.text.bottom = std::min(g.text.bottom, std::min(g.ok.top, g.check.top) - 4);
  return g;
}

OneTimeGeometry ShrinkOneTimeDialog(const OneTimeGeometry& fitted, int clientHeight, int nonClient,
                                    const LayoutRect& check, const LayoutRect& ok) {
  // Passing fitted's size as the current size means a non-positive width still falls back to it.
  OneTimeGeometry g = LayoutOneTimeDialog(fitted.width, clientHeight + nonClient, fitted.width, fitted.height,
                                          nonClient, check, ok);
  g.text.top = fitted.text.top;
  // Clamped to the top, so a very small client height gives a text area of zero height, never a
  // negative one.
  g.text.bottom = std::max(g.text.top, std::min(g.ok.top, g.check.top) - 4);
  return g;
}

int MessageBoxWidthForButtons(int buttonWidth, int margin) {
  // The middle place is centred; the outer places stand 20 beside it.
  return 2 * (buttonWidth - buttonWidth / 2 + 20 + buttonWidth + margin);
}

LayoutRect CenterOverParent(const LayoutRect& own, const LayoutRect& parent) {
  // Parent {0, 0, 801, 601} has centre (400, 300), so an own size of 200 x 100 gets its corner at
  // (300, 250). Left and top may come out negative.
  const int parentCx = parent.left + parent.Width() / 2;
  const int parentCy = parent.top + parent.Height() / 2;
  const int left = parentCx - own.Width() / 2;
  const int top = parentCy - own.Height() / 2;
  return MovedTo(own, left, top);
}

int MessageWrapWidth(int averageCharWidth, int workAreaWidth, int reserved) {
  // With an average of 7 and a reserved width of 100: a work width of 1024 gives 420, 200 gives
  // 100 and 100 gives 8 * 7 = 56.
  const int readable = kMessageLineCharacters * std::max(averageCharWidth, 1);
  const int room = workAreaWidth - reserved;
  // A screen too narrow for any margin still gets lines of a few characters.
  return std::max(std::min(readable, room), 8 * std::max(averageCharWidth, 1));
}

namespace {

// Characters (UTF-8 sequences) in text[from, to).
int CharactersIn(const std::string& text, size_t from, size_t to) {
  int count = 0;
  for (size_t i = from; i < to; ++i) {
    // Continuation bytes (10xxxxxx) are skipped, so each UTF-8 sequence counts once.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Where the greedy breaking cuts a paragraph: the start of each line after
// the first (the first character after the blanks of the break) and the end
// of the line before it (where those blanks begin).
struct LineBreak {
  size_t end;
  size_t next;
};

std::vector<LineBreak> GreedyBreaks(const std::string& paragraph, int maxChars) {
  std::vector<LineBreak> breaks;
  size_t start = 0;
  // For "aaa bbb ccc" and maxChars 7, the spaces at 3 and 7 both leave at most 7 characters before
  // them, so the cut is at 7. That gives "aaa bbb" and "ccc", and the loop stops once the
  // remainder fits.
  while (CharactersIn(paragraph, start, paragraph.size()) > maxChars) {
    // The last space that leaves at most maxChars before it, else (a word
    // longer than a line) the first space after the word.
    size_t cut = std::string::npos;
    for (size_t i = start; i < paragraph.size(); ++i) {
      if (paragraph[i] != ' ' || i == start) continue;
      if (CharactersIn(paragraph, start, i) <= maxChars || cut == std::string::npos) cut = i;
      if (CharactersIn(paragraph, start, i) > maxChars) break;
    }
    // A remainder with no later space cannot be broken and stays on one line.
    if (cut == std::string::npos) break;
    size_t end = cut;
    while (end > start && paragraph[end - 1] == ' ') --end;
    if (end == start) break;  // only blanks before it: nothing to break
    start = cut;
    while (start < paragraph.size() && paragraph[start] == ' ') ++start;
    breaks.push_back({end, start});
  }
  return breaks;
}

// The start of the word that opens the first quotation or bracket begun in
// text[lineStart, to) and still open at `to`; npos when none is. Quotation
// marks are paired from the paragraph's start.
size_t OpenGroupStart(const std::string& text, size_t lineStart, size_t to) {
  std::vector<size_t> opened;  // word starts of the brackets still open
  bool inQuote = false;
  size_t quoteWord = 0;
  size_t word = 0;
  // The scan starts at 0, not lineStart, because quotation state depends on every earlier
  // quotation mark. A closing bracket with nothing open is ignored.
  for (size_t i = 0; i < to; ++i) {
    const char c = text[i];
    if (c == ' ') {
      word = i + 1;
    } else if (c == '"') {
      inQuote = !inQuote;
      quoteWord = word;
    } else if (c == '(' || c == '[') {
      opened.push_back(word);
    } else if ((c == ')' || c == ']') && !opened.empty()) {
      opened.pop_back();
    }
  }
  size_t start = std::string::npos;
  // A quotation counts only when an odd number of quotation marks precede `to`.
  if (inQuote && quoteWord >= lineStart) start = quoteWord;
  for (const size_t bracket : opened) {
    if (bracket >= lineStart) start = std::min(start, bracket);
  }
  return start;
}

// A short last line reads as left over: a single word, or the end of a
// quotation or bracket opened on the line before. The line before gives it
// its last words (from where that group opens, or one word) when it keeps a
// word of its own and the last line still fits.
void MendLastLine(const std::string& paragraph, int maxChars, std::vector<LineBreak>& breaks) {
  if (breaks.empty()) return;
  LineBreak& last = breaks.back();
  if (last.next == paragraph.size()) return;  // nothing but blanks after the break
  // previousStart is where the line before the last begins.
  const size_t previousStart = breaks.size() >= 2 ? breaks[breaks.size() - 2].next : 0;
  size_t from = OpenGroupStart(paragraph, previousStart, last.end);
  if (from == std::string::npos) {
    if (paragraph.find(' ', last.next) != std::string::npos) return;  // more than one word
    // For "one two three four" at maxChars 13, the last line "four" is a lone word, so "three"
    // moves down. The result is "one two" and "three four".
    from = paragraph.rfind(' ', last.end - 1);
    if (from == std::string::npos || from < previousStart) return;  // the line before is one word
    ++from;
  }
  size_t end = from;
  while (end > previousStart && paragraph[end - 1] == ' ') --end;
  if (end == previousStart) return;  // the line before would be left empty
  // Counted from `from` to the paragraph's end: the moved words plus the old last line must still
  // fit.
  if (CharactersIn(paragraph, from, paragraph.size()) > maxChars) return;
  // Only the final break moves, so the lines before the previous line are unaffected.
  last = {end, from};
}

void BreakParagraph(const std::string& paragraph, int maxChars, std::string& out) {
  std::vector<LineBreak> breaks = GreedyBreaks(paragraph, maxChars);
  MendLastLine(paragraph, maxChars, breaks);
  size_t start = 0;
  for (const LineBreak& cut : breaks) {
    // The blanks between cut.end and cut.next are left out of the output.
    out.append(paragraph, start, cut.end - start);
    out += '\n';
    start = cut.next;
  }
  out.append(paragraph, start, std::string::npos);
}

}  // namespace

std::string BreakLines(const std::string& text, int maxChars) {
  // Each '\n' in the text is copied through, and an empty paragraph yields an empty line. '\r' is
  // not treated specially and counts as a character.
  if (maxChars <= 0) return text;
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    BreakParagraph(text.substr(start, end == std::string::npos ? std::string::npos : end - start), maxChars, out);
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

LayoutRect FitRectInWorkArea(const LayoutRect& rect, const LayoutRect& work) {
  if (work.Width() <= 0 || work.Height() <= 0) return rect;
  // The size is capped first so that each clamp's low bound never exceeds its high bound, which
  // std::clamp requires. {900, 50, 1300, 350} in a 1024 x 768 area moves to left 624.
  const int width = std::min(rect.Width(), work.Width());
  const int height = std::min(rect.Height(), work.Height());
  const int left = std::clamp(rect.left, work.left, work.right - width);
  const int top = std::clamp(rect.top, work.top, work.bottom - height);
  return {left, top, left + width, top + height};
}

LayoutRect TrimToWorkAreaOnScreen(const LayoutRect& outer, const LayoutRect& work, int scale,
                                  const FrameEdges& screenEdges, const FrameEdges& countedEdges) {
  if (scale <= 1 || work.Width() <= 0 || work.Height() <= 0) return outer;
  // Along one axis: where the frame's far edge lies on the screen, and by how
  // many of the toolkit's pixels (rounded up) that passes the area's edge.
  const auto excess = [scale](int start, int length, int nearEdge, int farEdge, int countedNear, int countedFar,
                              int areaEnd) {
    // At scale 2, with a length of 100, real edges of 3 and 3 and counted edges of 1 and 1, inside
    // is 98 and the end is 0 + 3 + 196 + 3 = 202. That is 2 screen pixels past an area ending at
    // 100, which is 1 toolkit pixel.
    const int inside = length - countedNear - countedFar;
    const int end = start * scale + nearEdge + inside * scale + farEdge;
    const int past = end - areaEnd * scale;
    return past > 0 ? (past + scale - 1) / scale : 0;
  };
  LayoutRect trimmed = outer;
  trimmed.right -= excess(outer.left, outer.Width(), screenEdges.left, screenEdges.right, countedEdges.left,
                          countedEdges.right, work.right);
  trimmed.bottom -= excess(outer.top, outer.Height(), screenEdges.top, screenEdges.bottom, countedEdges.top,
                           countedEdges.bottom, work.bottom);
  return trimmed;
}

int ScrollStepsToShow(int startSteps, int step, int viewLength, int itemStart, int itemLength) {
  if (step <= 0 || viewLength <= 0) return startSteps;
  // Of an item larger than the view, the part the view can hold from its start.
  const int length = std::clamp(itemLength, 0, viewLength);
  int shift = 0;
  if (itemStart < 0) {
    shift = itemStart;
  } else if (itemStart + length > viewLength) {
    shift = itemStart + length - viewLength;
  }
  if (shift == 0) return startSteps;
  const int start = startSteps * step;
  // Rounds toward minus infinity, unlike C++ division, so negative positions give the correct
  // step.
  auto floorSteps = [step](int pixels) { return pixels >= 0 ? pixels / step : -((-pixels + step - 1) / step); };
  int steps = 0;
  if (shift > 0) {
    // Forward, rounded up so that the item's far end is in sight, but never
    // past the item's start.
    steps = std::min(floorSteps(start + shift + step - 1), floorSteps(start + itemStart));
  } else {
    // An item at -15 with startSteps 3 gives floor(15 / 10) = 1 step, leaving the item at 5.
    steps = floorSteps(start + shift);
  }
  return std::max(steps, 0);
}

ProgressPlacement PlaceProgressOverMain(const LayoutRect& own, const LayoutRect& main) {
  auto centre = [](const LayoutRect& r) {
    // Negative centres are raised to 0 before the difference is taken.
    return LayoutPoint{std::max((r.left + r.right) / 2, 0), std::max((r.top + r.bottom) / 2, 0)};
  };
  const LayoutPoint mainCentre = centre(main);
  const LayoutPoint ownCentre = centre(own);
  // For main {0, 0, 800, 600} and own {0, 0, 200, 100}, the centres are (400, 300) and (100, 50),
  // so own moves to (300, 250).
  int left = own.left + (mainCentre.x - ownCentre.x);
  int top = own.top + (mainCentre.y - ownCentre.y);
  left = std::max(left, 0);
  top = std::max(top, 0);
  return {MovedTo(own, left, top), ownCentre};
}

}  // namespace velmarod
