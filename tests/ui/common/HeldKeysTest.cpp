// Telling a held key's repeats from a new press of it after the box its
// press closed has gone. The figures are the keyboard's times in ms, worked
// out by hand; the longest gap between repeats is 900 ms in every row.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ui/common/HeldKeys.h"

using namespace velmarod;

namespace {

constexpr std::uint32_t kGap = 900;
constexpr std::uint32_t kWrap = 0xFFFFFFFFu;  // the last time before the keyboard's clock wraps

struct PressRow {
  const char* what;
  std::uint32_t press;
  std::uint32_t lastPress;
  std::uint32_t letGoBy;  // 0: still down when the box closed
  bool repeat;
};

class DroppedKeyPress : public ::testing::TestWithParam<PressRow> {};

TEST_P(DroppedKeyPress, IsTakenForARepeatOnlyWhenItIsOne) {
  const PressRow& row = GetParam();
  EXPECT_EQ(IsRepeatOfDroppedKey(row.press, row.lastPress, row.letGoBy, kGap), row.repeat) << row.what;
}

const std::vector<PressRow> kRows = {
    // Held through the box's closing: repeats come every 40 ms.
    {"a repeat 40 ms after the last press", 10'040, 10'000, 0, true},
    {"a press just at the longest gap", 10'900, 10'000, 0, true},
    {"a press 1 ms past the longest gap is new", 10'901, 10'000, 0, false},
    {"a repeat across the clock's wrap", 39, kWrap - 20, 0, true},
    {"a new press across the clock's wrap", 2'000, kWrap - 20, 0, false},
    // Let go before the box closed (its release went to the box): whatever
    // was pressed before that was queued, a press from then on is the user's.
    {"a queued repeat from before the key was found let go", 10'040, 10'000, 10'100, true},
    {"a quick second press after it was found let go", 10'300, 10'000, 10'100, false},
    {"a press at the very time it was found let go", 10'100, 10'000, 10'100, false},
    {"a queued repeat across the clock's wrap", kWrap - 5, kWrap - 45, 30, true},
    {"a new press across the clock's wrap", 200, kWrap - 45, 30, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, DroppedKeyPress, ::testing::ValuesIn(kRows));

}  // namespace
