/*
 * Computes the checksums that stream readers test frames with, and words what they find. The
 * CRC-16 uses a 256-entry table built on first use, with a bit-by-bit tail for bit strings that do
 * not end on a byte. The CRC-32 passes the bytes to zlib. A failure is told by the recording time
 * of its first damaged frame, and AddDamage joins each finding onto the file's damage text.
 */
#include "codec/length/Checksums.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr uint16_t kCrc16Polynomial = 0x8005;

const std::array<uint16_t, 256>& Crc16Table() {
  // The table is built once, at the first call, and shared by every later call.
  static const auto kTable = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 8;
      // Each byte is shifted through eight times, most significant bit first, folding in the
      // polynomial whenever the top bit leaves.
      for (int k = 0; k < 8; ++k) r = (r & 0x8000) != 0 ? (r << 1) ^ kCrc16Polynomial : r << 1;
      t[i] = static_cast<uint16_t>(r);
    }
    return t;
  }();
  return kTable;
}

}  // namespace

uint16_t Crc16(uint16_t crc, const uint8_t* p, size_t n) {
  const std::array<uint16_t, 256>& t = Crc16Table();
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

uint16_t Crc16Bits(uint16_t crc, const uint8_t* p, size_t bitCount) {
  crc = Crc16(crc, p, bitCount / 8);
  // For a bitCount of 13, the table covers p[0], and this loop then takes the top 5 bits of p[1].
  const uint8_t last = bitCount % 8 != 0 ? p[bitCount / 8] : 0;
  for (size_t bit = 0; bit < bitCount % 8; ++bit) {
    const bool in = ((last >> (7 - bit)) & 1) != 0;
    const bool top = (crc & 0x8000) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (in != top) crc ^= kCrc16Polynomial;
  }
  return crc;
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  // zlib takes at most a uInt of bytes a call.
  while (n > 0) {
    // zlib's length is a uInt, so buffers larger than that are fed to it in pieces, each one going
    // on from the CRC before.
    const size_t step = std::min<size_t>(n, std::numeric_limits<uInt>::max());
    crc = static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(step)));
    p += step;
    n -= step;
  }
  return crc;
}

// The 2 bytes of the sync word are left out of the CRC.
bool Ac3FrameCrcHolds(const uint8_t* p, size_t n) { return n > 2 && Crc16(0, p + 2, n - 2) == 0; }

std::string RecordingTimeText(uint64_t sample, uint32_t rate) {
  // Dividing first keeps sample * 10 from overflowing. For example, sample 3678030 at 44100 gives
  // 83 * 10 + 17730 * 10 / 44100 = 834 tenths, which prints as "1:23.4". The result is truncated,
  // not rounded, and a rate of 0 gives 0:00.0.
  const uint64_t tenths = rate == 0 ? 0 : sample / rate * 10 + sample % rate * 10 / rate;
  const uint64_t seconds = tenths / 10;
  if (seconds < 3600) return Format("%I64u:%02I64u.%I64u", seconds / 60, seconds % 60, tenths % 10);
  return Format("%I64u:%02I64u:%02I64u.%I64u", seconds / 3600, seconds / 60 % 60, seconds % 60, tenths % 10);
}

std::string FailedChecksumsText(uint64_t failed, const char* unit, const char* units, uint64_t firstSample,
                                uint32_t rate) {
  const std::string at = RecordingTimeText(firstSample, rate);
  if (failed == 1) return Format("its %s at %s does not match its checksum", unit, at);
  return Format("%I64u of its %s do not match their checksums, the first at %s", failed, units, at);
}

std::string FailedChecksumsInPlacesText(uint64_t places, const char* units, uint64_t firstSample, uint32_t rate) {
  const std::string at = RecordingTimeText(firstSample, rate);
  if (places == 1) return Format("its %s do not match their checksums at %s", units, at);
  return Format("its %s do not match their checksums in %I64u places, the first at %s", units, places, at);
}

void AddDamage(SourceLength& length, const std::string& finding) {
  // An empty finding adds nothing, not even a separator.
  if (finding.empty()) return;
  length.damaged += (length.damaged.empty() ? "" : "; ") + finding;
}

}  // namespace velmarod::length
