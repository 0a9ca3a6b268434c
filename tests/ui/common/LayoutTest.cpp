// The window arithmetic, checked against figures worked out by hand.
#include "ui/common/Layout.h"

#include <gtest/gtest.h>

#include "core/UserInterface.h"

using namespace velmarod;

namespace {

// The main window's controls as a 326 x 232 window might hold them.
MainControlRects SampleControls() {
  MainControlRects r;
  r.start = {220, 10, 295, 33};
  r.quit = {220, 40, 295, 63};
  r.options = {220, 70, 295, 93};
  r.help = {220, 100, 295, 123};
  r.browse = {24, 150, 99, 173};
  r.all = {110, 150, 185, 173};
  r.list = {21, 24, 185, 130};
  r.group = {9, 5, 197, 140};
  return r;
}

}  // namespace

TEST(MainLayout, ArrangesForTheOuterSize) {
  const MainControlRects r = ArrangeMainControls(SampleControls(), 326, 232);
  // Column: right edge 326 - 30 = 296, width 75; gaps of 6 below each button.
  EXPECT_EQ(r.start, (LayoutRect{221, 10, 296, 33}));
  EXPECT_EQ(r.quit, (LayoutRect{221, 39, 296, 62}));
  EXPECT_EQ(r.options, (LayoutRect{221, 68, 296, 91}));
  EXPECT_EQ(r.help, (LayoutRect{221, 97, 296, 120}));
  // Row: bottom 232 - 51 = 181, top 181 - 23 = 158.
  // Group: right 221 - 12 = 209, bottom 158 - 10 = 148.
  EXPECT_EQ(r.group, (LayoutRect{9, 5, 209, 148}));
  // Pair centred: (9 + 209) / 2 - (24 + 185) / 2 = 109 - 104 = 5.
  EXPECT_EQ(r.browse, (LayoutRect{29, 158, 104, 181}));
  EXPECT_EQ(r.all, (LayoutRect{115, 158, 190, 181}));
  // List: right 209 - (21 - 9) = 197, bottom 148 - (24 - 5) + 5 = 134.
  EXPECT_EQ(r.list, (LayoutRect{21, 24, 197, 134}));
}

TEST(MainLayout, WideningBy100MovesTheColumnAndHalfMovesThePair) {
  const MainControlRects base = ArrangeMainControls(SampleControls(), 326, 232);
  const MainControlRects wide = ArrangeMainControls(base, 426, 232);
  for (auto member : {&MainControlRects::start, &MainControlRects::quit, &MainControlRects::options,
                      &MainControlRects::help}) {
    EXPECT_EQ((wide.*member).left, (base.*member).left + 100);
    EXPECT_EQ((wide.*member).Width(), (base.*member).Width());
  }
  EXPECT_EQ(wide.group.Width(), base.group.Width() + 100);
  EXPECT_EQ(wide.list.Width(), base.list.Width() + 100);
  EXPECT_EQ(wide.browse.left, base.browse.left + 50);
  EXPECT_EQ(wide.all.left, base.all.left + 50);
  // Laying out again at the same size changes nothing.
  EXPECT_EQ(ArrangeMainControls(wide, 426, 232), wide);
}

TEST(MainLayout, PairShiftTruncatesTowardZero) {
  MainControlRects r = SampleControls();
  // Group centre (9 + 200) / 2 = 104 (104.5 truncated); pair centre (24 + 185) / 2 = 104.
  r.start = {212, 10, 287, 33};
  const MainControlRects placed = ArrangeMainControls(r, 317 + 0, 232);
  // Column right 287, group right 287 - 75 - 12 = 200.
  ASSERT_EQ(placed.group.right, 200);
  EXPECT_EQ(placed.browse.left, 24);
  // A negative sum halves toward zero too: (-301 + 200) / 2 = -50, not -51;
  // the pair's centre (3 + 185) / 2 = 94, so the shift is -144.
  r.group.left = -301;
  r.browse.left = 3;
  const MainControlRects negative = ArrangeMainControls(r, 317, 232);
  EXPECT_EQ(negative.browse.left, -141);
}

TEST(MainLayout, ScreenEdgeRule) {
  EXPECT_FALSE(ApplyScreenEdgeRule({20, 20, 346, 252}).moved);
  const EdgeRuleResult top = ApplyScreenEdgeRule({100, 5, 426, 237});
  EXPECT_TRUE(top.moved);
  EXPECT_EQ(top.rect, (LayoutRect{100, 20, 426, 252}));
  const EdgeRuleResult both = ApplyScreenEdgeRule({-30, -40, 296, 192});
  EXPECT_EQ(both.rect, (LayoutRect{20, 20, 346, 252}));
}

TEST(MainLayout, MinimumSizeRule) {
  EXPECT_TRUE(NeedsMinimumSizeReset(305, 300, false));
  EXPECT_TRUE(NeedsMinimumSizeReset(400, 191, false));
  EXPECT_FALSE(NeedsMinimumSizeReset(306, 192, false));
  // Minimising reports an empty client area; that is no reason to shrink the
  // stored window.
  EXPECT_FALSE(NeedsMinimumSizeReset(0, 0, true));
  EXPECT_EQ(MinimumSizeRect({200, 150, 500, 300}), (LayoutRect{200, 150, 526, 382}));
  EXPECT_EQ(MinimumSizeRect({5, -3, 100, 100}), (LayoutRect{20, 20, 346, 252}));
}

TEST(Gradient, StripIntensities) {
  for (int i = 0; i <= 50; ++i) {
    EXPECT_EQ(GradientStripIntensity(i), 192) << i;
  }
  EXPECT_EQ(GradientStripIntensity(51), 185);  // (15360 - 9792) / 30 = 185.6
  EXPECT_EQ(GradientStripIntensity(60), 128);  // (15360 - 11520) / 30
  EXPECT_EQ(GradientStripIntensity(79), 6);    // (15360 - 15168) / 30 = 6.4
  for (int i = 51; i < 80; ++i) {
    EXPECT_LT(GradientStripIntensity(i), GradientStripIntensity(i - 1)) << i;
  }
  // Pure blue: 0x00BBGGRR.
  EXPECT_EQ(GradientStripColour(0), 0xC00000u);
  EXPECT_EQ(GradientStripColour(79), 0x060000u);
}

TEST(Gradient, StripsOverlapAndCoverTheWidth) {
  EXPECT_EQ(GradientStripRect(0, 326, 232), (LayoutRect{0, 0, 5, 232}));
  EXPECT_EQ(GradientStripRect(1, 326, 232), (LayoutRect{4, 0, 9, 232}));    // 326 / 80 = 4
  EXPECT_EQ(GradientStripRect(79, 326, 232), (LayoutRect{321, 0, 326, 232}));  // 79 * 326 / 80 = 321
  for (int i = 1; i < 80; ++i) {
    EXPECT_LE(GradientStripRect(i, 326, 232).left, GradientStripRect(i - 1, 326, 232).right) << i;
  }
}

TEST(Placement, CenterInWorkArea) {
  EXPECT_EQ(CenterInWorkArea({0, 0, 1920, 1080}, 800, 600), (LayoutPoint{560, 240}));
  EXPECT_EQ(CenterInWorkArea({0, 0, 1920, 1080}, 2000, 600), (LayoutPoint{0, 240}));
  EXPECT_EQ(CenterInWorkArea({100, 40, 1100, 840}, 300, 201), (LayoutPoint{450, 340}));
}

TEST(Placement, CenterOverParent) {
  // Parent centre (100 + 300 / 2, 50 + 200 / 2) = (250, 150); own 101 x 51.
  EXPECT_EQ(CenterOverParent({0, 0, 101, 51}, {100, 50, 400, 250}), (LayoutRect{200, 125, 301, 176}));
  // Nothing holds it on the screen.
  EXPECT_EQ(CenterOverParent({0, 0, 400, 300}, {0, 0, 100, 100}), (LayoutRect{-150, -100, 250, 200}));
}

TEST(Placement, MinimizedIcon) {
  EXPECT_EQ(MinimizedIconPosition(160, 32, 32, 32), (LayoutPoint{64, 0}));
  EXPECT_EQ(MinimizedIconPosition(33, 33, 32, 32), (LayoutPoint{1, 1}));
}

TEST(Placement, ProgressOverMain) {
  // Main centre (300, 200); own centre (50, 25): moves by (250, 175).
  ProgressPlacement p = PlaceProgressOverMain({0, 0, 100, 50}, {100, 100, 500, 300});
  EXPECT_EQ(p.rect, (LayoutRect{250, 175, 350, 225}));
  EXPECT_EQ(p.ownCentre, (LayoutPoint{50, 25}));
  // A large window over a small main window is kept on the positive side.
  p = PlaceProgressOverMain({0, 0, 600, 400}, {0, 0, 100, 100});
  EXPECT_EQ(p.rect, (LayoutRect{0, 0, 600, 400}));
  // A negative centre counts as 0.
  p = PlaceProgressOverMain({-300, -300, -100, -200}, {0, 0, 400, 400});
  EXPECT_EQ(p.ownCentre, (LayoutPoint{0, 0}));
  // Moved by (200, 200) to (-100, -100), then held at (0, 0).
  EXPECT_EQ(p.rect, (LayoutRect{0, 0, 200, 100}));
}

TEST(Colours, InterpolateColour) {
  // Equal ends: byte-wise mean.
  EXPECT_EQ(InterpolateColour(5, 2, 2, 0x102030, 0x304050), 0x203040u);
  EXPECT_EQ(InterpolateColour(1, 2, 10, 0x112233, 0x445566), 0x112233u);
  EXPECT_EQ(InterpolateColour(11, 2, 10, 0x112233, 0x445566), 0x445566u);
  EXPECT_EQ(InterpolateColour(6, 2, 10, 0x000000, 0x0000FF), 0x00007Fu);
  // Both ends are inside.
  EXPECT_EQ(InterpolateColour(2, 2, 10, 0x000000, 0x0000FF), 0x000000u);
  EXPECT_EQ(InterpolateColour(10, 2, 10, 0x000000, 0x0000FF), 0x0000FFu);
  // Reversed interval: 6 lies between 10 and 2; (255 * (6 - 10) + 0) / (2 - 10) = 127.
  EXPECT_EQ(InterpolateColour(6, 10, 2, 0x000000, 0x0000FF), 0x00007Fu);
  EXPECT_EQ(InterpolateColour(12, 10, 2, 0x000000, 0x0000FF), 0x000000u);
  EXPECT_EQ(InterpolateColour(1, 10, 2, 0x000000, 0x0000FF), 0x0000FFu);
  // Every byte on its own, the fourth always 0.
  EXPECT_EQ(InterpolateColour(5, 0, 10, 0xFF00FF00, 0x00FF00FF), 0x7F7F7Fu);
}

TEST(Colours, ButtonFaceStrokes) {
  const int W = 75, H = 23;
  const auto up = GradientPanelStrokes(W, H, 0, kButtonFace, kButtonHighlight, kButtonShadow, kButtonFrame);
  const auto down = GradientPanelStrokes(W, H, 1, kButtonFace, kButtonHighlight, kButtonShadow, kButtonFrame);
  // Gradient rows 2 .. H - 3 only when not pressed.
  const std::size_t rows = static_cast<std::size_t>(H - 3 - 2 + 1);
  ASSERT_EQ(up.size(), down.size() + rows);
  // First gradient row: InterpolateColour(2, 2, 11, highlight, face) = highlight.
  EXPECT_EQ(up[0], (PanelStroke{false, 2, 2, W - 3, 2, kButtonHighlight}));
  // Row H / 2 = 11 starts the lower half with the face colour.
  EXPECT_EQ(up[11 - 2], (PanelStroke{false, 2, 11, W - 3, 11, kButtonFace}));
  // Row H - 3 = 20: (shadow * 9 + face * 1) / 10 byte-wise, 0x6A6464 / 0xD4C8C8.
  const uint32_t lastRow = InterpolateColour(20, 11, 21, kButtonFace, kButtonShadow);
  EXPECT_EQ(lastRow, ((0x6A * 9 + 0xD4) / 10) << 16 | ((0x64 * 9 + 0xC8) / 10) << 8 | ((0x64 * 9 + 0xC8) / 10));
  EXPECT_EQ(up[rows - 1].colour, lastRow);
  // The outer frame stays put; everything after it moves by one pixel.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(up[rows + i], down[i]) << i;
  }
  for (std::size_t i = 10; i < down.size(); ++i) {
    const PanelStroke& a = up[rows + i];
    const PanelStroke& b = down[i];
    EXPECT_EQ(b.x1, a.x1 + 1) << i;
    EXPECT_EQ(b.y1, a.y1 + 1) << i;
    EXPECT_EQ(b.colour, a.colour) << i;
  }
  // The first corner pixel of the frame sits at (2, 2) when up, (3, 3) when pressed.
  EXPECT_EQ(up[rows + 10], (PanelStroke{true, 2, 2, 2, 2, kButtonFrame}));
  EXPECT_EQ(down[10], (PanelStroke{true, 3, 3, 3, 3, kButtonFrame}));
}

TEST(Captions, MnemonicsAndPosition) {
  EXPECT_EQ(StripMnemonics("&Start"), "Start");
  EXPECT_EQ(StripMnemonics("O&K&"), "OK");
  EXPECT_EQ(StripMnemonics(""), "");
  EXPECT_EQ(CaptionPosition(75, 23, 14, 0), (LayoutPoint{37, 4}));
  EXPECT_EQ(CaptionPosition(75, 23, 14, 1), (LayoutPoint{38, 5}));
}

TEST(MessageBoxSizing, SlotsFollowTheButtonTable) {
  struct Case {
    int type;
    int left, middle, right;
  };
  const Case cases[] = {{0, -1, 0, -1}, {1, 0, -1, 1}, {2, 0, 1, 2}, {3, 0, 1, 2},
                        {4, 0, 1, -1},  {5, 0, -1, 1}, {6, 0, 1, 2}, {0x33, 0, 1, 2}};
  for (const Case& c : cases) {
    const MessageBoxSlots s = GetMessageBoxSlots(c.type);
    EXPECT_EQ(s.left, c.left) << c.type;
    EXPECT_EQ(s.middle, c.middle) << c.type;
    EXPECT_EQ(s.right, c.right) << c.type;
    // Every used place names a button of the layout, and every button has a place.
    const MessageBoxLayout layout = GetMessageBoxLayout(c.type);
    int used = 0;
    for (int index : {s.left, s.middle, s.right}) {
      if (index >= 0) {
        ASSERT_LT(index, static_cast<int>(layout.buttons.size()));
        ++used;
      }
    }
    EXPECT_EQ(used, static_cast<int>(layout.buttons.size())) << c.type;
  }
}

TEST(MessageBoxSizing, FitsTheBoxToItsText) {
  MessageBoxGeometry g;
  g.box = {300, 200, 800, 360};
  g.text = {18, 18, 472, 84};
  g.button1 = {125, 92, 200, 115};
  g.button3 = {210, 92, 285, 115};
  g.button2 = {295, 92, 370, 115};

  // Five lines of 20 pixels: 5 * 20 * 8 / 10 = 80 high; width 400.
  const MessageBoxGeometry fit = FitMessageBoxToText(g, 400, 5, 20);
  EXPECT_EQ(fit.box.Width(), 400);
  EXPECT_EQ(fit.box.left, 300);
  EXPECT_EQ(fit.text, (LayoutRect{18, 18, 378, 98}));
  // Middle button 20 below the text, centred: 400 / 2 - 75 / 2 = 163.
  EXPECT_EQ(fit.button3, (LayoutRect{163, 118, 238, 141}));
  EXPECT_EQ(fit.button1, (LayoutRect{68, 118, 143, 141}));
  EXPECT_EQ(fit.button2, (LayoutRect{258, 118, 333, 141}));
  // Box bottom: top + button 1's bottom + 28 + line height.
  EXPECT_EQ(fit.box.bottom, 200 + 141 + 28 + 20);

  // One more line grows the box by 16 (20 * 8 / 10).
  EXPECT_EQ(FitMessageBoxToText(g, 400, 6, 20).box.Height(), fit.box.Height() + 16);
  // No width keeps the box's own; no lines count as one; no line height as 16.
  const MessageBoxGeometry keep = FitMessageBoxToText(g, -1, 0, 0);
  EXPECT_EQ(keep.box.Width(), 500);
  EXPECT_EQ(keep.text.Width(), 460);
  EXPECT_EQ(keep.text.Height(), 16 * 8 / 10);
}

TEST(MessageBoxSizing, CountsWrappedLines) {
  // Every character 10 pixels wide.
  auto measure = [](const std::string& s) { return static_cast<int>(s.size()) * 10; };
  EXPECT_EQ(CountWrappedLines("", 100, measure), 1);
  EXPECT_EQ(CountWrappedLines("short", 100, measure), 1);
  EXPECT_EQ(CountWrappedLines("one two three four", 100, measure), 2);  // "one two" / "three four"
  EXPECT_EQ(CountWrappedLines("a\nb\r\nc", 100, measure), 3);
  EXPECT_EQ(CountWrappedLines("a\n\nb", 100, measure), 3);
  // A 25-character word at 10 per line takes three lines.
  EXPECT_EQ(CountWrappedLines(std::string(25, 'x'), 100, measure), 3);
  EXPECT_EQ(CountWrappedLines("ab " + std::string(25, 'x'), 100, measure), 4);
}

TEST(OneTimeBox, LayoutFromTheGivenSize) {
  const LayoutRect check{100, 80, 260, 100};
  const LayoutRect ok{12, 90, 87, 113};
  const OneTimeGeometry g = LayoutOneTimeDialog(370, 220, 280, 160, 30, check, ok);
  EXPECT_EQ(g.width, 370);
  EXPECT_EQ(g.height, 220);
  // Client height 190.
  EXPECT_EQ(g.check, (LayoutRect{190, 159, 350, 179}));
  EXPECT_EQ(g.ok, (LayoutRect{15, 159, 90, 182}));
  EXPECT_EQ(g.text, (LayoutRect{20, 15, 350, 155}));
  const OneTimeGeometry kept = LayoutOneTimeDialog(0, -1, 280, 160, 30, check, ok);
  EXPECT_EQ(kept.width, 280);
  EXPECT_EQ(kept.height, 160);
}

TEST(ScreenFit, MessageLinesAreAboutSixtyCharactersAndFitTheScreen) {
  struct Case {
    int charWidth, workWidth, reserved, expected;
  };
  const Case cases[] = {
      {7, 1024, 100, 420},  // 60 x 7 fits beside the icon and margins
      {7, 500, 100, 400},   // the screen leaves less: 500 - 100
      {14, 640, 120, 520},  // double scale: 60 x 14 = 840 is more than 520
      {7, 100, 100, 56},    // no room at all: still 8 characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageWrapWidth(c.charWidth, c.workWidth, c.reserved), c.expected)
        << c.charWidth << " " << c.workWidth << " " << c.reserved;
  }
}

TEST(ScreenFit, RectanglesAreShrunkAndMovedIntoTheWorkArea) {
  const LayoutRect work{0, 30, 1024, 768};
  struct Case {
    LayoutRect rect, expected;
  };
  const Case cases[] = {
      {{100, 100, 500, 400}, {100, 100, 500, 400}},    // inside: unchanged
      {{800, 600, 1200, 900}, {624, 468, 1024, 768}},  // off the lower right: moved back, size kept
      {{-50, 0, 250, 200}, {0, 30, 300, 230}},         // above and left of the area
      {{10, 40, 1500, 900}, {0, 30, 1024, 768}},       // larger than the area: the whole area
      {{300, 100, 500, 1000}, {300, 30, 500, 768}},    // too tall only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitRectInWorkArea(c.rect, work), c.expected) << c.rect.left << "," << c.rect.top;
  }
  const LayoutRect empty{0, 0, 0, 0};
  EXPECT_EQ(FitRectInWorkArea({5, 6, 7, 8}, empty), (LayoutRect{5, 6, 7, 8}));
}

// A control that takes the keyboard focus in a scrolled area is brought into
// sight in whole scroll steps (8 pixels here) of a view 100 pixels long.
TEST(ScrolledAreas, TheFocusedControlIsBroughtIntoSightInBothDirections) {
  struct Case {
    const char* what;
    int startSteps, itemStart, itemLength, expected;
  };
  const Case cases[] = {
      {"in sight: stays", 3, 10, 20, 3},
      {"before the view: back to its start", 10, -30, 20, 6},    // 80 - 30 = 50 -> 48
      {"after the view: on to its end", 0, 95, 20, 2},           // 15 more -> 16
      {"larger than the view, after it: its start", 0, 130, 300, 16},  // 130 -> 128
      {"larger than the view, start in sight: stays", 5, 0, 300, 5},
      {"larger than the view, before it: its start", 20, -60, 300, 12},  // 100 -> 96
      {"before the very beginning: the beginning", 1, -20, 20, 0},
      {"ends exactly at the view's end: stays", 2, 80, 20, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrollStepsToShow(c.startSteps, 8, 100, c.itemStart, c.itemLength), c.expected) << c.what;
  }
  // An area that does not scroll (no step) or shows nothing stays as it is.
  EXPECT_EQ(ScrollStepsToShow(4, 0, 100, 500, 20), 4);
  EXPECT_EQ(ScrollStepsToShow(4, 8, 0, 500, 20), 4);
}

TEST(MessageLines, AreBrokenAtSpacesIntoLinesOfAtMostTheGivenCharacters) {
  struct Case {
    const char* text;
    int maxChars;
    const char* expected;
  };
  const Case cases[] = {
      {"aaa bbb ccc", 11, "aaa bbb ccc"},
      {"aaa bbb ccc", 7, "aaa\nbbb ccc"},                // no lone word on the last line
      {"aaa bbb ccc", 6, "aaa\nbbb\nccc"},               // unless the line before is one word
      {"x yyyyyyyy zzzzzzzzz", 10, "x yyyyyyyy\nzzzzzzzzz"},  // or the two no longer fit a line
      {"aa bb cc dd ee", 8, "aa bb cc\ndd ee"},         // two words are no lone word
      {"aa bb cc dd ee", 5, "aa bb\ncc\ndd ee"},        // only the last line is mended
      {"aa bbbb cccc", 8, "aa bbbb\ncccc"},             // and only into a line that fits
      {"aa bb cc\n\ndd ee ff", 5, "aa\nbb cc\n\ndd\nee ff"},  // each paragraph, with the blank line between
      // A quotation or bracket opened on the line before goes down whole.
      {"Please enter a valid number in the \"Noise Trigger (-100 to 100)\" field", 60,
       "Please enter a valid number in the\n\"Noise Trigger (-100 to 100)\" field"},
      {"one two three (four five) six", 20, "one two three\n(four five) six"},
      {"one two [three four five] six", 22, "one two\n[three four five] six"},
      {"one \"two three four\" five", 14, "one \"two three\nfour\" five"},  // too long to go down
      {"one \"two\" three four \"five six", 16, "one \"two\" three\nfour \"five six"},  // a quote closed is no group
      {"x \"aa bb\" cc dd", 8, "x \"aa\nbb\"\ncc dd"},   // nor is one that closes on the line before
      {"ab (cd) ef gh", 9, "ab (cd)\nef gh"},          // a bracket closed on its line stays
      {"aaa bbb", 7, "aaa bbb"},                          // fits exactly
      {"abcdefghij kl", 4, "abcdefghij\nkl"},             // a longer word stands whole
      {"aa bb\ncc dd", 5, "aa bb\ncc dd"},                // breaks already there are kept
      {"aa bb\ncc dd", 4, "aa\nbb\ncc\ndd"},
      {"aaa   bbb", 4, "aaa\nbbb"},                       // the blanks at a break go
      {"\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9"},  // 5 characters, 9 bytes
      {"      mail@example.org", 20, "      mail@example.org"},  // an indent is no place to break
      {"", 60, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BreakLines(c.text, c.maxChars), c.expected) << c.text << " at " << c.maxChars;
  }
}

// A one-time box taller than the screen is cut to the room there: OK and the
// check box at its new bottom, the text from its old top to 4 above them.
TEST(ScreenFit, AOneTimeBoxTooTallForTheScreenKeepsItsButtonsAtItsBottom) {
  OneTimeGeometry fitted;
  fitted.width = 500;
  fitted.height = 930;
  fitted.text = {20, 12, 480, 850};
  const LayoutRect check{0, 0, 150, 20};
  const LayoutRect ok{0, 0, 80, 30};
  const OneTimeGeometry g = ShrinkOneTimeDialog(fitted, 300, 30, check, ok);
  EXPECT_EQ(g.width, 500);
  EXPECT_EQ(g.height, 330);
  EXPECT_EQ(g.check, (LayoutRect{330, 269, 480, 289}));  // right 20 in, bottom 11 up
  EXPECT_EQ(g.ok, (LayoutRect{15, 262, 95, 292}));       // left 15, bottom 8 up
  EXPECT_EQ(g.text, (LayoutRect{20, 12, 480, 258}));     // 4 above OK, the higher of the two
}

// At double scale a frame of 1 + 1 screen pixels across and 20 + 5 down
// counts as 0 and 10 + 2 of the toolkit's pixels: a window fitted to the
// right and bottom of a 960 x 540 work area (1920 x 1080 on the screen)
// would reach 1922 x 1081 and is trimmed by one of the toolkit's pixels each
// way; a window inside the area, or any at scale 1, keeps its rectangle.
TEST(TrimToWorkAreaOnScreen, TakesOffWhatTheRoundedFrameWouldPutPastTheArea) {
  const LayoutRect work{0, 0, 960, 540};
  const FrameEdges screen{1, 1, 20, 5};
  const FrameEdges counted{0, 0, 10, 2};
  struct Case {
    const char* what;
    LayoutRect outer;
    int scale;
    LayoutRect expected;
  };
  const Case cases[] = {
      // Right: 374*2 + 1 + 586*2 + 1 = 1922, 2 past 1920; bottom: 0 + 20 + 528*2 + 5 = 1081, 1 past 1080.
      {"against the right and bottom", {374, 0, 960, 540}, 2, {374, 0, 959, 539}},
      // 374*2 + 1 + 585*2 + 1 = 1920 and 20 + 527*2 + 5 = 1079: on the screen.
      {"trimmed once already", {374, 0, 959, 539}, 2, {374, 0, 959, 539}},
      {"inside the area", {100, 50, 500, 450}, 2, {100, 50, 500, 450}},
      {"at scale 1", {374, 0, 960, 540}, 1, {374, 0, 960, 540}},
      // 4 screen pixels past on the right at scale 2: two of the toolkit's.
      {"further past", {375, 0, 961, 540}, 2, {375, 0, 959, 539}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimToWorkAreaOnScreen(c.outer, work, c.scale, screen, counted), c.expected) << c.what;
  }
  EXPECT_EQ(TrimToWorkAreaOnScreen({374, 0, 960, 540}, {}, 2, screen, counted), (LayoutRect{374, 0, 960, 540}))
      << "no work area";
}
