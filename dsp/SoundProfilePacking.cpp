// How a profile holds its blocks while it waits: packed. A block is eleven
// floats; read as the whole numbers of their bits, a positive float grows
// with its value, so the difference between a figure and the same figure of
// the block before (which overlaps this one by half) is mostly small, its
// exponent a step or two away. Those differences are stored in Rice codes:
// for each figure, in groups of kGroupBlocks blocks, the low k bits as they
// are and the rest as a count of ones, k chosen for the group. A difference
// far beyond the others of its group (a figure that jumped from silence)
// escapes the count and is stored whole. Every bit pattern, zeros, infinities
// and NaNs included, comes back exactly.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dsp/SoundProfile.h"

namespace velmarod {

namespace {

constexpr size_t kFigures = kSoundBands + 1;

constexpr size_t kGroupBlocks = 32;
// A count of ones this long says that the difference follows whole.
constexpr unsigned kEscapeOnes = 32;
// A difference of two 32-bit patterns, made positive (zigzag): 33 bits.
constexpr unsigned kDifferenceBits = 33;
constexpr unsigned kLowBitsField = 6;  // k, 0 to 33

using Figures = std::array<uint32_t, kFigures>;

Figures FiguresOf(const SoundProfile::Block& block) {
  Figures f;
  for (size_t b = 0; b < kSoundBands; ++b) f[b] = std::bit_cast<uint32_t>(block.power[b]);
  f[kSoundBands] = std::bit_cast<uint32_t>(block.whole);
  return f;
}

SoundProfile::Block BlockOf(const Figures& f) {
  SoundProfile::Block block;
  for (size_t b = 0; b < kSoundBands; ++b) block.power[b] = std::bit_cast<float>(f[b]);
  block.whole = std::bit_cast<float>(f[kSoundBands]);
  return block;
}

uint64_t Zigzag(uint32_t value, uint32_t before) {
  const int64_t d = static_cast<int64_t>(value) - static_cast<int64_t>(before);
  return d >= 0 ? static_cast<uint64_t>(d) << 1 : (static_cast<uint64_t>(-d) << 1) - 1;
}

uint32_t Unzigzag(uint64_t z, uint32_t before) {
  const int64_t d = (z & 1) != 0 ? -static_cast<int64_t>((z + 1) >> 1) : static_cast<int64_t>(z >> 1);
  return static_cast<uint32_t>(static_cast<int64_t>(before) + d);
}

// The bits of one difference with k low bits.
uint64_t CodeBits(uint64_t z, unsigned k) {
  const uint64_t ones = z >> k;
  return ones < kEscapeOnes ? ones + 1 + k : kEscapeOnes + kDifferenceBits;
}

// The k that codes a group's differences in the fewest bits, looked for
// around the width of their mean.
unsigned BestLowBits(const uint64_t* z, size_t n, uint64_t& bits) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += z[i];
  const unsigned around = static_cast<unsigned>(std::bit_width(sum / n));
  unsigned best = 0;
  bits = UINT64_MAX;
  for (unsigned k = around > 2 ? around - 2 : 0; k <= around + 1 && k <= kDifferenceBits; ++k) {
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += CodeBits(z[i], k);
    if (total < bits) {
      bits = total;
      best = k;
    }
  }
  return best;
}

// Bits after bits, the first in the lowest bit of the first word.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint64_t>& words) : words_(words) {}
  // n <= 33 bits of value.
  void Put(uint64_t value, unsigned n) {
    if (n == 0) return;
    value &= (uint64_t{1} << n) - 1;
    word_ |= value << used_;
    if (used_ + n >= 64) {
      words_.push_back(word_);
      word_ = used_ == 0 ? 0 : value >> (64 - used_);
      used_ = used_ + n - 64;
    } else {
      used_ += n;
    }
  }
  void Code(uint64_t z, unsigned k) {
    const uint64_t ones = z >> k;
    if (ones < kEscapeOnes) {
      Put((uint64_t{1} << ones) - 1, static_cast<unsigned>(ones) + 1);
      Put(z, k);
    } else {
      Put((uint64_t{1} << kEscapeOnes) - 1, kEscapeOnes);
      Put(z, kDifferenceBits);
    }
  }
  // The last word, and one of nothing after it, so that a reader may always
  // look at the word after the one it reads.
  void Finish() {
    words_.push_back(word_);
    words_.push_back(0);
  }

 private:
  std::vector<uint64_t>& words_;
  uint64_t word_ = 0;
  unsigned used_ = 0;
};

class BitReader {
 public:
  explicit BitReader(const std::vector<uint64_t>& words) : words_(words) {}
  // The next n <= 33 bits, left where they are.
  uint64_t Peek(unsigned n) const {
    const size_t w = at_ >> 6;
    const unsigned b = at_ & 63;
    uint64_t v = words_[w] >> b;
    if (b + n > 64) v |= words_[w + 1] << (64 - b);
    return v & ((uint64_t{1} << n) - 1);
  }
  uint64_t Get(unsigned n) {
    if (n == 0) return 0;
    const uint64_t v = Peek(n);
    at_ += n;
    return v;
  }
  uint64_t Code(unsigned k) {
    const unsigned ones = static_cast<unsigned>(std::countr_one(Peek(kEscapeOnes + 1)));
    if (ones >= kEscapeOnes) {
      at_ += kEscapeOnes;
      return Get(kDifferenceBits);
    }
    at_ += ones + 1;
    return (static_cast<uint64_t>(ones) << k) | Get(k);
  }

 private:
  const std::vector<uint64_t>& words_;
  size_t at_ = 0;
};

}  // namespace

const std::vector<SoundProfile::Block>& SoundProfile::Blocks() const {
  if (packed_) throw std::logic_error("the blocks of a packed sound profile are read before it is unpacked");
  return blocks_;
}

void SoundProfile::Pack() {
  if (packed_ || blocks_.empty()) return;
  takingChannels_ = 0;
  const size_t n = blocks_.size();
  // The k of each figure of each group, worked out first to size the packed
  // bits, which are written after.
  std::vector<uint8_t> lowBits;
  lowBits.reserve((n + kGroupBlocks - 1) / kGroupBlocks * kFigures);
  uint64_t bits = 0;
  // The differences of a group, figure by figure.
  std::array<std::array<uint64_t, kGroupBlocks>, kFigures> z{};
  const auto differences = [&](size_t from, size_t count) {
    Figures before = from == 0 ? Figures{} : FiguresOf(blocks_[from - 1]);
    for (size_t i = 0; i < count; ++i) {
      const Figures value = FiguresOf(blocks_[from + i]);
      for (size_t f = 0; f < kFigures; ++f) z[f][i] = Zigzag(value[f], before[f]);
      before = value;
    }
  };
  for (size_t from = 0; from < n; from += kGroupBlocks) {
    const size_t count = std::min(kGroupBlocks, n - from);
    differences(from, count);
    for (size_t f = 0; f < kFigures; ++f) {
      uint64_t groupBits = 0;
      lowBits.push_back(static_cast<uint8_t>(BestLowBits(z[f].data(), count, groupBits)));
      bits += kLowBitsField + groupBits;
    }
  }
  std::vector<uint64_t> words;
  words.reserve(static_cast<size_t>(bits / 64) + 2);
  BitWriter out(words);
  size_t group = 0;
  for (size_t from = 0; from < n; from += kGroupBlocks) {
    const size_t count = std::min(kGroupBlocks, n - from);
    differences(from, count);
    for (size_t f = 0; f < kFigures; ++f) {
      const unsigned k = lowBits[group++];
      out.Put(k, kLowBitsField);
      for (size_t i = 0; i < count; ++i) out.Code(z[f][i], k);
    }
  }
  out.Finish();
  packedBits_ = std::move(words);
  packedCount_ = n;
  packed_ = true;
  std::vector<Block>().swap(blocks_);
}

void SoundProfile::Unpack() {
  if (!packed_) return;
  std::vector<Block> blocks(packedCount_);
  BitReader in(packedBits_);
  Figures before{};
  for (size_t from = 0; from < packedCount_; from += kGroupBlocks) {
    const size_t count = std::min(kGroupBlocks, packedCount_ - from);
    std::array<Figures, kGroupBlocks> group;
    for (size_t f = 0; f < kFigures; ++f) {
      const unsigned k = static_cast<unsigned>(in.Get(kLowBitsField));
      uint32_t value = before[f];
      for (size_t i = 0; i < count; ++i) {
        value = Unzigzag(in.Code(k), value);
        group[i][f] = value;
      }
      before[f] = value;
    }
    for (size_t i = 0; i < count; ++i) blocks[from + i] = BlockOf(group[i]);
  }
  blocks_ = std::move(blocks);
  std::vector<uint64_t>().swap(packedBits_);
  packedCount_ = 0;
  packed_ = false;
}

}  // namespace velmarod
