// The level rules of the big-clicks methods, bit for bit against the rules
// worked out the slow way: each record's window walked out from it, and the
// references of the window summed from its first record to its last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/declick/BigClicks3.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {
namespace {

struct Window {
  int k, l;
};

Window WalkedWindow(const std::vector<WaveSegment>& list, int j, int W) {
  const int n = static_cast<int>(list.size());
  const int mid = (list[j].start + list[j].end) / 2;
  int k = j;
  while (k > 0 && list[k].start > mid - W) --k;
  int l = j;
  while (l < n - 1 && list[l].end < mid + W) ++l;
  return {k, l};
}

// Mean and sample deviation of the references of k..l that keep accepts;
// false when none is.
template <class Keep>
bool SlowStats(const std::vector<WaveSegment>& list, Window w, Keep keep, double& mean, double& spread) {
  double sum = 0.0, squares = 0.0;
  int m = 0;
  for (int r = w.k; r <= w.l; ++r) {
    const double v = list[r].reference;
    if (!keep(v)) continue;
    sum += v;
    squares += v * v;
    ++m;
  }
  if (m == 0) return false;
  mean = sum / m;
  const double var = m > 1 ? (squares - sum * sum / m) / (m - 1) : 0.0;
  spread = var > 0.0 ? std::sqrt(var) : 0.0;
  return true;
}

void SlowWaveStats(std::vector<WaveSegment>& list, int W) {
  std::vector<WaveSegment> out = list;
  for (size_t j = 0; j < list.size(); ++j) {
    SlowStats(list, WalkedWindow(list, static_cast<int>(j), W), [](double) { return true; }, out[j].level,
              out[j].spread);
  }
  list = out;
}

// Method 3's rule: the references within 1.5 deviations of the window's
// mean; the record's own reference and no spread when none is.
void SlowWaveStats3(std::vector<WaveSegment>& list, int W) {
  std::vector<WaveSegment> out = list;
  for (size_t j = 0; j < list.size(); ++j) {
    const Window w = WalkedWindow(list, static_cast<int>(j), W);
    double M = 0.0, s = 0.0;
    SlowStats(list, w, [](double) { return true; }, M, s);
    if (!SlowStats(list, w, [&](double r) { return std::fabs(r - M) <= 1.5 * s; }, out[j].level, out[j].spread)) {
      out[j].level = list[j].reference;
      out[j].spread = 0.0;
    }
  }
  list = out;
}

// Records as a scan leaves them: each starts where the one before ends.
// Lengths run from 2 to far beyond any window here (so that a window can
// hold its record alone); a list may end on a record of one sample, as a
// scan's may. References: noise, zeros, runs of equal values (whose
// variance rounding can leave below zero) and rare outliers.
std::vector<WaveSegment> ScanOrderList(int n, unsigned seed, bool oneSampleLast) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> shortLen(2, 40), longLen(400, 3000), pick(0, 19);
  std::uniform_real_distribution<double> ref(0.0, 0.2);
  std::vector<WaveSegment> list;
  int32_t start = 0;
  for (int i = 0; i < n; ++i) {
    const int kind = pick(gen);
    const int32_t len = (oneSampleLast && i == n - 1) ? 1 : (kind == 0 ? longLen(gen) : shortLen(gen));
    double r = ref(gen);
    if (kind == 1) r = 0.0;
    if (kind >= 2 && kind <= 5 && i > 0) r = list.back().reference;
    if (kind == 6) r = 3.0 + r;
    list.push_back(WaveSegment{0.0, r, -1.0, -1.0, len, start, start + len - 1});
    start += len - 1;
  }
  return list;
}

void ExpectSameBits(const std::vector<WaveSegment>& got, const std::vector<WaveSegment>& want, const char* what,
                    int n, int W) {
  for (size_t j = 0; j < got.size(); ++j) {
    ASSERT_EQ(std::memcmp(&got[j].level, &want[j].level, sizeof(double)), 0)
        << what << " n " << n << " W " << W << " record " << j << ": " << got[j].level << " vs " << want[j].level;
    ASSERT_EQ(std::memcmp(&got[j].spread, &want[j].spread, sizeof(double)), 0)
        << what << " n " << n << " W " << W << " record " << j << ": " << got[j].spread << " vs " << want[j].spread;
  }
}

// Short lists (every remainder of the records worked out together), long
// ones, windows from none at all to wider than the list, both list ends.
TEST(WaveStatsTest, LevelsMatchWalkedWindowsExactly) {
  std::vector<int> sizes;
  for (int n = 1; n <= 19; ++n) sizes.push_back(n);
  sizes.push_back(1000);
  sizes.push_back(1003);
  for (int n : sizes) {
    for (int W : {0, 1, 7, 60, 200, 5000, 10000000}) {
      for (bool oneSampleLast : {false, true}) {
        const auto list = ScanOrderList(n, static_cast<unsigned>(n * 31 + W), oneSampleLast);
        auto got = list, want = list;
        WaveStats(got.data(), n, W);
        SlowWaveStats(want, W);
        ExpectSameBits(got, want, "WaveStats", n, W);
        got = list, want = list;
        WaveStats3(got.data(), n, W);
        SlowWaveStats3(want, W);
        ExpectSameBits(got, want, "WaveStats3", n, W);
      }
    }
  }
}

// Records worked out together go over each other's references: a NaN
// reference outside a record's window must not reach its level. Within its
// own window the mean takes it, and the outlier test then keeps nothing, so
// method 3's level is the record's own reference.
TEST(WaveStatsTest, NaNReferenceStaysInItsOwnWindow) {
  std::vector<WaveSegment> list(3);
  const double refs[3] = {0.1, std::numeric_limits<double>::quiet_NaN(), 0.3};
  for (int i = 0; i < 3; ++i) list[i] = WaveSegment{0.0, refs[i], 0.0, 0.0, 1001, 1000 * i, 1000 * i + 1000};
  auto got = list, want = list;
  WaveStats(got.data(), 3, 100);
  SlowWaveStats(want, 100);
  EXPECT_TRUE(std::isnan(got[1].level));
  EXPECT_EQ(got[0].level, 0.1);
  ExpectSameBits(got, want, "WaveStats", 3, 100);
  got = list, want = list;
  WaveStats3(got.data(), 3, 100);
  SlowWaveStats3(want, 100);
  EXPECT_TRUE(std::isnan(got[1].level));
  EXPECT_EQ(got[2].level, 0.3);
  ExpectSameBits(got, want, "WaveStats3", 3, 100);
}

}  // namespace
}  // namespace velmarod
