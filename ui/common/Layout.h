#pragma once
// The arithmetic of the program's windows, kept apart from the drawing so that
// it can be checked without a screen: the main window's control layout, its
// minimum size and screen-edge rules, the background gradient, the message
// box and one-time box sizing, window centring, the progress window's first
// placement and the colours and strokes of the owner-drawn buttons.
//
// All lengths are pixels; colours are 0x00BBGGRR values.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmarod {

struct LayoutRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const LayoutRect&) const = default;
};

struct LayoutPoint {
  int x = 0;
  int y = 0;
  bool operator==(const LayoutPoint&) const = default;
};

// ---- Main window -----------------------------------------------------------

inline constexpr int kColumnRightMargin = 30;
inline constexpr int kColumnGap = 6;
inline constexpr int kRowBottomMargin = 51;
inline constexpr int kGroupToColumnGap = 12;
inline constexpr int kGroupToRowGap = 10;
inline constexpr int kListBottomShrink = 5;
inline constexpr int kScreenEdgeMinimum = 20;
inline constexpr int kMinimumClientWidth = 306;
inline constexpr int kMinimumClientHeight = 192;
inline constexpr int kRestoredOuterWidth = 326;
inline constexpr int kRestoredOuterHeight = 232;
inline constexpr int kGradientStrips = 80;

// The main window's controls in client coordinates.
struct MainControlRects {
  LayoutRect start;    // button 1 (Start/Stop)
  LayoutRect quit;     // button 2
  LayoutRect options;  // button 1000
  LayoutRect help;     // button 57670
  LayoutRect browse;   // button 1001
  LayoutRect all;      // button 1002
  LayoutRect list;     // edit 1003
  LayoutRect group;    // group box 1117
  bool operator==(const MainControlRects&) const = default;
};

// Places the controls for a window whose outer size is outerWidth x
// outerHeight: the button column against the right edge, the list buttons
// centred under the group box, the group and the list taking the rest.
MainControlRects ArrangeMainControls(const MainControlRects& current, int outerWidth, int outerHeight);

// The screen-edge rule: a normal rectangle whose top (then left) edge lies
// above (left of) 20 is moved to 20 keeping its size. `moved` tells whether
// anything changed, so that the caller stores the rectangle.
struct EdgeRuleResult {
  LayoutRect rect;
  bool moved = false;
};
EdgeRuleResult ApplyScreenEdgeRule(const LayoutRect& normal);

// The minimum-size rule: a client area below 306 x 192 sends the window back
// to 326 x 232 (outer) at a top-left corner of at least (20, 20). A minimised
// window is never reset: its client area says nothing about its normal size.
// The window passes its own minimum where its controls need more room than
// 306 x 192 (a larger desktop font), and the size it then returns to.
bool NeedsMinimumSizeReset(int clientWidth, int clientHeight, bool minimized,
                           int minimumWidth = kMinimumClientWidth, int minimumHeight = kMinimumClientHeight);
LayoutRect MinimumSizeRect(const LayoutRect& normal, int restoredWidth = kRestoredOuterWidth,
                           int restoredHeight = kRestoredOuterHeight);

// The background: 80 vertical strips of pure blue, intensity 192 for strips
// 0 to 50, then (15360 - 192 i) / 30.
int GradientStripIntensity(int strip);
uint32_t GradientStripColour(int strip);
// Strip i of a window w x h: from i w / 80 to that + w / 80 + 1, full height.
LayoutRect GradientStripRect(int strip, int width, int height);

// Centre of a w x h area in a work area; 0 when the centre is less than half.
LayoutPoint CenterInWorkArea(const LayoutRect& workArea, int width, int height);

// The window's icon position when minimised: centred by the system icon size.
LayoutPoint MinimizedIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// ---- Owner-drawn controls ----------------------------------------------------

// Byte-wise linear interpolation of two colours over [from, to] (either
// direction); outside the interval the nearer end's colour; from == to gives
// the mean. The fourth byte is 0.
uint32_t InterpolateColour(int position, int from, int to, uint32_t colour1, uint32_t colour2);

// One line (end point excluded) or one pixel of a button face.
struct PanelStroke {
  bool pixel = false;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  uint32_t colour = 0;
  bool operator==(const PanelStroke&) const = default;
};
// The strokes of a button face of width x height: gradient (only when not
// pressed), rounded outer frame, corner pixels, highlight and shadow bevels
// (shifted one pixel right and down when pressed), in drawing order.
std::vector<PanelStroke> GradientPanelStrokes(int width, int height, int pressed, uint32_t face,
                                              uint32_t highlight, uint32_t shadow, uint32_t frame);

inline constexpr uint32_t kButtonFlatFace = 0xC8C8C8;
inline constexpr uint32_t kButtonFace = 0xD4C8C8;
inline constexpr uint32_t kButtonHighlight = 0xFFFFFF;
inline constexpr uint32_t kButtonShadow = 0x6A6464;
inline constexpr uint32_t kButtonFrame = 0x000000;
inline constexpr uint32_t kLinkColour = 0x960000;

// A caption without its mnemonic markers ("&Start" -> "Start").
std::string StripMnemonics(const std::string& caption);
// Where a caption's centre-top point goes: (w / 2 + offset, h / 2 - textHeight / 2 + offset).
LayoutPoint CaptionPosition(int width, int height, int textHeight, int offset);

// ---- Message boxes -----------------------------------------------------------

// Which of the three button places (left = button 1, middle = button 3,
// right = button 2) a message-box type uses, and which layout button sits in
// each. -1 marks an empty place. In type 0 the single button takes the middle.
struct MessageBoxSlots {
  int left = -1;    // index into GetMessageBoxLayout(type).buttons
  int middle = -1;
  int right = -1;
};
MessageBoxSlots GetMessageBoxSlots(int type);

// The message box: the window (screen coordinates), its text control and its
// three buttons (client coordinates).
struct MessageBoxGeometry {
  LayoutRect box;
  LayoutRect text;
  LayoutRect button1;  // left
  LayoutRect button3;  // middle
  LayoutRect button2;  // right
  bool operator==(const MessageBoxGeometry&) const = default;
};
inline constexpr int kDefaultLineHeight = 16;
// Sizes the box to its text: width > 0 sets the box width; the text control
// gets the box width - 40 and lines x lineHeight x 8 / 10 of height; the
// buttons go 20 below the text, centred; the box ends 28 + lineHeight below
// the buttons. lines below 1 count as 1; lineHeight <= 0 counts as 16.
MessageBoxGeometry FitMessageBoxToText(const MessageBoxGeometry& current, int width, int lines,
                                       int lineHeight);

// Counts the lines of text word-wrapped at maxWidth (at least 1), measuring
// with `measure`; "\n" (and "\r\n") break lines, a word wider than the line is
// broken between characters.
int CountWrappedLines(const std::string& text, int maxWidth,
                      const std::function<int(const std::string&)>& measure);

// The one-time box: outer size, client height after resizing, non-client
// height, the check box and the OK button's current sizes.
struct OneTimeGeometry {
  int width = 0;   // outer
  int height = 0;  // outer
  LayoutRect check;
  LayoutRect ok;
  LayoutRect text;
  bool operator==(const OneTimeGeometry&) const = default;
};
// width / height <= 0 keep the current ones; the client height is the outer
// height less nonClient.
OneTimeGeometry LayoutOneTimeDialog(int width, int height, int currentWidth, int currentHeight,
                                    int nonClient, const LayoutRect& check, const LayoutRect& ok);

// LayoutOneTimeDialog grown to what the box holds on this desktop: at least
// as wide as OK and the check box side by side with their margins, and high
// enough for the wrapped text (linesForWidth(text width) lines of lineHeight)
// between a top margin of at least minTop and the row of OK and the check box.
// The result's width and client height are what the box's client area needs.
OneTimeGeometry FitOneTimeDialog(int width, int height, int currentWidth, int currentHeight, int nonClient,
                                 const LayoutRect& check, const LayoutRect& ok, int lineHeight, int minTop,
                                 const std::function<int(int)>& linesForWidth);

// A fitted one-time box cut to the client height the screen leaves it: OK
// and the check box keep their places at its bottom, the text keeps its top
// and ends 4 above them, where the rest of it scrolls.
OneTimeGeometry ShrinkOneTimeDialog(const OneTimeGeometry& fitted, int clientHeight, int nonClient,
                                    const LayoutRect& check, const LayoutRect& ok);

// The width a message box needs for its buttons (all of buttonWidth) in the
// layout of FitMessageBoxToText: three places 20 apart, centred, with at
// least `margin` on each side.
int MessageBoxWidthForButtons(int buttonWidth, int margin);

// Moves own so that its centre (left + width / 2, top + height / 2) lies on
// parent's; the size is kept and nothing holds it on the screen.
LayoutRect CenterOverParent(const LayoutRect& own, const LayoutRect& parent);

// ---- Fitting windows to the screen -------------------------------------------

// How wide the lines of a message may be: about 60 average characters, as the
// desktop's own message boxes wrap them, and never more than the work area
// leaves beside `reserved` (icon, margins and the window's frame).
inline constexpr int kMessageLineCharacters = 60;
int MessageWrapWidth(int averageCharWidth, int workAreaWidth, int reserved);

// The text broken into lines of at most maxChars characters (not bytes), at
// spaces; the spaces where a line is broken are dropped. Line breaks already
// in the text are kept (an empty line stays), and a word longer than a line
// stands whole on a line of its own. A paragraph's last line is never a lone
// word, nor the end of a quotation or bracket opened on the line before, when
// the line before can hand it its last words and keep one of its own.
std::string BreakLines(const std::string& text, int maxChars);

// rect made to lie wholly in the work area: no larger than the area, and
// moved as little as it takes. A work area without width or height changes
// nothing.
LayoutRect FitRectInWorkArea(const LayoutRect& rect, const LayoutRect& work);

// The edges of a window manager's frame (left, right, top, bottom).
struct FrameEdges {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};
// At a scale factor above 1 the toolkit counts in pixels of its own, each
// `scale` of the screen's wide, and a frame edge of an odd number of the
// screen's pixels counts as a whole number of its own, rounded down: a
// window given an outer rectangle reaching the work area's edge then lies a
// screen pixel or two past it. The outer rectangle (in the toolkit's pixels)
// shortened on its right and bottom by the toolkit pixels that would lie
// past the work area: `screenEdges` are the frame's edges in the screen's
// pixels, `countedEdges` as the toolkit counts them. Unchanged at scale 1 or
// where the window lies inside the area.
LayoutRect TrimToWorkAreaOnScreen(const LayoutRect& outer, const LayoutRect& work, int scale,
                                  const FrameEdges& screenEdges, const FrameEdges& countedEdges);

// ---- Scrolled areas ------------------------------------------------------------

// Where a scrolled area must start, along one axis and in scroll steps of
// `step` pixels, so that an item (a control that took the keyboard focus) is
// in sight: itemStart is the item's offset from the area's visible origin, in
// pixels, viewLength the visible length. An item already in sight keeps the
// area where it is; one before the visible part brings it to the start, one
// after it to the end (whole steps, rounded so that the item shows whole); an
// item larger than the view shows its start. Never below 0.
int ScrollStepsToShow(int startSteps, int step, int viewLength, int itemStart, int itemLength);

// ---- Progress window ---------------------------------------------------------

// The first placement over the main window: both centres are the midpoints of
// the rectangles (a negative centre counts as 0); own moves by the difference,
// its left and top kept at 0 or more. `ownCentre` is own's centre before the
// move, which the caller stores as the placement.
struct ProgressPlacement {
  LayoutRect rect;
  LayoutPoint ownCentre;
};
ProgressPlacement PlaceProgressOverMain(const LayoutRect& own, const LayoutRect& main);

}  // namespace velmarod
