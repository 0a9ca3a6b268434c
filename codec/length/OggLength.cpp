// Ogg (Vorbis, Opus, FLAC, Speex): every page is walked and its checksum
// checked. A stream's last page carries its length in its granule position
// and a mark that the stream ends there; a file of streams one after another
// (a chained file) lasts as long as all of them together. Opus counts its
// pre-skip (the priming a decoder leaves out) in its granule positions.
//
// Granule positions are signed: an encoder that trims the start of its
// stream gives its first pages a position below the samples their packets
// hold, below zero too. The position -1 is none (no packet ends on the page).
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "codec/length/Checked.h"
#include "codec/length/Checksums.h"
#include "codec/length/OggPages.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr uint64_t kNoGranule = ~uint64_t{0};  // -1: no packet ends on the page

// A granule position as the signed count it is.
int64_t Signed(uint64_t granule) { return static_cast<int64_t>(granule); }

// The samples up to a granule position, less those before the start (the
// pre-skip of Opus): none for a position at or before it.
uint64_t SamplesUpTo(uint64_t granule, uint64_t before) {
  return Signed(granule) > 0 && granule > before ? granule - before : 0;
}

struct Stream {
  uint32_t serial = 0;
  const char* codec = nullptr;  // null: no sound (a skeleton, a video stream)
  uint32_t rate = 0;
  uint64_t preSkip = 0;
  // Samples a decoder may give past the last granule position: Speex's
  // decoder gives its last packet whole.
  uint64_t pastGranule = 0;
  bool pastGranuleKnown = true;
  // Vorbis: the most samples of its last packet that may lie past its last
  // granule position, the encoder's padding (a decoder that does not trim
  // its end hands them over): its longest packet less one sample.
  uint64_t endPadding = 0;
  // Vorbis: its header packets still to come after its first page, and the
  // most samples its first packets may decode to before the start that the
  // granule position of its first page of audio sets (an encoder's start
  // trimming, which a decoder may hand over all the same).
  bool startTrimmingRead = false;
  uint64_t headersLeft = 0;
  bool audioMet = false;
  uint64_t startTrimming = 0;
  // Speex: the samples each packet decodes to, the packets after its first
  // page that are headers (its comment and the extra headers it announces),
  // and its encoder's lookahead; 0 samples when its header does not say
  // them plainly.
  uint64_t packetSamples = 0;
  uint64_t headerPackets = 0;
  uint64_t lookahead = 0;
  uint64_t packets = 0;  // ended on its pages after the first
  // Opus: its packets read as they end, each one's samples by its table of
  // contents however the pages split it; what the audio packets that ended
  // after the position before its last one decode to (pageSamples; since
  // its last position: pendingSamples), that position before, and the
  // samples of its last packet. packetsRead is false once its pages do not
  // join into whole packets.
  bool opusPackets = false;
  bool packetsRead = true;
  uint64_t opusHeaders = 0;  // its comment header, still to come
  uint8_t packetHead[2] = {};
  size_t packetHeadBytes = 0;
  bool packetOpen = false;
  uint64_t pageSamples = 0;
  uint64_t pendingSamples = 0;
  uint64_t granuleBefore = 0;
  uint64_t lastPacketSamples = 0;
  uint64_t granule = kNoGranule;
  uint32_t sequence = 0;
  bool ended = false;
  size_t link = 0;  // which of the streams one after another it belongs to
};

// The codec of a stream from its first packet.
void IdentifyStream(const uint8_t* packet, size_t bytes, Stream& s) {
  if (bytes >= 16 && std::memcmp(packet, "\x01vorbis", 7) == 0) {
    s.codec = "Vorbis";
    s.rate = Le32(packet + 12);
    // Its two block sizes, as powers of two from 64 to 8192: a packet
    // decodes to a quarter of its own block and a quarter of the one before,
    // so half the long block at most.
    if (bytes >= 30) {
      const unsigned shortBlock = packet[28] & 0x0Fu, longBlock = packet[28] >> 4;
      if (shortBlock >= 6 && longBlock <= 13 && shortBlock <= longBlock) {
        s.endPadding = (uint64_t{1} << longBlock) / 2 - 1;
        s.pastGranule = s.endPadding;
      }
      s.headersLeft = 2;  // its comment and setup headers
      s.startTrimmingRead = true;
    }
  } else if (bytes >= 19 && std::memcmp(packet, "OpusHead", 8) == 0) {
    s.codec = "Opus";
    s.rate = 48000;  // Opus counts its granule positions at 48 kHz, whatever the input was
    s.preSkip = Le16(packet + 10);
    s.headersLeft = 1;  // its comment header
    s.startTrimmingRead = true;
    s.opusPackets = true;
    s.opusHeaders = 1;
  } else if (bytes >= 13 + 4 + 34 && std::memcmp(packet, "\x7F" "FLAC", 5) == 0 &&
             std::memcmp(packet + 9, "fLaC", 4) == 0) {
    s.codec = "FLAC";
    const uint8_t* info = packet + 17;
    s.rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
  } else if (bytes >= 40 && std::memcmp(packet, "Speex   ", 8) == 0) {
    s.codec = "Speex";
    s.rate = Le32(packet + 36);
    // A packet of frames_per_packet frames of frame_size samples each.
    constexpr uint64_t kLongestPacket = 1 << 16;
    const uint64_t packetSamples = bytes >= 68 ? uint64_t{Le32(packet + 56)} * Le32(packet + 64) : 0;
    s.pastGranuleKnown = packetSamples != 0 && packetSamples <= kLongestPacket;
    s.pastGranule = s.pastGranuleKnown ? packetSamples : 0;
    // The lookahead of each mode: narrowband analyses a window of 200
    // samples for its frames of 160, 40 ahead; wideband and ultra-wideband
    // split their band in two with a filter of 64 taps, which doubles the
    // lower band's lookahead and adds the filter's own delay of 63.
    static constexpr uint64_t kLookahead[] = {40, 2 * 40 + 63, 2 * (2 * 40 + 63) + 63};
    const uint32_t mode = bytes >= 72 ? Le32(packet + 40) : 3;
    if (s.pastGranuleKnown && mode < 3 && Le32(packet + 56) == 160u << mode) {
      s.packetSamples = packetSamples;
      s.headerPackets = SaturatingAdd(1, Le32(packet + 68));
      s.lookahead = kLookahead[mode];
    }
  }
}

// The samples (at 48 kHz) of the Opus packet of bytes bytes at p, by its
// table of contents: its frames times their length (2.5 to 60 ms).
uint64_t OpusPacketSamples(const uint8_t* p, size_t bytes) {
  if (bytes == 0) return 0;
  const unsigned config = p[0] >> 3;
  static constexpr uint64_t kSilk[] = {480, 960, 1920, 2880};
  static constexpr uint64_t kCelt[] = {120, 240, 480, 960};
  const uint64_t frame = config < 12 ? kSilk[config & 3] : config < 16 ? 480u << (config & 1) : kCelt[config & 3];
  const unsigned code = p[0] & 3;
  const uint64_t frames = code == 0 ? 1 : code < 3 ? 2 : bytes >= 2 ? (p[1] & 0x3Fu) : 0;
  return frames * frame;
}

// Reads the packets of an Opus stream that end on a page (its page after the
// first): the samples of the audio packets among them, each by its first
// bytes, which a packet begun on a page before brings along.
void ReadOpusPackets(const OggPage& page, Stream& s) {
  if (!s.opusPackets || !s.packetsRead) return;
  // A page that goes on with a packet no page before began, or that begins
  // anew while one is open: its pages do not join.
  if (((page.flags & 0x01) != 0) != s.packetOpen) {
    s.packetsRead = false;
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < page.segments; ++i) {
    const size_t segment = page.lacing[i];
    for (size_t k = 0; k < segment && s.packetHeadBytes < sizeof s.packetHead; ++k) {
      s.packetHead[s.packetHeadBytes++] = page.body[at + k];
    }
    at += segment;
    if (segment == 255) {
      s.packetOpen = true;
      continue;
    }
    if (s.opusHeaders != 0) {
      --s.opusHeaders;
    } else {
      s.lastPacketSamples = OpusPacketSamples(s.packetHead, s.packetHeadBytes);
      s.pendingSamples = SaturatingAdd(s.pendingSamples, s.lastPacketSamples);
    }
    s.packetHeadBytes = 0;
    s.packetOpen = false;
  }
}

// What the audio packets ended on a page decode to at most: packets after
// the first ended ones that are headers. Vorbis: half its long block each;
// Opus: by each one's table of contents.
uint64_t AudioPacketSamples(const OggPage& page, const Stream& s, uint64_t headers) {
  if (s.endPadding != 0) return SaturatingMul(page.packetsEnded - headers, s.endPadding + 1);
  uint64_t samples = 0;
  uint64_t ended = 0;
  size_t start = 0, at = 0;
  bool continued = (page.flags & 0x01) != 0;  // its first bytes end a packet begun before
  for (size_t i = 0; i < page.segments; ++i) {
    at += page.lacing[i];
    if (page.lacing[i] == 255) continue;
    if (ended++ >= headers && !continued) samples += OpusPacketSamples(page.body + start, at - start);
    continued = false;
    start = at;
  }
  return samples;
}

// The first page of a stream's audio states where the packets ended on it
// end; a position below what they decode to (below zero too) sets the start
// after the first of their samples: the encoder trimmed them. At most all
// their samples lie before the start, and as many of the next page's as the
// position lies below zero.
void NoteStartTrimming(const OggPage& page, Stream& s) {
  if (s.audioMet || !s.startTrimmingRead) return;
  if (page.packetsEnded <= s.headersLeft) {
    s.headersLeft -= page.packetsEnded;
    return;
  }
  s.audioMet = true;
  if (page.granule == kNoGranule) return;
  const int64_t most = static_cast<int64_t>(std::min(AudioPacketSamples(page, s, s.headersLeft), kMostCountedSamples));
  // (Opus counts its pre-skip in its positions, and in what its packets
  // decode to: a decoder that hands it over is allowed for already.)
  const int64_t position = std::max<int64_t>(Signed(page.granule), -static_cast<int64_t>(kMostCountedSamples));
  if (position < most) s.startTrimming = static_cast<uint64_t>(most - position);
}

// The recording before the page at hand, in samples at rate (the first
// sound stream's): the last granule position of every sound stream so far.
uint64_t HeardSoFar(const std::vector<Stream>& streams, uint32_t& rate) {
  uint64_t heard = 0;
  rate = 0;
  for (const Stream& s : streams) {
    if (s.codec == nullptr || s.rate == 0) continue;
    if (rate == 0) rate = s.rate;
    if (s.granule == kNoGranule) continue;
    const uint64_t own = SamplesUpTo(s.granule, s.preSkip);
    heard = SaturatingAdd(heard, s.rate == rate ? own : own / s.rate * rate + own % s.rate * rate / s.rate);
  }
  return heard;
}

}  // namespace

bool ReadOggLength(ByteReader& bytes, SourceLength& length) {
  if (!bytes.Holds(0, "OggS")) return false;
  length.kind = "Ogg";
  const uint64_t end = BeforeTrailingTags(bytes, 0);
  std::vector<Stream> streams;
  // Each stream of a link by its serial number: a file of many streams and
  // many pages costs no search through all the streams for every page.
  std::map<std::pair<size_t, uint32_t>, size_t> streamOf;
  size_t link = 0;
  bool linkHasPages = false;  // a page other than a first page was met in this link
  uint64_t lostStretches = 0, lostBytes = 0, missingPages = 0;
  uint64_t firstLostSample = 0;  // where the first lost stretch lies in the recording
  uint32_t firstLostRate = 0;
  bool runsPast = false;
  bool strayPages = false;
  // A granule position below the one before it in the same stream: the
  // pages state less than they hold (a decoder trims its end to the last
  // one all the same, and its decode would be its own witness). Positions
  // compare as the signed counts they are: a first position below zero is
  // an encoder's start trimming, and the next one above it goes on.
  uint64_t backFrom = 0, backTo = 0;
  uint32_t backRate = 0;
  bool goesBack = false;
  OggPageWalk walk(bytes, end);
  OggPage page;
  uint64_t lost = 0;
  for (OggPageWalk::Step step; (step = walk.Next(page, lost)) != OggPageWalk::Step::End;) {
    if (step == OggPageWalk::Step::RunsPast) {
      runsPast = true;
      break;
    }
    if (step == OggPageWalk::Step::Lost) {
      if (lostStretches++ == 0) firstLostSample = HeardSoFar(streams, firstLostRate);
      lostBytes += lost;
      continue;
    }
    if ((page.flags & 0x02) != 0) {
      // A first page after the pages of the streams before it begins the
      // next stream of a chained file.
      if (linkHasPages) {
        ++link;
        linkHasPages = false;
      }
      Stream s;
      s.serial = page.serial;
      s.link = link;
      s.sequence = page.sequence;
      IdentifyStream(page.body, page.bodyBytes, s);
      // A stream that begins twice in one link is two streams side by side;
      // its later pages go on the first.
      streamOf.emplace(std::make_pair(link, page.serial), streams.size());
      streams.push_back(s);
      continue;
    }
    linkHasPages = true;
    const auto found = streamOf.find({link, page.serial});
    if (found == streamOf.end()) {
      strayPages = true;
      continue;
    }
    Stream* stream = &streams[found->second];
    if (page.sequence > stream->sequence + 1) missingPages += page.sequence - stream->sequence - 1;
    stream->sequence = page.sequence;
    stream->packets += page.packetsEnded;
    NoteStartTrimming(page, *stream);
    ReadOpusPackets(page, *stream);
    if (page.granule != kNoGranule) {
      stream->granuleBefore = stream->granule == kNoGranule ? 0 : stream->granule;
      stream->pageSamples = std::exchange(stream->pendingSamples, 0);
      // Before the stream has passed its start (its header pages stand at 0,
      // its first pages may stand below), no position goes back.
      if (!goesBack && stream->codec != nullptr && stream->rate != 0 && stream->granule != kNoGranule &&
          Signed(stream->granule) > 0 && Signed(page.granule) < Signed(stream->granule)) {
        goesBack = true;
        backFrom = stream->granule;
        backTo = page.granule;
        backRate = stream->rate;
      }
      stream->granule = page.granule;
    }
    if ((page.flags & 0x04) != 0) stream->ended = true;
  }

  // What is heard: the sound streams, one after another. Two sound streams
  // side by side in one link cannot both be the recording.
  std::vector<const Stream*> sound;
  for (const Stream& s : streams) {
    if (s.codec == nullptr) continue;
    if (!sound.empty() && sound.back()->link == s.link) {
      length.uncounted = "it holds several sound streams side by side";
      return true;
    }
    sound.push_back(&s);
  }
  if (sound.empty()) {
    length.uncounted = "it holds no Vorbis, Opus, FLAC or Speex stream";
    return true;
  }
  length.kind = std::string("Ogg ") + sound.front()->codec;
  for (const Stream* s : sound) {
    if (std::strcmp(s->codec, sound.front()->codec) != 0) length.kind = "Ogg";
  }
  length.rate = sound.front()->rate;
  bool allCounted = length.rate != 0;
  uint64_t stated = 0;
  bool statedKnown = true;
  const bool pagesWhole = !runsPast && lostStretches == 0 && missingPages == 0 && !strayPages && !goesBack;
  bool byPackets = false;
  bool byOpusPackets = false;
  for (const Stream* s : sound) {
    if (s->granule == kNoGranule || s->rate == 0) {
      allCounted = false;
      continue;
    }
    uint64_t own = SamplesUpTo(s->granule, s->preSkip);
    // A Speex encoder may end its stream at the samples it was given and
    // its lookahead, which its last packet does not reach: the recording
    // is what the packets hold. Only from a stream whose pages are all
    // there, and by no more than the lookahead: a granule position further
    // ahead states audio that is not in the file.
    if (pagesWhole && s->ended && s->packetSamples != 0) {
      const uint64_t audio = s->packets > s->headerPackets ? s->packets - s->headerPackets : 0;
      const uint64_t held = SaturatingMul(audio, s->packetSamples);
      if (own > held && own - held <= s->lookahead) {
        own = held;
        byPackets = true;
      }
    }
    // An Opus encoder may end its stream at the samples it was given, a
    // few of which (its resampler's delay) its last packet does not reach:
    // the recording is what the packets hold. Only from a stream whose
    // pages are all there and join into whole packets, and by less than its
    // last packet: a position a packet or more ahead states audio that is
    // not in the file.
    if (pagesWhole && s->ended && s->opusPackets && s->packetsRead && !s->packetOpen &&
        Signed(s->granuleBefore) >= 0 && s->lastPacketSamples != 0) {
      const uint64_t packetsEnd = SaturatingAdd(s->granuleBefore, s->pageSamples);
      if (Signed(s->granule) > 0 && s->granule > packetsEnd && s->granule - packetsEnd < s->lastPacketSamples) {
        own = SamplesUpTo(packetsEnd, s->preSkip);
        byOpusPackets = true;
      }
    }
    // A stream at another rate, in the first one's samples: never more
    // than it holds.
    length.samples = SaturatingAdd(length.samples,
                                   s->rate == length.rate ? own : SaturatingMul(own, length.rate) / s->rate);
    // The most it may give: its whole granule position, the pre-skip that
    // a decoder may hand over too included; at another rate, never less.
    const uint64_t most =
        SaturatingAdd(SaturatingAdd(SamplesUpTo(s->granule, 0), s->pastGranule), s->startTrimming);
    stated = SaturatingAdd(stated, s->rate == length.rate
                                       ? most
                                       : SaturatingAdd(SaturatingMul(most, length.rate), s->rate - 1) / s->rate);
    statedKnown = statedKnown && s->pastGranuleKnown;
  }
  length.counted = allCounted;
  // The padding at the end of a stream is cut from its decode where the
  // file is that stream alone (each stream of a chained file is decoded,
  // and cut, on its own).
  if (allCounted && sound.size() == 1) length.endPadding = sound.front()->endPadding;
  if (allCounted && statedKnown) {
    length.statedMost = stated;
    length.statedBy = sound.size() == 1 ? "the granule position of its last Ogg page"
                                        : Format("the sum of the granule positions of the last pages of its %I64u "
                                                 "Ogg streams",
                                                 static_cast<uint64_t>(sound.size()));
  }
  if (!allCounted) length.uncounted = "a stream of it says no length in its pages";
  length.countedBy = sound.size() == 1 ? "the granule position of its last page"
                                       : Format("the granule positions of the last pages of its %I64u streams",
                                                static_cast<uint64_t>(sound.size()));
  if (byPackets) length.countedBy += ", less the Speex encoder's lookahead that its packets do not hold";
  if (byOpusPackets) length.countedBy += ", up to the end of its last packet, which that position passes";
  const Stream* open = nullptr;
  for (const Stream* s : sound) {
    if (!s->ended && open == nullptr) open = s;
  }
  if (runsPast) {
    length.cut = "its last page runs past the end of the file";
  } else if (open != nullptr) {
    length.cut = "its stream ends without its last page";
  }
  if (lostStretches != 0) {
    length.damaged = LostBytesText(lostStretches, lostBytes, "Ogg pages whose checksum holds") +
                     (lostStretches == 1 ? ", at " : ", the first at ") +
                     RecordingTimeText(firstLostSample, firstLostRate);
  } else if (missingPages != 0) {
    length.damaged = Format("%I64u of its pages are missing", missingPages);
  } else if (strayPages) {
    length.damaged = "it holds pages of a stream that does not begin in it";
  }
  if (goesBack) {
    AddDamage(length, Format("the granule position of one of its pages goes back from %s to %s, so its pages state "
                             "less audio than they hold",
                             RecordingTimeText(SamplesUpTo(backFrom, 0), backRate),
                             RecordingTimeText(SamplesUpTo(backTo, 0), backRate)));
  }
  return true;
}

}  // namespace velmarod::length
