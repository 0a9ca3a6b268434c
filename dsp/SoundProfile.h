#pragma once
// Where the sound of a recording lies in time and in frequency: the power of
// ten octave bands (31 Hz to 16 kHz) in blocks of 40 to 80 ms that overlap
// by half, every channel added, measured as the samples pass. Two profiles
// of one recording, before and after its restoration, tell whether the
// restored file still holds it (CompareSound): what a restoration does (a
// gain, hiss and clicks taken out, a rumble or hum filter, another sample
// rate, a lossy coding, the channels made one) leaves the level of every band
// that carries the music following the source's from one moment to the
// next; a filter that took the music out, or channels that cancelled each
// other, leave bands far below the rest or a level that follows nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmarod {

inline constexpr size_t kSoundBands = 10;

// Band b is the octave around 31.25 Hz x 2^b, from half an octave below its
// centre to half an octave above it.
double SoundBandCentre(size_t b);
double SoundBandLow(size_t b);
double SoundBandHigh(size_t b);

class SoundProfile {
 public:
  // One block: each band's power (the mean square of its samples on the
  // program's scale, the channels added). The frame at its middle is
  // Middle(i): it follows from where the block stands, so a profile of an
  // hour holds no frame numbers.
  struct Block {
    std::array<float, kSoundBands> power{};
    float whole = 0.0f;  // of every frequency above 0 Hz, to the Nyquist frequency
  };
  // Channels beyond these are not measured.
  static constexpr unsigned kChannels = 8;

  // Starts the measure of a stream of `rate` frames a second, dropping what
  // was measured before; 0 measures nothing. Without fold, the fold of the
  // first two channels (FoldLevelDb) is not measured: it is asked of a
  // source only, and a read-back need not pay for it.
  void Start(uint32_t rate, bool fold = true);
  bool Measuring() const { return rate_ != 0; }
  // The samples measured are rounded to steps of q on the program's scale
  // (1/32767 for 16 bits; 0 for float samples). The coarsest step counts:
  // the noise of that rounding is no sound of the recording.
  void NoteStep(double q) { step_ = std::max(step_, q); }
  // The next sample of channel c, on the program's scale (full scale 1.0).
  // Called for every sample of a stream: it only stores the sample, and each
  // block is analysed once it is full.
  void Take(double v, unsigned c) {
    if (c >= takingChannels_) return;
    Channel& ch = channels_[c];
    if (ch.held.empty()) Open(c);
    ch.held[ch.filled] = static_cast<float>(v);
    if (++ch.filled == ch.due) Ready(c);
  }
  // count interleaved samples of `channels` channels, the first of them of
  // channel `first`, each at bytes + i x width: raw(p) x scale on the
  // program's scale. Each channel's samples go straight into its block, one
  // conversion each, the channels side by side up to the end of a block,
  // so that the two channels of a pair are transformed together.
  template <class Raw>
  void TakeInterleaved(const uint8_t* bytes, size_t count, size_t width, unsigned channels, unsigned first, Raw raw,
                       float scale) {
    if (takingChannels_ == 0 || channels == 0) return;
    size_t i = 0;
    unsigned c = first % channels;
    for (; i < count && c != 0; ++i) {
      Take(raw(bytes + i * width) * scale, c);
      if (++c == channels) c = 0;
    }
    const unsigned taken = std::min(channels, takingChannels_);
    for (unsigned k = 0; k < taken; ++k) {
      if (channels_[k].held.empty()) Open(k);
    }
    for (size_t frames = (count - i) / channels; frames > 0;) {
      size_t part = frames;
      for (unsigned k = 0; k < taken; ++k) part = std::min<size_t>(part, channels_[k].due - channels_[k].filled);
      for (unsigned k = 0; k < taken; ++k) {
        Channel& ch = channels_[k];
        const uint8_t* from = bytes + (i + k) * width;
        float* to = ch.held.data() + ch.filled;
        for (size_t f = 0; f < part; ++f) to[f] = raw(from + f * channels * width) * scale;
        ch.filled += static_cast<uint32_t>(part);
      }
      for (unsigned k = 0; k < taken; ++k) {
        if (channels_[k].filled == channels_[k].due) Ready(k);
      }
      i += part * channels;
      frames -= part;
    }
    for (; i < count; ++i) {
      Take(raw(bytes + i * width) * scale, c);
      if (++c == channels) c = 0;
    }
  }
  // count interleaved 16-bit samples (in the byte order of a WAV file's
  // data), as TakeInterleaved takes them; two channels four frames at a
  // time.
  void TakeSixteenBits(const uint8_t* bytes, size_t count, unsigned channels, unsigned first, float scale);
  // n whole numbers of channel c alone, each x scale on the program's scale,
  // as TakeInterleaved takes them (the MPEG decoder's fixed point).
  void TakeScaled(const int32_t* from, size_t n, unsigned c, float scale);
  // The profile of the stream that follows this one (the next link of a
  // chained file) added after it; the joined profile takes no more samples.
  // One of another rate ends the measure: its blocks would not share this
  // one's time.
  void Append(const SoundProfile& next);
  // A part of a stream measured by itself, on a thread of its own: Start,
  // the part beginning at the stream's frame firstFrame, where a block
  // begins (a multiple of BlockLength() / 2). The part holds the blocks that
  // begin within it: it is handed the samples from firstFrame to half a
  // block past where the next part begins. It keeps what JoinPart needs to
  // add it to the parts before it as the profile of the whole stream would
  // have been added up. fold as Start takes it.
  void StartPart(uint32_t rate, uint64_t firstFrame, bool fold = true);
  // The part that follows this profile (the first part, or the parts before
  // joined): its blocks follow this one's last. The profile of the whole
  // stream, to the last rounding; it takes no more samples.
  void JoinPart(SoundProfile part);

  // A profile that waits long before it is compared (a source's, while its
  // restoration runs) holds its blocks packed: the bits of each figure as
  // their difference from the same figure of the block before, most of them
  // a few bytes shorter than the figure. Unpacking gives the very same
  // blocks back. A packed profile takes no more samples; it is compared,
  // appended or joined as it is, but its blocks are read only once it is
  // unpacked.
  void Pack();
  void Unpack();
  bool Packed() const { return packed_; }
  // The blocks, unpacked or not.
  size_t BlockCount() const { return packed_ ? packedCount_ : blocks_.size(); }

  uint32_t Rate() const { return rate_; }
  // Samples a block spans; it moves on by half of them.
  uint32_t BlockLength() const { return length_; }
  // Of a profile that is not packed: a packed one throws std::logic_error.
  const std::vector<Block>& Blocks() const;
  // The frame at the middle of block i, counted from the start of the first
  // link.
  uint64_t Middle(size_t i) const;
  // The power that the rounding of the samples alone gives band b (the
  // whole band for kSoundBands), as a block measures it: white noise of
  // q^2 / 12 in each channel.
  double RoundingPower(size_t b) const;

  // The level of the first two channels folded into one, (left + right) / 2
  // as a mono output or the centre of two channels makes it, against the
  // mean of their own levels, in dB, with the bands weighed as the ear
  // weighs them (A-weighting): 0 for one channel stored twice, about -3 for
  // two channels that share nothing, far below when one channel is the
  // other in reversed polarity. NaN when it is not known: fewer than two
  // channels, no sound well above the rounding of the samples, or a
  // profile started without its fold.
  double FoldLevelDb() const;

 private:
  struct Channel {
    // The samples from the start of the block being filled: room for two
    // blocks, so that a channel can wait for the other of its pair. They are
    // analysed in single precision: its rounding lies some 140 dB below what
    // it measures, far under the rounding of any sample layout.
    std::vector<float> held;
    uint32_t filled = 0;
    uint32_t due = 0;  // Ready is called when filled reaches it
    size_t next = 0;   // the block the held samples make
  };
  void Open(unsigned c);
  // Channel c holds a whole block: it is analysed with the other channel of
  // its pair (0 and 1, 2 and 3, ...) once that one holds the same block too,
  // or alone when the other has no samples, lags by a block or is ahead.
  void Ready(unsigned c);
  // The block of channels first .. first + count - 1 (one or two), which
  // share it, then the next.
  void Analyse(unsigned first, unsigned count);
  // Every frame taken so far, links joined before included.
  uint64_t Taken() const;

  uint32_t rate_ = 0;
  unsigned takingChannels_ = 0;  // kChannels while started and not joined to another, else 0
  uint32_t length_ = 0;
  double step_ = 0.0;
  unsigned measured_ = 0;  // channels measured
  uint64_t joined_ = 0;    // frames of the links joined into this profile
  std::array<uint32_t, kSoundBands + 1> edgeBins_{};  // band b: bins edgeBins_[b] .. edgeBins_[b + 1] - 1
  double scale_ = 0.0;                                 // from the sum of squares of bins to the mean square
  std::vector<float> window_;
  std::array<Channel, kChannels> channels_;
  std::vector<Block> blocks_;
  // The blocks packed (Pack), when packed_; blocks_ is then empty.
  bool packed_ = false;
  size_t packedCount_ = 0;
  std::vector<uint64_t> packedBits_;
  // Of each link joined after the first: its first block, and the frames
  // before it (the middle of its blocks counts on from there).
  struct Link {
    size_t first = 0;
    uint64_t offset = 0;
  };
  std::vector<Link> links_;
  // Of every block of the first two channels analysed together, each band's
  // power: of the two channels added, and of their fold.
  std::array<double, kSoundBands> pairPower_{};
  std::array<double, kSoundBands> foldPower_{};
  bool fold_ = true;  // foldPower_ is measured
  // Of a part (StartPart): its first frame in the stream, and the powers each
  // of its blocks added to pairPower_ then foldPower_, in order, so that the
  // sums of the joined parts are made in the order of the whole stream's.
  uint64_t firstFrame_ = 0;
  bool keepsPairBlocks_ = false;
  std::vector<std::array<double, 2 * kSoundBands>> pairBlocks_;
};

// The comparison of a destination's profile with its source's. The frames of
// 100 ms of the destination are taken where its sound matches the source's
// best (a lossy coding delays it), and their overall levels (every
// frequency) are matched: a gain changes nothing, and a rumble taken out
// only raises the rest. The bands that both files can hold (below both of
// their Nyquist frequencies) are compared, each with its share of the
// source's sound as the ear weighs it (A-weighting). A band's share is held
// when its level stays within kBandFallLimitDb of that match and its level
// over time follows the source's (kFollowLimit: the correlation of their
// levels in dB, or of those levels less each frame's loudness, which a
// limiter that holds the loudness still leaves as they were); a band whose
// level hardly moves (a steady tone) is judged by its level alone.
// Nothing is held when the destination's sound stands less than
// kRoundingHeadroomDb above the rounding noise of its own samples while the
// source's stood more than kHeadroomLossDb higher above its own: a gain so
// far down leaves a few steps of the samples.
inline constexpr double kBandFallLimitDb = 20.0;
inline constexpr double kFollowLimit = 0.5;
inline constexpr double kRoundingHeadroomDb = 30.0;
inline constexpr double kHeadroomLossDb = 20.0;
// The destination holds its source's sound when it holds at least this
// share of it.
inline constexpr double kHeldShareLimit = 0.5;

struct SoundBandComparison {
  bool compared = false;  // both files can hold the band
  double share = 0.0;     // of the source's sound, weighted as the ear weighs it
  double levelDb = 0.0;   // the destination against the source, the overall levels matched
  double follows = 1.0;   // the correlation of their levels over time, in dB; 1 when steady
  bool steady = false;    // the source's level in the band hardly moves
  bool held = false;
};

struct SoundComparison {
  // Both profiles hold blocks, and the source sound in the bands compared:
  // otherwise nothing is said.
  bool judged = false;
  // One of the two was never measured (its measure was not started, or
  // ended by a link of another rate): nothing is known of where its sound
  // lies, which proves nothing held.
  bool unmeasured = false;
  double lagSeconds = 0.0;   // how much later the destination's sound comes
  double levelDb = 0.0;      // the destination's overall level against the source's
  uint64_t frames = 0;       // the frames of 100 ms compared
  // How far the sound of each stands above the rounding noise of its
  // samples (infinity for float samples), and whether the destination's is
  // buried in it.
  double headroomDb = 0.0, sourceHeadroomDb = 0.0;
  bool buried = false;
  std::array<SoundBandComparison, kSoundBands> bands{};
  double heldShare = 1.0;        // of the source's sound the destination holds
  double removedShare = 0.0;     // in bands far below the rest
  double buriedShare = 0.0;      // all of it, when the destination is buried in its rounding
  double unfollowedShare = 0.0;  // in bands at their level whose level over time follows nothing of the source's
  bool Holds() const { return !judged || heldShare >= kHeldShareLimit; }
};

// The delay is searched on at most `threads` threads (the calling one
// included); the comparison is the same whatever their number.
SoundComparison CompareSound(const SoundProfile& source, const SoundProfile& destination, unsigned threads = 1);

}  // namespace velmarod
