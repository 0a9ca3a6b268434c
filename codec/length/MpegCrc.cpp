// The CRC-16 of a protected MPEG audio frame: it follows the four header
// bytes and covers the header's last two bytes and the bits after the CRC
// that say how the frame is coded (layer III's side information, layer II's
// bit allocation and scale factor selection). A frame whose CRC fails is
// decoded with its coding misread.
#include <algorithm>
#include <vector>

#include "codec/length/Checksums.h"

namespace velmarod::length {

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kCrcBytes = 2;

// Reads bits of a frame, most significant first; a read past its end is
// seen afterwards, never made.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), bits_(n * 8) {}
  uint32_t Get(uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i, ++at_) {
      const uint32_t bit = at_ < bits_ ? (p_[at_ / 8] >> (7 - at_ % 8)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }
  size_t At() const { return at_; }
  bool Overran() const { return at_ > bits_; }

 private:
  const uint8_t* p_;
  size_t bits_;
  size_t at_ = 0;
};

// Layer II's bit allocation: the bits of each subband's allocation field,
// by the table the bit rate per channel and the sample rate choose.
std::vector<uint32_t> LayerTwoAllocationBits(bool mpeg1, uint32_t rate, uint32_t kbpsPerChannel) {
  std::vector<uint32_t> bits;
  const auto add = [&bits](size_t count, uint32_t width) { bits.insert(bits.end(), count, width); };
  if (!mpeg1) {
    add(4, 4), add(7, 3), add(19, 2);
  } else if ((rate == 48000 && kbpsPerChannel >= 56) || (kbpsPerChannel >= 56 && kbpsPerChannel <= 80)) {
    add(11, 4), add(12, 3), add(4, 2);
  } else if (rate != 48000 && kbpsPerChannel >= 96) {
    add(11, 4), add(12, 3), add(7, 2);
  } else if (rate != 32000 && kbpsPerChannel <= 48) {
    add(2, 4), add(6, 3);
  } else {
    add(2, 4), add(10, 3);
  }
  return bits;
}

// The protected bits of a layer II frame after its CRC: the allocation of
// every subband (one for both channels from the joint-stereo bound on), then
// two bits of scale factor selection for each channel's allocated subband.
size_t LayerTwoProtectedBits(const uint8_t* body, size_t n, bool mpeg1, uint32_t rate, uint32_t kbps, int channels,
                             uint32_t bound, bool& overran) {
  const std::vector<uint32_t> widths =
      LayerTwoAllocationBits(mpeg1, rate, kbps / static_cast<uint32_t>(channels));
  const size_t subbands = widths.size();
  bound = std::min<uint32_t>(bound, static_cast<uint32_t>(subbands));
  BitReader bits(body, n);
  size_t allocated = 0;
  for (size_t sb = 0; sb < subbands; ++sb) {
    const int coded = sb < bound ? channels : 1;
    for (int ch = 0; ch < coded; ++ch) {
      if (bits.Get(widths[sb]) != 0) allocated += sb < bound ? 1 : static_cast<size_t>(channels);
    }
  }
  overran = bits.Overran();
  return bits.At() + 2 * allocated;
}

}  // namespace

bool MpegFrameCrcHolds(const uint8_t* p, size_t n, int layer, bool mpeg1, uint32_t rate, uint32_t kbps) {
  if (n < kHeaderBytes || (p[1] & 1) != 0) return true;
  if (n < kHeaderBytes + kCrcBytes) return false;
  const uint32_t mode = p[3] >> 6;
  const int channels = mode == 3 ? 1 : 2;
  const uint8_t* body = p + kHeaderBytes + kCrcBytes;
  const size_t bodyBytes = n - kHeaderBytes - kCrcBytes;
  size_t protectedBits = 0;
  if (layer == 3) {
    protectedBits = 8 * (mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17));
  } else if (layer == 2 && kbps != 0) {
    // Joint stereo codes both channels apart up to its bound only.
    const uint32_t bound = mode == 1 ? 4 + 4 * ((p[3] >> 4) & 3) : 32;
    bool overran = false;
    protectedBits = LayerTwoProtectedBits(body, bodyBytes, mpeg1, rate, kbps, channels, bound, overran);
    if (overran) return false;
  } else {
    return true;
  }
  if (protectedBits > 8 * bodyBytes) return false;
  const uint16_t crc = Crc16Bits(Crc16(0xFFFF, p + 2, 2), body, protectedBits);
  return crc == Be16(p + kHeaderBytes);
}

}  // namespace velmarod::length
