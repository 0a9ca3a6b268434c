// MP4, M4A and QuickTime files: the sound track's sample table (the
// duration of every sample, in stts, or of every fragment's samples in a
// fragmented file) and its edit list (or, where there is none, a gapless
// tag), which says which stretch of the coded samples is the recording: an
// AAC encoder's priming before it and the padding of its last frame after it
// are no part of it. The sample table
// also says where every sample lies: a file that ends before its last
// sample, or a box that runs past the end of the file, was cut.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/length/Beyond.h"
#include "codec/length/Checked.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

// A movie box larger than this holds no sound track a person would record.
constexpr uint64_t kLargestMovieBox = uint64_t{256} << 20;
// The same for one fragment's header box.
constexpr uint64_t kLargestFragmentBox = uint64_t{16} << 20;

struct Box {
  uint64_t offset = 0;   // of its payload
  uint64_t payload = 0;  // bytes
  char type[5] = {};
};

// The boxes inside bytes [begin, end) of a buffer; runsPast is set when the
// last one claims more bytes than there are. A size is weighed against the
// bytes left, never added to the offset: a 64-bit size can take any sum
// round past zero.
std::vector<Box> BoxesIn(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end, bool* runsPast = nullptr) {
  std::vector<Box> boxes;
  for (uint64_t at = begin; at + 8 <= end;) {
    uint64_t size = Be32(&b[at]);
    uint64_t header = 8;
    if (size == 1) {
      if (at + 16 > end) break;
      size = Be64(&b[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) {
      if (runsPast != nullptr) *runsPast = true;
      break;
    }
    Box box;
    box.offset = at + header;
    box.payload = size - header;
    std::memcpy(box.type, &b[at + 4], 4);
    boxes.push_back(box);
    at += size;
  }
  return boxes;
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes) {
    if (std::memcmp(box.type, type, 4) == 0) return &box;
  }
  return nullptr;
}

std::vector<Box> Inside(const std::vector<uint8_t>& b, const Box* box) {
  return box == nullptr ? std::vector<Box>{} : BoxesIn(b, box->offset, box->offset + box->payload);
}

// A full box's table of count entries of entryBytes each, after headerBytes
// (version and flags included); null when the box is too short for it.
const uint8_t* Table(const std::vector<uint8_t>& b, const Box* box, size_t headerBytes, size_t entryBytes,
                     uint32_t& count) {
  if (box == nullptr || box->payload < headerBytes) return nullptr;
  count = Be32(&b[box->offset + headerBytes - 4]);
  if (entryBytes != 0 && (box->payload - headerBytes) / entryBytes < count) return nullptr;
  return &b[box->offset + headerBytes];
}

// A count at one time scale in units of another, rounded down. The
// remainder is below the first scale, and both are 32-bit fields.
uint64_t ScaledDown(uint64_t count, uint64_t from, uint64_t to) {
  return SaturatingAdd(SaturatingMul(count / from, to), count % from * to / from);
}

// The fewest samples (at rate) that a duration of ticks (at timescale) can
// stand for. A writer rounds a track's length up or to the nearest tick of
// the movie's time scale, which may be far coarser than a sample: at 1000
// ticks a second, 10000 ticks are anything above 9999 ms.
uint64_t LeastSamplesOf(uint64_t ticks, uint64_t timescale, uint64_t rate) {
  if (timescale >= rate) return ScaledDown(ticks, timescale, rate);
  return SaturatingAdd(ScaledDown(ticks - 1, timescale, rate), 1);
}

// The time scale field of a movie or media header: after the creation and
// modification times, which version 1 gives in 64 bits; null when the box
// is missing or too short to hold it.
const uint8_t* TimescaleField(const std::vector<uint8_t>& b, const Box* header) {
  if (header == nullptr || header->payload < 4) return nullptr;
  const uint64_t at = b[header->offset] == 1 ? 20 : 12;
  return header->payload >= at + 4 ? &b[header->offset + at] : nullptr;
}

struct SoundTrack {
  uint32_t id = 0;
  uint32_t timescale = 0;
  uint64_t coded = 0;          // the samples' durations added up, in timescale units
  uint64_t longest = 0;        // the longest duration of a sample, in timescale units
  uint64_t sampleCount = 0;
  uint64_t lastByte = 0;       // just past the last sample's bytes
  bool tablesWhole = false;    // the sample table could be read
  bool edited = false;         // an edit list says which stretch is heard
  uint64_t editedDuration = 0; // in timescale units
  uint64_t editStart = 0;
  // In a fragmented file, where each fragment's samples begin: the
  // durations of the samples before it, in timescale units.
  std::vector<uint64_t> fragmentStarts;
};

// Where the sound track's samples lie: the end of the last of them. The
// sample-to-chunk entries go forward through the chunks, each from where the
// one before it ended: a table that goes back over chunks already placed is
// no table (and walked as it says, it would cost its entries times its
// chunks), so every chunk and every sample is visited once.
bool LastSampleEnd(const std::vector<uint8_t>& b, const std::vector<Box>& stbl, SoundTrack& t) {
  uint32_t chunkCount = 0, mapCount = 0, sizeCount = 0;
  const Box* stco = Find(stbl, "stco");
  const Box* co64 = Find(stbl, "co64");
  const bool wide = stco == nullptr;
  const uint8_t* chunks = Table(b, wide ? co64 : stco, 8, wide ? 8 : 4, chunkCount);
  const uint8_t* map = Table(b, Find(stbl, "stsc"), 8, 12, mapCount);
  const Box* stsz = Find(stbl, "stsz");
  if (chunks == nullptr || map == nullptr || stsz == nullptr || stsz->payload < 12) return false;
  const uint32_t fixedSize = Be32(&b[stsz->offset + 4]);
  const uint8_t* sizes = Table(b, stsz, 12, fixedSize == 0 ? 4 : 0, sizeCount);
  if (sizes == nullptr) return false;
  uint64_t sample = 0;
  uint64_t nextChunk = 1;  // chunks are numbered from 1
  for (uint32_t m = 0; m < mapCount; ++m) {
    const uint64_t firstChunk = Be32(map + 12 * m);
    const uint64_t perChunk = Be32(map + 12 * m + 4);
    const uint64_t lastChunk = m + 1 < mapCount ? uint64_t{Be32(map + 12 * (m + 1))} - 1 : chunkCount;
    if (firstChunk < nextChunk || lastChunk > chunkCount) return false;
    for (uint64_t c = firstChunk; c <= lastChunk && sample < sizeCount; ++c) {
      uint64_t at = wide ? Be64(chunks + 8 * (c - 1)) : Be32(chunks + 4 * (c - 1));
      const uint64_t inChunk = std::min<uint64_t>(perChunk, sizeCount - sample);
      if (fixedSize != 0) {
        at = SaturatingAdd(at, SaturatingMul(inChunk, fixedSize));
      } else {
        for (uint64_t s = 0; s < inChunk; ++s) at = SaturatingAdd(at, Be32(sizes + 4 * (sample + s)));
      }
      sample += inChunk;
      t.lastByte = std::max(t.lastByte, at);
    }
    nextChunk = std::max(nextChunk, lastChunk + 1);
  }
  return sample == sizeCount;
}

// The first sound track of a movie box, with its sample table and edit list.
std::optional<SoundTrack> FindSoundTrack(const std::vector<uint8_t>& moov, uint32_t movieTimescale) {
  for (const Box& trak : BoxesIn(moov, 0, moov.size())) {
    if (std::memcmp(trak.type, "trak", 4) != 0) continue;
    const std::vector<Box> inTrak = BoxesIn(moov, trak.offset, trak.offset + trak.payload);
    const std::vector<Box> mdia = Inside(moov, Find(inTrak, "mdia"));
    const Box* hdlr = Find(mdia, "hdlr");
    const Box* mdhd = Find(mdia, "mdhd");
    if (hdlr == nullptr || hdlr->payload < 12 || std::memcmp(&moov[hdlr->offset + 8], "soun", 4) != 0) continue;
    SoundTrack t;
    if (const uint8_t* m = TimescaleField(moov, mdhd)) t.timescale = Be32(m);
    const Box* tkhd = Find(inTrak, "tkhd");
    if (tkhd != nullptr && tkhd->payload >= 24) {
      const uint8_t* h = &moov[tkhd->offset];
      t.id = Be32(h + (h[0] == 1 ? 20 : 12));
    }
    const std::vector<Box> stbl = Inside(moov, Find(Inside(moov, Find(mdia, "minf")), "stbl"));
    uint32_t entries = 0;
    const uint8_t* stts = Table(moov, Find(stbl, "stts"), 8, 8, entries);
    if (stts != nullptr) {
      for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t count = Be32(stts + 8 * i);
        t.sampleCount += count;
        t.coded = SaturatingAdd(t.coded, count * Be32(stts + 8 * i + 4));
        if (count != 0) t.longest = std::max<uint64_t>(t.longest, Be32(stts + 8 * i + 4));
      }
      t.tablesWhole = t.sampleCount == 0 || LastSampleEnd(moov, stbl, t);
    }
    uint32_t edits = 0;
    const std::vector<Box> edts = Inside(moov, Find(inTrak, "edts"));
    const Box* elst = Find(edts, "elst");
    const bool wideEdits = elst != nullptr && elst->payload >= 1 && moov[elst->offset] == 1;
    const uint8_t* edit = Table(moov, elst, 8, wideEdits ? 20 : 12, edits);
    if (edit != nullptr && movieTimescale != 0) {
      uint64_t heard = 0;
      bool startSet = false;
      for (uint32_t i = 0; i < edits; ++i, edit += wideEdits ? 20 : 12) {
        const uint64_t duration = wideEdits ? Be64(edit) : Be32(edit);
        const int64_t mediaTime =
            wideEdits ? static_cast<int64_t>(Be64(edit + 8)) : static_cast<int32_t>(Be32(edit + 4));
        if (mediaTime < 0) continue;  // an empty edit: silence before the track
        if (!startSet) {
          t.editStart = static_cast<uint64_t>(mediaTime);
          startSet = true;
        }
        heard = SaturatingAdd(heard, duration);
      }
      if (startSet && heard != 0 && t.timescale != 0) {
        t.edited = true;
        t.editedDuration = LeastSamplesOf(heard, movieTimescale, t.timescale);
      }
    }
    return t;
  }
  return std::nullopt;
}

// The samples of a fragmented file's sound track: each movie fragment's
// track run, read from the fragment header boxes (moof) at the top level.
bool AddFragments(ByteReader& bytes, const std::vector<uint64_t>& fragments, const std::vector<uint8_t>& moov,
                  SoundTrack& t) {
  uint32_t defaultDuration = 0;
  for (const Box& trex : Inside(moov, Find(BoxesIn(moov, 0, moov.size()), "mvex"))) {
    if (std::memcmp(trex.type, "trex", 4) == 0 && trex.payload >= 24 && Be32(&moov[trex.offset + 4]) == t.id) {
      defaultDuration = Be32(&moov[trex.offset + 12]);
    }
  }
  for (uint64_t at : fragments) {
    t.fragmentStarts.push_back(t.coded);
    const std::vector<uint8_t> head = bytes.Copy(at, 16);
    if (head.size() < 8) return false;
    const uint64_t size = Be32(head.data());
    if (size < 8 || size > kLargestFragmentBox) return false;
    const std::vector<uint8_t> moof = bytes.Copy(at, static_cast<size_t>(size));
    if (moof.size() != size) return false;
    for (const Box& traf : BoxesIn(moof, 8, moof.size())) {
      if (std::memcmp(traf.type, "traf", 4) != 0) continue;
      const std::vector<Box> inside = Inside(moof, &traf);
      const Box* tfhd = Find(inside, "tfhd");
      if (tfhd == nullptr || tfhd->payload < 8 || Be32(&moof[tfhd->offset + 4]) != t.id) continue;
      const uint32_t flags = Be32(&moof[tfhd->offset]) & 0xFFFFFF;
      uint32_t duration = defaultDuration;
      size_t field = 8 + ((flags & 0x01) != 0 ? 8 : 0) + ((flags & 0x02) != 0 ? 4 : 0);
      if ((flags & 0x08) != 0) {
        if (tfhd->payload < field + 4) return false;
        duration = Be32(&moof[tfhd->offset + field]);
      }
      for (const Box& trun : inside) {
        if (std::memcmp(trun.type, "trun", 4) != 0 || trun.payload < 8) continue;
        const uint32_t runFlags = Be32(&moof[trun.offset]) & 0xFFFFFF;
        const uint32_t count = Be32(&moof[trun.offset + 4]);
        size_t entry = 8 + ((runFlags & 0x01) != 0 ? 4 : 0) + ((runFlags & 0x04) != 0 ? 4 : 0);
        const size_t entryBytes = 4 * (((runFlags & 0x100) != 0) + ((runFlags & 0x200) != 0) +
                                       ((runFlags & 0x400) != 0) + ((runFlags & 0x800) != 0));
        if (trun.payload < entry + uint64_t{count} * entryBytes) return false;
        t.sampleCount = SaturatingAdd(t.sampleCount, count);
        if ((runFlags & 0x100) == 0) {
          t.coded = SaturatingAdd(t.coded, uint64_t{count} * duration);
          if (count != 0) t.longest = std::max<uint64_t>(t.longest, duration);
          continue;
        }
        for (uint32_t i = 0; i < count; ++i, entry += entryBytes) {
          t.coded = SaturatingAdd(t.coded, Be32(&moof[trun.offset + entry]));
          t.longest = std::max<uint64_t>(t.longest, Be32(&moof[trun.offset + entry]));
        }
      }
    }
  }
  return true;
}

// The gapless tag some encoders write in place of an edit list: the text
// of the iTunSMPB item, whose hexadecimal fields give the encoder's priming
// (the second) and the recording's samples (the fourth).
bool ReadGaplessTag(const std::vector<uint8_t>& moov, uint64_t& priming, uint64_t& recording) {
  static const char kName[] = "iTunSMPB";
  const auto name = std::search(moov.begin(), moov.end(), kName, kName + 8);
  if (name == moov.end()) return false;
  const size_t at = static_cast<size_t>(name - moov.begin()) + 8;
  // The "data" box after the name: its size, its type, 8 bytes of type and
  // locale, then the text.
  if (at + 16 > moov.size() || std::memcmp(&moov[at + 4], "data", 4) != 0) return false;
  const size_t box = Be32(&moov[at]);
  if (box < 16 || at + box > moov.size()) return false;
  const std::string text(reinterpret_cast<const char*>(moov.data() + at + 16), box - 16);
  std::vector<uint64_t> fields;
  for (size_t i = 0; i < text.size() && fields.size() < 4;) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = i;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end == i || end - i > 16) break;
    fields.push_back(std::stoull(text.substr(i, end - i), nullptr, 16));
    i = end;
  }
  if (fields.size() < 4) return false;
  priming = fields[1];
  recording = fields[3];
  return true;
}


// Whether every fragment that the index of fragments (mfra) names for the
// sound track lies in the file where the index says: "" when it does, else
// the damage; nothing when the index cannot be read. The fragments lie in
// file order, and the track's samples were added up from them.
//
// A writer may end the index with an entry at byte 0 (where no fragment
// can stand) for a fragment it began with its last samples but never wrote,
// those samples going into the fragment before: the entry before it names
// the last fragment of the file, and its time lies after that fragment's
// start and within its samples. Such an entry says nothing is missing.
std::optional<std::string> MissingIndexedFragment(ByteReader& bytes, uint64_t at, uint64_t size,
                                                  const SoundTrack& track, const std::vector<uint64_t>& fragments) {
  if (size > kLargestFragmentBox) return std::nullopt;
  const std::vector<uint8_t> mfra = bytes.Copy(at, static_cast<size_t>(size));
  if (mfra.size() != size) return std::nullopt;
  for (const Box& tfra : BoxesIn(mfra, 0, mfra.size())) {
    if (std::memcmp(tfra.type, "tfra", 4) != 0 || tfra.payload < 16) continue;
    const uint8_t* t = &mfra[tfra.offset];
    if (Be32(t + 4) != track.id) continue;
    const bool wide = t[0] == 1;
    const uint32_t sizes = Be32(t + 8);
    // time and offset, then the numbers of the fragment, run and sample,
    // each of 1 to 4 bytes as the low six bits say.
    const uint64_t entryBytes = (wide ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
    const uint64_t count = Be32(t + 12);
    if ((tfra.payload - 16) / entryBytes < count) return std::nullopt;
    uint64_t lastTime = 0, lastMoof = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = t + 16 + i * entryBytes;
      const uint64_t time = wide ? Be64(e) : Be32(e);
      const uint64_t moof = wide ? Be64(e + 8) : Be32(e + 4);
      const bool unwrittenLast = i != 0 && i + 1 == count && moof == 0 && !fragments.empty() &&
                                 lastMoof == fragments.back() && track.fragmentStarts.size() == fragments.size() &&
                                 time > lastTime && time - lastTime <= track.coded - track.fragmentStarts.back();
      lastTime = time;
      lastMoof = moof;
      if (!unwrittenLast && !std::binary_search(fragments.begin(), fragments.end(), moof)) {
        return Format("the index of its fragments (mfra) places a fragment at byte %I64u, where none is", moof);
      }
    }
  }
  return std::string();
}

}  // namespace

bool ReadMp4Length(ByteReader& bytes, SourceLength& length) {
  size_t n = 0;
  const uint8_t* start = bytes.At(0, 8, &n);
  static const char* const kFirstBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
  if (n < 8 || std::none_of(std::begin(kFirstBoxes), std::end(kFirstBoxes),
                            [&](const char* type) { return std::memcmp(start + 4, type, 4) == 0; })) {
    return false;
  }
  length.kind = "MP4";
  // The top-level boxes, walked by their headers alone: the movie box (which
  // holds the sample tables) is read whole.
  const uint64_t size = BeforeTrailingTags(bytes, 0);
  std::vector<uint8_t> moov;
  std::vector<uint64_t> fragments;
  uint64_t fragmentIndex = 0, fragmentIndexBytes = 0;  // the mfra box at the end of a fragmented file
  std::string runsPast;
  for (uint64_t at = 0; at + 8 <= size;) {
    const std::vector<uint8_t> h = bytes.Copy(at, static_cast<size_t>(std::min<uint64_t>(16, size - at)));
    if (h.size() < 8) break;  // the file shrank, or could not be read: said below
    uint64_t boxSize = Be32(h.data());
    uint64_t header = 8;
    if (boxSize == 1 && h.size() == 16) {
      boxSize = Be64(h.data() + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - at;
    }
    const std::string type(reinterpret_cast<const char*>(h.data() + 4), 4);
    // A box's type is four printable characters: what is none is no box,
    // but bytes after the file's boxes.
    if (!std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
      length.bytesBeyond = BytesBeyond(bytes, at, TrailingPieces::kMp4);
      break;
    }
    if (boxSize < header) {
      length.damaged = Format("a box of it at byte %I64u says a size smaller than its own header", at);
      break;
    }
    // Weighed against the bytes left: a 64-bit size added to the offset can
    // wrap round to the start of the file, and the walk would never end.
    if (boxSize > size - at) {
      runsPast = type;
      break;
    }
    if (type == "moov") {
      if (boxSize > kLargestMovieBox) {
        length.uncounted = "its movie box is larger than any this program reads";
        return true;
      }
      moov = bytes.Copy(at + header, static_cast<size_t>(boxSize - header));
    } else if (type == "moof") {
      fragments.push_back(at);
    } else if (type == "mfra" && runsPast.empty()) {
      fragmentIndex = at + header;
      fragmentIndexBytes = boxSize - header;
    }
    at += boxSize;
  }
  if (!runsPast.empty()) length.cut = "its " + runsPast + " box runs past the end of the file";
  if (moov.empty()) {
    length.uncounted = runsPast == "moov" ? "its movie box (the table of its samples) is cut off"
                                          : "it holds no movie box (the table of its samples)";
    return true;
  }
  const std::vector<Box> top = BoxesIn(moov, 0, moov.size());
  uint32_t movieTimescale = 0;
  if (const uint8_t* m = TimescaleField(moov, Find(top, "mvhd"))) movieTimescale = Be32(m);
  std::optional<SoundTrack> track = FindSoundTrack(moov, movieTimescale);
  if (!track || track->timescale == 0) {
    length.uncounted = "it holds no sound track";
    return true;
  }
  const Box* mvex = Find(top, "mvex");
  if (mvex != nullptr && !AddFragments(bytes, fragments, moov, *track)) {
    length.uncounted = "the headers of its fragments cannot be read";
    return true;
  }
  // A fragmented file says how long it is in its movie box (mehd) where its
  // writer knew; a writer that finished writes the index of its fragments
  // (mfra) last, every fragment of it in the file. Without either, a file
  // cut between two fragments is a shorter whole one.
  uint64_t fragmentedTotal = 0;
  if (mvex != nullptr) {
    const std::vector<Box> inMvex = Inside(moov, mvex);
    const Box* mehd = Find(inMvex, "mehd");
    if (mehd != nullptr && mehd->payload >= 8) {
      const uint8_t* m = &moov[mehd->offset];
      fragmentedTotal = m[0] == 1 && mehd->payload >= 12 ? Be64(m + 4) : Be32(m + 4);
    }
    if (fragmentedTotal == 0 && fragmentIndex == 0) {
      length.uncounted = "it is written in fragments and does not say how long it is (no duration of its fragments, "
                         "no index of them at its end, as a program that writes a stream leaves it), so a cut "
                         "between two of its fragments could not be seen";
      return true;
    }
    if (fragmentIndex != 0) {
      const std::optional<std::string> missing =
          MissingIndexedFragment(bytes, fragmentIndex, fragmentIndexBytes, *track, fragments);
      if (!missing) {
        length.uncounted = "the index of its fragments cannot be read";
        return true;
      }
      if (length.damaged.empty()) length.damaged = *missing;
    }
    // The duration is of the whole movie, in its time scale: the samples of
    // the fragments, their encoder's priming included, hold at least that.
    const uint64_t announced =
        movieTimescale != 0 && fragmentedTotal != 0 ? LeastSamplesOf(fragmentedTotal, movieTimescale, track->timescale)
                                                    : 0;
    if (announced > track->coded && length.cut.empty()) {
      length.cut = Format("its fragments hold %I64u of the %I64u samples that its movie box (mehd) announces",
                          track->coded, announced);
    }
  }
  if (!track->tablesWhole) {
    length.uncounted = "the sample table of its sound track cannot be read";
    return true;
  }
  length.rate = track->timescale;
  const uint64_t afterStart = track->coded > track->editStart ? track->coded - track->editStart : 0;
  uint64_t priming = 0, recording = 0;
  if (track->edited) {
    length.samples = std::min(track->editedDuration, afterStart);
    length.countedBy = "the edit list and sample table of its sound track";
  } else if (ReadGaplessTag(moov, priming, recording) && recording != 0 && recording <= track->coded &&
             priming <= track->coded - recording) {
    length.samples = recording;
    length.countedBy = "the gapless tag (iTunSMPB) and sample table of its sound track";
  } else {
    length.samples = track->coded;
    length.countedBy = "the sample table of its sound track";
  }
  // A decoder presents a fragmented file no further than the duration of
  // its fragments (mehd), which a writer may round down to a tick of its
  // movie's time scale, up to a tick short of the samples: within that
  // tick, the count is what the duration stands for. A duration shorter
  // still is no rounding, and the samples it would leave out keep the
  // source.
  if (fragmentedTotal != 0 && movieTimescale != 0 &&
      fragmentedTotal >= ScaledDown(length.samples, track->timescale, movieTimescale)) {
    const uint64_t presented = ScaledDown(fragmentedTotal, movieTimescale, track->timescale);
    if (presented < length.samples) {
      length.samples = presented;
      length.countedBy += ", as far as the duration of its fragments (mehd)";
    }
  }
  length.counted = length.samples != 0;
  if (!length.counted) length.uncounted = "its sound track holds no samples";
  // A writer may give the last sample only the duration that is heard of
  // it, while its decoder hands over the whole frame: one frame more.
  length.statedMost = length.counted ? SaturatingAdd(track->coded, track->longest) : 0;
  length.statedBy = mvex != nullptr ? "the sample durations of its MP4 fragments"
                                    : "the sample durations of its MP4 sound track";
  if (length.cut.empty() && track->lastByte > size) {
    length.cut = Format("it ends at byte %I64u, before the last of its samples, which ends at byte %I64u", size,
                        track->lastByte);
  }
  return true;
}

}  // namespace velmarod::length
