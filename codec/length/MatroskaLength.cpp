// Matroska and WebM (MKA): the segment's duration, less the codec delay of
// its sound track and the padding its last block says a decoder discards.
// The segment and every element at its top level must fit in the file, and
// so must every element its seek head and its index (Cues) place: one that
// lies past the end shows the file cut. A segment written as a stream says
// no duration: with an index, its last cluster's last block tells how long
// it is; without one, nothing in it does. Every CRC-32 element the file
// carries (a writer may open its header, the segment's top-level elements
// and every cluster with one) must hold over the rest of its element: one
// that fails shows the file damaged, a cluster by its time in the recording.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/length/Beyond.h"
#include "codec/length/Checked.h"
#include "codec/length/Checksums.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kCodecDelay = 0x56AA;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueClusterPosition = 0xF1;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kOutputSamplingFrequency = 0x78B5;
constexpr uint32_t kBitDepth = 0x6264;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kClusterTimestamp = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kBlockDuration = 0x9B;
constexpr uint32_t kDiscardPadding = 0x75A2;
constexpr uint32_t kCrc32 = 0xBF;
constexpr uint32_t kTags = 0x1254C367;
constexpr uint32_t kChapters = 0x1043A770;
constexpr uint32_t kAttachments = 0x1941A469;
constexpr uint32_t kAttachedFile = 0x61A7;
constexpr uint32_t kFileMediaType = 0x4660;
constexpr uint32_t kFileData = 0x465C;
constexpr uint32_t kFileName = 0x466E;
constexpr uint32_t kTag = 0x7373;
constexpr uint32_t kTargets = 0x63C0;
constexpr uint32_t kTargetTypeValue = 0x68CA;
constexpr uint32_t kTagTrackUid = 0x63C5;
constexpr uint32_t kTagEditionUid = 0x63C9;
constexpr uint32_t kTagChapterUid = 0x63C4;
constexpr uint32_t kTagAttachmentUid = 0x63C6;
constexpr uint32_t kSimpleTag = 0x67C8;
constexpr uint32_t kTagName = 0x45A3;
constexpr uint32_t kTagString = 0x4487;
constexpr uint32_t kTagBinary = 0x4485;
// The longest media type kept of an attached file.
constexpr uint64_t kLongestMediaType = 256;
constexpr uint32_t kAudioTrack = 2;
// Elements read whole (Info, Tracks) are small; a larger one is no header.
constexpr uint64_t kLargestHeaderElement = uint64_t{16} << 20;
constexpr uint64_t kLargestCluster = uint64_t{64} << 20;
// Of a sound track's codec: the longest name kept, the bytes of its private
// data kept (a FLAC stream's "fLaC" and STREAMINFO block with its header).
constexpr uint64_t kLongestCodecId = 64;
constexpr uint64_t kPrivateHeadBytes = 64;
// Elements before the list of tracks (a seek head, Void, Info, tags,
// chapters, attachments) looked past at most, each by its header alone.
constexpr int kMostElementsBeforeTracks = 64;
// Timestamps and durations are taken at most this many ticks (at a
// nanosecond a tick, 36 years): a block's cluster time, its own offset and
// its duration then add up without leaving 64 signed bits, and a sum this
// large counts no recording anyway.
constexpr uint64_t kMostTicks = uint64_t{1} << 60;

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;
  bool unknownSize = false;
  size_t headerBytes = 0;
};

// The element header at p (n bytes there); false when it is no header.
bool ReadElement(const uint8_t* p, size_t n, Element& e) {
  if (n < 2 || p[0] == 0) return false;
  const int idBytes = std::countl_zero(p[0]) + 1;
  if (idBytes > 4 || static_cast<size_t>(idBytes) >= n) return false;
  e.id = 0;
  for (int i = 0; i < idBytes; ++i) e.id = (e.id << 8) | p[i];
  const uint8_t first = p[idBytes];
  if (first == 0) return false;
  const int sizeBytes = std::countl_zero(first) + 1;
  if (static_cast<size_t>(idBytes + sizeBytes) > n) return false;
  uint64_t size = first & (0xFFu >> sizeBytes);
  bool allOnes = size == (0xFFu >> sizeBytes);
  for (int i = 1; i < sizeBytes; ++i) {
    size = (size << 8) | p[idBytes + i];
    allOnes = allOnes && p[idBytes + i] == 0xFF;
  }
  e.size = size;
  e.unknownSize = allOnes;
  e.headerBytes = static_cast<size_t>(idBytes + sizeBytes);
  return true;
}

uint64_t UnsignedOf(const uint8_t* p, uint64_t size) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < size && i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

int64_t TicksOf(const uint8_t* p, uint64_t size) {
  return static_cast<int64_t>(std::min(UnsignedOf(p, size), kMostTicks));
}

int64_t SignedOf(const uint8_t* p, uint64_t size) {
  if (size == 0 || size > 8) return 0;
  const uint64_t v = UnsignedOf(p, size);
  const int shift = static_cast<int>(64 - 8 * size);
  return static_cast<int64_t>(v << shift) >> shift;
}

double FloatOf(const uint8_t* p, uint64_t size) {
  if (size == 4) {
    const uint32_t bits = static_cast<uint32_t>(UnsignedOf(p, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (size == 8) {
    const uint64_t bits = UnsignedOf(p, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return 0.0;
}

// Calls visit(element, payload) for each child in b[begin, end).
template <class Visit>
void Children(const std::vector<uint8_t>& b, size_t begin, size_t end, const Visit& visit) {
  for (size_t at = begin; at < end;) {
    Element e;
    if (!ReadElement(b.data() + at, end - at, e) || e.unknownSize || e.size > end - at - e.headerBytes) return;
    visit(e, at + e.headerBytes);
    at += e.headerBytes + static_cast<size_t>(e.size);
  }
}

struct SoundTrackInfo {
  uint64_t number = 0;
  double rate = 0;
  uint64_t codecDelayNs = 0;
  // Samples at its start that a decoder never gives and that the writer may
  // have counted in its block timestamps all the same.
  uint64_t firstPacketSamples = 0;
  // How its samples are coded, for what a WAV file made to match it keeps.
  std::string codecId;
  uint64_t bitDepth = 0;
  std::vector<uint8_t> codecPrivateHead;
};

// The first packet of a Vorbis stream only primes the decoder's overlap and
// gives no audio, while a writer may give it the duration of half a block:
// at most half of the long block that the identification header in the
// track's private data names (8192 samples, the longest, when it cannot be
// read).
uint64_t VorbisFirstPacketSamples(const uint8_t* p, uint64_t size) {
  constexpr uint64_t kLongestBlockHalf = 4096;
  // Xiph lacing: the number of packets less one, the sizes of all but the
  // last in runs of 255, then the packets; the identification header first.
  if (size < 2 || p[0] != 2) return kLongestBlockHalf;
  uint64_t at = 1;
  for (int laced = 0; laced < 2; ++laced) {
    while (at < size && p[at] == 255) ++at;
    if (at >= size) return kLongestBlockHalf;
    ++at;
  }
  constexpr uint64_t kBlockSizes = 28;
  if (size - at <= kBlockSizes || std::memcmp(p + at, "\x01vorbis", 7) != 0) return kLongestBlockHalf;
  const unsigned longExponent = p[at + kBlockSizes] >> 4;
  return longExponent >= 6 && longExponent <= 13 ? (uint64_t{1} << longExponent) / 2 : kLongestBlockHalf;
}

SoundTrackInfo FirstSoundTrack(const std::vector<uint8_t>& tracks) {
  SoundTrackInfo found;
  Children(tracks, 0, tracks.size(), [&](const Element& entry, size_t at) {
    if (entry.id != kTrackEntry || found.number != 0) return;
    SoundTrackInfo t;
    uint64_t type = 0;
    double output = 0;
    bool vorbis = false;
    size_t privateAt = 0;
    uint64_t privateBytes = 0;
    Children(tracks, at, at + entry.size, [&](const Element& e, size_t p) {
      const uint8_t* v = tracks.data() + p;
      if (e.id == kTrackNumber) t.number = UnsignedOf(v, e.size);
      if (e.id == kTrackType) type = UnsignedOf(v, e.size);
      if (e.id == kCodecDelay) t.codecDelayNs = UnsignedOf(v, e.size);
      if (e.id == kCodecId) {
        vorbis = e.size == 8 && std::memcmp(v, "A_VORBIS", 8) == 0;
        // A codec's name is a few letters: a longer one names none read here.
        if (e.size <= kLongestCodecId) t.codecId.assign(reinterpret_cast<const char*>(v), e.size);
      }
      if (e.id == kCodecPrivate) {
        privateAt = p;
        privateBytes = e.size;
      }
      if (e.id == kAudio) {
        Children(tracks, p, p + e.size, [&](const Element& a, size_t q) {
          if (a.id == kSamplingFrequency) t.rate = FloatOf(tracks.data() + q, a.size);
          if (a.id == kOutputSamplingFrequency) output = FloatOf(tracks.data() + q, a.size);
          if (a.id == kBitDepth) t.bitDepth = UnsignedOf(tracks.data() + q, a.size);
        });
      }
    });
    // A stream with spectral band replication decodes at its output rate.
    if (output > 0) t.rate = output;
    if (vorbis) t.firstPacketSamples = VorbisFirstPacketSamples(tracks.data() + privateAt, privateBytes);
    const auto privateHead = tracks.begin() + static_cast<std::ptrdiff_t>(privateAt);
    t.codecPrivateHead.assign(privateHead,
                              privateHead + static_cast<std::ptrdiff_t>(std::min(privateBytes, kPrivateHeadBytes)));
    if (type == kAudioTrack && t.number != 0) found = t;
  });
  return found;
}

// What the last cluster says of the sound track's last block: where it ends
// (in timestamp ticks, at least where it starts) and the padding a decoder
// discards from it.
struct LastBlock {
  bool found = false;
  int64_t endTicks = 0;
  int64_t discardNs = 0;
};

LastBlock ReadLastBlock(const std::vector<uint8_t>& cluster, uint64_t track) {
  LastBlock last;
  int64_t clusterTicks = 0;
  // The track number of a block, and its timestamp relative to its cluster.
  const auto blockOf = [&](size_t at, uint64_t size, uint64_t& number, int64_t& ticks) {
    if (size < 4) return false;
    const uint8_t* p = cluster.data() + at;
    const int numberBytes = std::countl_zero(p[0]) + 1;
    if (numberBytes > 4 || static_cast<uint64_t>(numberBytes) + 2 > size) return false;
    number = p[0] & (0xFFu >> numberBytes);
    for (int i = 1; i < numberBytes; ++i) number = (number << 8) | p[i];
    ticks = static_cast<int16_t>(Be16(p + numberBytes));
    return true;
  };
  Children(cluster, 0, cluster.size(), [&](const Element& e, size_t at) {
    uint64_t number = 0;
    int64_t ticks = 0;
    if (e.id == kClusterTimestamp) clusterTicks = TicksOf(cluster.data() + at, e.size);
    if (e.id == kSimpleBlock && blockOf(at, e.size, number, ticks) && number == track) {
      last = {true, clusterTicks + ticks, 0};
    }
    if (e.id == kBlockGroup) {
      LastBlock group;
      int64_t duration = 0;
      Children(cluster, at, at + e.size, [&](const Element& g, size_t p) {
        if (g.id == kBlock && blockOf(p, g.size, number, ticks) && number == track) {
          group.found = true;
          group.endTicks = clusterTicks + ticks;
        }
        if (g.id == kBlockDuration) duration = TicksOf(cluster.data() + p, g.size);
        if (g.id == kDiscardPadding) group.discardNs = SignedOf(cluster.data() + p, g.size);
      });
      group.endTicks += duration;
      if (group.found) last = group;
    }
  });
  return last;
}


// Calls visit(element, payload) for each child in [begin, end) of the file,
// read through bytes: a walk over an element of millions of children asks
// the stop check as it goes, and keeps no copy of them.
template <class Visit>
void ChildrenIn(ByteReader& bytes, uint64_t begin, uint64_t end, const Visit& visit) {
  for (uint64_t at = begin; at < end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, 16, &n);
    Element e;
    if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - at)), e) || e.unknownSize ||
        e.size > end - at - e.headerBytes) {
      return;
    }
    visit(e, at + e.headerBytes);
    at += e.headerBytes + e.size;
  }
}

// Where the payload of the segment of a Matroska or WebM file begins and
// ends (within the file); false when it is no such file.
bool SegmentPayload(ByteReader& bytes, uint64_t& begin, uint64_t& end) {
  size_t n = 0;
  const uint8_t* p = bytes.At(0, 64, &n);
  Element ebml;
  if (!ReadElement(p, n, ebml) || ebml.id != kEbml || ebml.unknownSize) return false;
  const uint64_t segmentAt = ebml.headerBytes + ebml.size;
  p = bytes.At(segmentAt, 16, &n);
  Element segment;
  if (!ReadElement(p, n, segment) || segment.id != kSegment) return false;
  begin = segmentAt + segment.headerBytes;
  // A size takes at most 56 bits: the sum does not wrap.
  end = segment.unknownSize ? bytes.Size() : std::min(begin + segment.size, bytes.Size());
  return true;
}

// Calls visit(element, payload) for the elements at the segment's top level
// before its first cluster (a seek head, Void, Info, tracks, tags, chapters,
// attachments), each by its header, at most kMostElementsBeforeTracks of
// them, until visit returns true or an element is no whole element.
template <class Visit>
void TopElementsBeforeClusters(ByteReader& bytes, const Visit& visit) {
  uint64_t at = 0;
  uint64_t end = 0;
  if (!SegmentPayload(bytes, at, end)) return;
  for (int looked = 0; at < end && looked < kMostElementsBeforeTracks; ++looked) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, 16, &n);
    Element e;
    if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - at)), e) || e.unknownSize ||
        e.id == kCluster || e.size > end - at - e.headerBytes) {
      return;
    }
    const uint64_t payload = at + e.headerBytes;
    if (visit(e, payload)) return;
    at = payload + e.size;
  }
}

uint64_t UnsignedIn(ByteReader& bytes, uint64_t at, uint64_t size) {
  size_t n = 0;
  const uint8_t* p = bytes.At(at, 8, &n);
  return UnsignedOf(p, std::min<uint64_t>(size, n));
}

// One entry (Seek) of a seek head, whose payload starts at `at`: the
// element it names and where in the segment it places it.
struct SeekEntry {
  uint64_t named = 0;
  uint64_t offset = 0;
  bool placed = false;
};

SeekEntry ReadSeekEntry(ByteReader& bytes, uint64_t at, uint64_t size) {
  SeekEntry entry;
  ChildrenIn(bytes, at, at + size, [&](const Element& e, uint64_t q) {
    if (e.id == kSeekId) entry.named = UnsignedIn(bytes, q, e.size);
    if (e.id == kSeekPosition) {
      entry.offset = UnsignedIn(bytes, q, e.size);
      entry.placed = true;
    }
  });
  return entry;
}

// The farthest element that a seek head or an index places in the segment:
// its offset from the segment's first byte, and what it is, for the report.
// Only the farthest tells whether the file holds them all.
struct Place {
  bool found = false;
  uint64_t offset = 0;
  const char* what = "";
  const char* by = "";
};

void KeepFarthest(Place& farthest, uint64_t offset, const char* what, const char* by) {
  if (farthest.found && offset <= farthest.offset) return;
  farthest = {true, offset, what, by};
}

// The farthest place that the seek head (SeekHead) or index (Cues) in
// payload [begin, end) gives: of every element the seek head names, of the
// cluster of every point of the index.
Place ReadIndex(ByteReader& bytes, uint64_t begin, uint64_t end, bool cues) {
  Place farthest;
  if (cues) {
    ChildrenIn(bytes, begin, end, [&](const Element& point, uint64_t at) {
      if (point.id != kCuePoint) return;
      ChildrenIn(bytes, at, at + point.size, [&](const Element& positions, uint64_t p) {
        if (positions.id != kCueTrackPositions) return;
        ChildrenIn(bytes, p, p + positions.size, [&](const Element& e, uint64_t q) {
          if (e.id == kCueClusterPosition) {
            KeepFarthest(farthest, UnsignedIn(bytes, q, e.size), "cluster", "its index (Cues)");
          }
        });
      });
    });
    return farthest;
  }
  ChildrenIn(bytes, begin, end, [&](const Element& seek, uint64_t at) {
    if (seek.id != kSeek) return;
    const SeekEntry entry = ReadSeekEntry(bytes, at, seek.size);
    if (!entry.placed) return;
    const char* what = entry.named == kCues ? "index (Cues)" : entry.named == kCluster ? "cluster" : "element";
    KeepFarthest(farthest, entry.offset, what, "its seek head");
  });
  return farthest;
}

enum class Crc32Check { None, Holds, Fails };

// Whether the CRC-32 element that opens the payload [begin, end) of an
// element holds over the rest of that payload (the checksum of zip and PNG,
// stored least significant byte first); None when it opens with none.
Crc32Check CheckCrc32(ByteReader& bytes, uint64_t begin, uint64_t end) {
  size_t n = 0;
  const uint8_t* p = bytes.At(begin, 16, &n);
  Element crc;
  if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - begin)), crc) || crc.id != kCrc32 ||
      crc.unknownSize || crc.size != 4 || end - begin < crc.headerBytes + 4) {
    return Crc32Check::None;
  }
  const uint64_t from = begin + crc.headerBytes;
  p = bytes.At(from, 4, &n);
  if (n < 4) return Crc32Check::None;
  const uint32_t stated = Le32(p);
  uint32_t sum = 0;
  for (uint64_t at = from + 4; at < end; at += n) {
    p = bytes.At(at, static_cast<size_t>(std::min<uint64_t>(end - at, ByteReader::kBlockBytes)), &n);
    if (n == 0) return Crc32Check::None;  // not there: the cut is told elsewhere
    sum = Crc32(sum, p, n);
  }
  return sum == stated ? Crc32Check::Holds : Crc32Check::Fails;
}

// The timestamp (in ticks) of the cluster whose payload starts at begin;
// 0 when it gives none among its first elements.
int64_t ClusterTicksIn(ByteReader& bytes, uint64_t begin, uint64_t end) {
  int64_t ticks = 0;
  bool found = false;
  int looked = 0;
  for (uint64_t at = begin; at < end && !found && looked < 8; ++looked) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, 16, &n);
    Element e;
    if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - at)), e) || e.unknownSize) break;
    if (e.id == kClusterTimestamp && e.size <= 8) {
      p = bytes.At(at + e.headerBytes, static_cast<size_t>(e.size), &n);
      if (n < e.size) break;
      ticks = TicksOf(p, e.size);
      found = true;
    }
    at += e.headerBytes + e.size;
  }
  return ticks;
}

// What a top-level element whose checksum fails is, for the report.
std::string TopElementName(uint32_t id) {
  switch (id) {
    case kEbml: return "EBML header";
    case kSeekHead: return "seek head";
    case kInfo: return "segment information (Info)";
    case kTracks: return "list of tracks (Tracks)";
    case kCues: return "index (Cues)";
    case kTags: return "tags";
    case kChapters: return "chapters";
    case kAttachments: return "attachments";
    default: return Format("element 0x%X", id);
  }
}

// The checksums found to fail, in the order the file holds them.
struct FailedCrcs {
  uint64_t clusters = 0;
  int64_t firstClusterTicks = 0;
  std::vector<std::string> elements;  // other than clusters

  void Check(ByteReader& bytes, uint32_t id, uint64_t begin, uint64_t end) {
    if (CheckCrc32(bytes, begin, end) != Crc32Check::Fails) return;
    if (id != kCluster) {
      if (elements.size() < 8) elements.push_back(TopElementName(id));
      return;
    }
    if (clusters++ == 0) firstClusterTicks = ClusterTicksIn(bytes, begin, end);
  }

  // scale: nanoseconds a tick.
  void Report(uint64_t scale, SourceLength& length) const {
    for (const std::string& what : elements) AddDamage(length, "its " + what + " does not match its checksum");
    if (clusters == 0) return;
    // Said in milliseconds: the cluster's time does not need the rate of
    // any track.
    const double ms = static_cast<double>(firstClusterTicks) * static_cast<double>(scale) / 1e6;
    const uint64_t at = ms > 0 ? CountOf(std::floor(ms)) : 0;
    AddDamage(length, FailedChecksumsText(clusters, "cluster", "clusters", at, 1000));
  }
};

}  // namespace

bool ReadMatroskaLength(ByteReader& bytes, SourceLength& length) {
  size_t n = 0;
  const uint8_t* p = bytes.At(0, 64, &n);
  Element ebml;
  if (!ReadElement(p, n, ebml) || ebml.id != kEbml || ebml.unknownSize) return false;
  length.kind = "Matroska";
  const uint64_t size = BeforeTrailingTags(bytes, 0);
  const uint64_t segmentAt = ebml.headerBytes + ebml.size;
  p = bytes.At(segmentAt, 16, &n);
  Element segment;
  if (!ReadElement(p, n, segment) || segment.id != kSegment) {
    length.uncounted = "it holds no segment";
    if (segmentAt >= size) length.cut = "it ends before its segment";
    return true;
  }
  const uint64_t begin = segmentAt + segment.headerBytes;
  uint64_t end = segment.unknownSize ? size : begin + segment.size;
  if (end > size) {
    length.cut = Format("it holds %I64u of the %I64u bytes that its segment announces", size, end);
    end = size;
  } else {
    // What follows the segment is no part of it (another file joined on is
    // another segment, which no decoder reads as part of this one).
    length.bytesBeyond = BytesBeyond(bytes, end, TrailingPieces::kMatroska);
  }
  uint64_t scale = 1000000;  // nanoseconds a tick
  double duration = -1;
  SoundTrackInfo track;
  uint64_t lastCluster = 0, lastClusterBytes = 0;
  std::vector<Place> places;  // the farthest that each seek head and index places
  bool cues = false;
  FailedCrcs failed;
  if (ebml.headerBytes + ebml.size <= size) failed.Check(bytes, kEbml, ebml.headerBytes, ebml.headerBytes + ebml.size);
  for (uint64_t at = begin; at < end;) {
    p = bytes.At(at, 16, &n);
    Element e;
    if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - at)), e)) {
      length.damaged = Format("its segment holds bytes that are no element, at byte %I64u", at);
      break;
    }
    const uint64_t payload = at + e.headerBytes;
    if (e.unknownSize) {
      if (e.id != kCluster) {
        length.uncounted = "an element of it says no size";
        return true;
      }
      // A cluster written live: it ends where an element that is no part of
      // a cluster begins.
      uint64_t child = payload;
      bool whole = true;
      while (child < end) {
        const uint8_t* c = bytes.At(child, 16, &n);
        Element ce;
        if (!ReadElement(c, static_cast<size_t>(std::min<uint64_t>(n, end - child)), ce) || ce.unknownSize) break;
        if (ce.id == kCluster || ce.id > 0xFFFFFF) break;
        if (child + ce.headerBytes + ce.size > end) {
          length.cut = "its last block runs past the end of the file";
          whole = false;
          break;
        }
        child += ce.headerBytes + ce.size;
      }
      // A cluster cut inside a block fails its checksum: the cut is told
      // instead.
      if (whole) failed.Check(bytes, kCluster, payload, child);
      lastCluster = at;
      lastClusterBytes = child - at;
      at = child;
      continue;
    }
    if (payload + e.size > end) {
      if (length.cut.empty()) length.cut = "its last element runs past the end of the file";
      if (e.id == kCluster) {
        lastCluster = at;
        lastClusterBytes = end - at;
      }
      break;
    }
    failed.Check(bytes, e.id, payload, payload + e.size);
    const bool index = e.id == kSeekHead || e.id == kCues;
    if (index && e.size <= kLargestHeaderElement) {
      const Place farthest = ReadIndex(bytes, payload, payload + e.size, e.id == kCues);
      if (farthest.found) places.push_back(farthest);
      cues = cues || e.id == kCues;
    } else if ((e.id == kInfo || e.id == kTracks) && e.size <= kLargestHeaderElement) {
      const std::vector<uint8_t> b = bytes.Copy(payload, static_cast<size_t>(e.size));
      if (e.id == kInfo) {
        Children(b, 0, b.size(), [&](const Element& c, size_t q) {
          if (c.id == kTimestampScale) scale = UnsignedOf(b.data() + q, c.size);
          if (c.id == kDuration) duration = FloatOf(b.data() + q, c.size);
        });
      } else if (track.number == 0) {
        track = FirstSoundTrack(b);
      }
    } else if (e.id == kCluster) {
      lastCluster = at;
      lastClusterBytes = e.headerBytes + e.size;
    }
    at = payload + e.size;
  }
  failed.Report(scale, length);
  // A rate is a number of samples a second: not infinite, not below one.
  if (track.number == 0 || !std::isfinite(track.rate) || track.rate < 1 || scale == 0) {
    length.uncounted = "it holds no sound track that says its sample rate";
    return true;
  }
  length.rate = track.rate < 4294967295.0 ? static_cast<uint32_t>(std::lround(track.rate)) : 4294967295u;
  LastBlock last;
  if (lastCluster != 0 && lastClusterBytes <= kLargestCluster) {
    std::vector<uint8_t> cluster = bytes.Copy(lastCluster, static_cast<size_t>(lastClusterBytes));
    Element head;
    if (!cluster.empty() && ReadElement(cluster.data(), cluster.size(), head)) {
      cluster.erase(cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(head.headerBytes));
      last = ReadLastBlock(cluster, track.number);
    }
  }
  // Its seek head and its index place elements, at the end of the file too
  // (the index, tags): one placed past the end shows the file cut.
  for (const Place& place : places) {
    if (place.offset < size - begin) continue;
    if (length.cut.empty()) {
      length.cut = Format("it ends at byte %I64u, before the %s that %s places at byte %I64u", size, place.what,
                          place.by, begin + place.offset);
    }
    break;
  }
  // In nanoseconds. Writers take the duration from block timestamps given
  // to a tick, each rounded either way: two ticks less is the least it
  // stands for. Whether it counts the padding that the last block discards
  // differs between writers: it is taken off too. A file without a
  // duration (written as a stream, by a recorder or a browser) is counted
  // by its last block only where an index of its clusters shows that the
  // clusters end there: elsewhere a file cut between two clusters is a
  // shorter whole one.
  double heardNs = 0;
  if (duration > 0) {
    heardNs = (duration - 2.0) * static_cast<double>(scale);
    length.countedBy = "the duration of its segment";
  } else if (!cues) {
    length.uncounted = "it does not say how long it is (its segment has no duration and no index of its clusters, "
                       "as a program that records or converts to a stream leaves it), so a cut between two of its "
                       "clusters could not be seen";
    return true;
  } else if (last.found) {
    heardNs = static_cast<double>(last.endTicks) * static_cast<double>(scale);
    length.countedBy = "the timestamp of its last block, in the last of the clusters its index (Cues) places";
  } else {
    length.uncounted = "its segment says no duration, and no block of its sound track was found";
    return true;
  }
  heardNs -= static_cast<double>(track.codecDelayNs) + static_cast<double>(std::max<int64_t>(last.discardNs, 0)) +
             static_cast<double>(track.firstPacketSamples) * 1e9 / track.rate;
  // A duration or timestamp beyond any recording comes out as a count no
  // file holds, never as a number the conversion makes up.
  length.samples = heardNs > 0 ? CountOf(std::floor(heardNs * track.rate / 1e9)) : 0;
  length.counted = length.samples != 0;
  if (length.counted && duration > 0) {
    // Its two ticks of rounding, the codec delay, padding and first packet
    // a decoder may all hand over, and a frame beyond: Matroska states no
    // trim of the last frame (a Vorbis or AAC decoder gives it whole), and
    // an AAC decoder gives its priming too. 8192 samples hold the longest
    // frame and priming of the codecs read here.
    constexpr uint64_t kFrameMargin = 8192;
    const double mostNs = (duration + 2.0) * static_cast<double>(scale);
    length.statedMost = SaturatingAdd(CountOf(std::ceil(mostNs * track.rate / 1e9)), kFrameMargin);
    length.statedBy = "the duration of its Matroska segment";
  }
  if (!length.counted) length.uncounted = "its segment says it lasts no time";
  return true;
}

bool ReadMatroskaSoundCodec(ByteReader& bytes, MatroskaSoundCodec& codec) {
  codec = MatroskaSoundCodec{};
  bool found = false;
  // The list of tracks stands before the first cluster.
  TopElementsBeforeClusters(bytes, [&](const Element& e, uint64_t payload) {
    if (e.id != kTracks) return false;
    if (e.size <= kLargestHeaderElement) {
      const std::vector<uint8_t> b = bytes.Copy(payload, static_cast<size_t>(e.size));
      const SoundTrackInfo track = b.size() == e.size ? FirstSoundTrack(b) : SoundTrackInfo{};
      if (track.number != 0) {
        codec.codecId = track.codecId;
        codec.bitDepth = track.bitDepth;
        codec.privateHead = track.codecPrivateHead;
        found = true;
      }
    }
    return true;
  });
  return found;
}

std::vector<MatroskaAttachment> ReadMatroskaAttachments(ByteReader& bytes) {
  std::vector<MatroskaAttachment> files;
  TopElementsBeforeClusters(bytes, [&](const Element& e, uint64_t payload) {
    if (e.id != kAttachments) return false;
    ChildrenIn(bytes, payload, payload + e.size, [&](const Element& file, uint64_t fileAt) {
      if (file.id != kAttachedFile || files.size() >= static_cast<size_t>(kMostAttachedFiles)) return;
      MatroskaAttachment attached;
      ChildrenIn(bytes, fileAt, fileAt + file.size, [&](const Element& field, uint64_t fieldAt) {
        if (field.id == kFileData) {
          attached.bytes = field.size;
          attached.dataAt = fieldAt;
        } else if (field.id == kFileName) {
          const std::vector<uint8_t> text =
              bytes.Copy(fieldAt, static_cast<size_t>(std::min(field.size, kLongestMediaType)));
          attached.name.assign(text.begin(), std::find(text.begin(), text.end(), 0));
        } else if (field.id == kFileMediaType) {
          const std::vector<uint8_t> text =
              bytes.Copy(fieldAt, static_cast<size_t>(std::min(field.size, kLongestMediaType)));
          attached.mediaType.assign(text.begin(), std::find(text.begin(), text.end(), 0));
        }
      });
      files.push_back(std::move(attached));
    });
    return false;
  });
  return files;
}

MatroskaTags ReadMatroskaTags(ByteReader& bytes) {
  MatroskaTags tags;
  uint64_t begin = 0, end = 0;
  if (!SegmentPayload(bytes, begin, end)) return tags;
  // The Tags elements before the first cluster, and those a seek head
  // places after it (where a muxer that knows them only at the end puts
  // them), each read once.
  std::vector<uint64_t> places;
  TopElementsBeforeClusters(bytes, [&](const Element& e, uint64_t payload) {
    if (e.id == kTags) places.push_back(payload - e.headerBytes);
    if (e.id == kSeekHead) {
      ChildrenIn(bytes, payload, payload + e.size, [&](const Element& seek, uint64_t at) {
        if (seek.id != kSeek) return;
        const SeekEntry entry = ReadSeekEntry(bytes, at, seek.size);
        if (entry.placed && entry.named == kTags && entry.offset < end - begin) places.push_back(begin + entry.offset);
      });
    }
    return false;
  });
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  for (const uint64_t place : places) {
    size_t n = 0;
    const uint8_t* p = bytes.At(place, 16, &n);
    Element e;
    if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - std::min(place, end))), e) ||
        e.id != kTags || e.unknownSize || e.size > end - place - e.headerBytes) {
      continue;
    }
    tags.found = true;
    ChildrenIn(bytes, place + e.headerBytes, place + e.headerBytes + e.size, [&](const Element& tag, uint64_t tagAt) {
      if (tag.id != kTag) return;
      uint64_t level = 50;
      bool levelSaid = false;
      bool ofAPart = false;
      ChildrenIn(bytes, tagAt, tagAt + tag.size, [&](const Element& targets, uint64_t targetsAt) {
        if (targets.id != kTargets) return;
        ChildrenIn(bytes, targetsAt, targetsAt + targets.size, [&](const Element& target, uint64_t targetAt) {
          if (target.id == kTargetTypeValue) {
            level = UnsignedIn(bytes, targetAt, target.size);
            levelSaid = true;
          }
          if ((target.id == kTagTrackUid || target.id == kTagEditionUid || target.id == kTagChapterUid ||
               target.id == kTagAttachmentUid) &&
              UnsignedIn(bytes, targetAt, target.size) != 0) {
            ofAPart = target.id != kTagTrackUid;
          }
        });
      });
      ChildrenIn(bytes, tagAt, tagAt + tag.size, [&](const Element& simple, uint64_t simpleAt) {
        if (simple.id != kSimpleTag || tags.fields.size() >= static_cast<size_t>(kMostMatroskaTags)) return;
        MatroskaTag field;
        field.level = level;
        field.levelSaid = levelSaid;
        field.ofAPart = ofAPart;
        ChildrenIn(bytes, simpleAt, simpleAt + simple.size, [&](const Element& part, uint64_t partAt) {
          if (part.id == kTagName && part.size <= kLongestMediaType) {
            const std::vector<uint8_t> text = bytes.Copy(partAt, static_cast<size_t>(part.size));
            field.name.assign(text.begin(), std::find(text.begin(), text.end(), 0));
          } else if (part.id == kTagString || part.id == kTagBinary) {
            field.binary = part.id == kTagBinary;
            field.bytes = part.size;
            if (part.size <= kLongestMatroskaTag && part.size <= kMostMatroskaTagBytes - tags.bytesRead) {
              tags.bytesRead += part.size;
              const std::vector<uint8_t> text = bytes.Copy(partAt, static_cast<size_t>(part.size));
              field.value.assign(text.begin(), field.binary ? text.end() : std::find(text.begin(), text.end(), 0));
              field.read = text.size() == part.size;
            }
          }
        });
        if (!field.name.empty()) tags.fields.push_back(std::move(field));
      });
    });
  }
  return tags;
}

std::string MatroskaSeekHeadRefusal(ByteReader& bytes) {
  size_t n = 0;
  const uint8_t* p = bytes.At(0, 64, &n);
  Element ebml;
  if (!ReadElement(p, n, ebml) || ebml.id != kEbml || ebml.unknownSize) return "";
  const uint64_t segmentAt = ebml.headerBytes + ebml.size;
  p = bytes.At(segmentAt, 16, &n);
  Element segment;
  if (!ReadElement(p, n, segment) || segment.id != kSegment) return "";
  const uint64_t begin = segmentAt + segment.headerBytes;
  // A size takes at most 56 bits: the sum does not wrap.
  const uint64_t end = segment.unknownSize ? bytes.Size() : std::min(begin + segment.size, bytes.Size());
  // The seek head whose payload starts at byte `payload` and ends at `to`,
  // which itself lies at `place` in the segment: the seek heads it names
  // are followed as a demuxer does, each of them farther on.
  std::string refusal;
  std::vector<uint64_t> seen;  // the places of the seek heads read
  const auto follow = [&](auto& self, uint64_t place, uint64_t payload, uint64_t to) -> void {
    if (std::find(seen.begin(), seen.end(), place) != seen.end()) return;
    seen.push_back(place);
    if (seen.size() > static_cast<size_t>(kMostSeekHeads)) {
      refusal = Format("its seek heads lead through more than %d seek heads, more than any recording has",
                       kMostSeekHeads);
      return;
    }
    ChildrenIn(bytes, payload, to, [&](const Element& seek, uint64_t at) {
      if (!refusal.empty() || seek.id != kSeek) return;
      const SeekEntry entry = ReadSeekEntry(bytes, at, seek.size);
      if (!entry.placed || entry.named != kSeekHead) return;
      const uint64_t offset = entry.offset;
      if (offset <= place) {
        refusal = Format("its seek head at byte %I64u names a seek head at byte %I64u, at or before its own place, "
                          "which leads a decoder round without end",
                         begin + place, begin + offset);
        return;
      }
      if (offset >= end - begin) return;  // past the end: the file's length tells that
      size_t got = 0;
      const uint8_t* h = bytes.At(begin + offset, 16, &got);
      Element next;
      if (!ReadElement(h, static_cast<size_t>(std::min<uint64_t>(got, end - begin - offset)), next) ||
          next.id != kSeekHead || next.unknownSize || next.size > end - begin - offset - next.headerBytes) {
        return;
      }
      const uint64_t nextPayload = begin + offset + next.headerBytes;
      self(self, offset, nextPayload, nextPayload + next.size);
    });
  };
  // The seek heads among the elements before the first cluster, where a
  // demuxer reads them.
  uint64_t at = begin;
  for (int looked = 0; at < end && looked < kMostElementsBeforeTracks && refusal.empty(); ++looked) {
    p = bytes.At(at, 16, &n);
    Element e;
    if (!ReadElement(p, static_cast<size_t>(std::min<uint64_t>(n, end - at)), e) || e.unknownSize ||
        e.id == kCluster || e.size > end - at - e.headerBytes) {
      break;
    }
    const uint64_t payload = at + e.headerBytes;
    if (e.id == kSeekHead) follow(follow, at - begin, payload, payload + e.size);
    at = payload + e.size;
  }
  return refusal;
}

}  // namespace velmarod::length
