// Containers that count their samples (Ogg, MP4, AIFF, AU, ASF, Matroska,
// WavPack, TTA, RF64), written field by field: what each counts, and the
// bytes that show one cut short or damaged; and the kinds whose length is
// read elsewhere (WAV) or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LengthFixtures.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

struct Row {
  const char* name;
  Bytes bytes;
  const char* kind;
  bool counted;
  uint64_t samples;
  uint32_t rate;
  std::string cut;
  std::string damaged;
};

void Check(const Row& r, const char* file = "source") {
  SCOPED_TRACE(r.name);
  const SourceLength l = LengthOf(r.bytes, file);
  EXPECT_EQ(l.kind, r.kind);
  EXPECT_EQ(l.counted, r.counted) << l.uncounted;
  if (r.counted) {
    EXPECT_EQ(l.samples, r.samples);
    EXPECT_EQ(l.rate, r.rate);
  } else {
    EXPECT_FALSE(l.uncounted.empty());
  }
  EXPECT_EQ(l.cut, r.cut);
  EXPECT_EQ(l.damaged, r.damaged);
}

// ---------------------------------------------------------------- Ogg

// A page holding whole packets, each of fewer than 255 lacing values.
Bytes OggPage(uint8_t flags, uint64_t granule, uint32_t serial, uint32_t sequence, const std::vector<Bytes>& packets) {
  Bytes p = Text("OggS");
  p.push_back(0);
  p.push_back(flags);
  PutLe(p, granule, 8);
  PutLe(p, serial, 4);
  PutLe(p, sequence, 4);
  PutLe(p, 0, 4);
  Bytes lacing, body;
  for (const Bytes& packet : packets) {
    size_t left = packet.size();
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    lacing.push_back(static_cast<uint8_t>(left));
    body = body + packet;
  }
  p.push_back(static_cast<uint8_t>(lacing.size()));
  p = p + lacing + body;
  const uint32_t crc = SlowCrc(p, 0, p.size(), 0x04C11DB7u, 32);
  for (int k = 0; k < 4; ++k) p[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
  return p;
}

Bytes OggPage(uint8_t flags, uint64_t granule, uint32_t serial, uint32_t sequence, const Bytes& body) {
  return OggPage(flags, granule, serial, sequence, std::vector<Bytes>{body});
}

Bytes VorbisHead(uint32_t rate) {
  Bytes b = {1};
  b = b + Text("vorbis");
  PutLe(b, 0, 4);
  b.push_back(2);
  PutLe(b, rate, 4);
  b.resize(30, 0);
  return b;
}

Bytes OpusHead(uint16_t preSkip) {
  Bytes b = Text("OpusHead");
  b.push_back(1);
  b.push_back(2);
  PutLe(b, preSkip, 2);
  PutLe(b, 44100, 4);  // the rate of the input, which the granule positions do not count in
  PutLe(b, 0, 2);
  b.push_back(0);
  return b;
}

// FLAC's first Ogg packet: its mapping's header, then "fLaC" and STREAMINFO
// (at 96 kHz here).
Bytes OggFlacHead() {
  Bytes b = Bytes{0x7F} + Text("FLAC") + Bytes{1, 0, 0, 1} + Text("fLaC") + Bytes{0x80, 0, 0, 34};
  PutBe(b, 4096, 2);
  PutBe(b, 4096, 2);
  PutBe(b, 0, 6);
  PutBe(b, (uint64_t{96000} << 44) | (uint64_t{1} << 41) | (uint64_t{23} << 36), 8);
  return b + Fill(16, 0);
}

// A stream: its first page, two pages of audio and its last page at `last`.
Bytes OggStream(const Bytes& head, uint32_t serial, uint64_t last, uint8_t lastFlags = 0x04) {
  const Bytes audio(3000, 0x5A);
  return OggPage(0x02, 0, serial, 0, head) + OggPage(0, last / 3, serial, 1, audio) +
         OggPage(0, 2 * last / 3, serial, 2, audio) + OggPage(lastFlags, last, serial, 3, Fill(500, 0x33));
}

TEST(SourceLengthContainers, OggCountsEveryStreamOneAfterAnother) {
  const Bytes vorbis = OggStream(VorbisHead(44100), 7, 441000);
  const Bytes opus = OggStream(OpusHead(312), 9, 96312);
  Bytes broken = vorbis;
  broken[broken.size() - 200] ^= 0xFF;  // inside the last page: its checksum fails
  const Bytes gap = OggPage(0x02, 0, 7, 0, VorbisHead(44100)) + OggPage(0, 1000, 7, 1, Fill(100, 1)) +
                    OggPage(0x04, 3000, 7, 3, Fill(100, 1));
  const Bytes sideBySide = OggPage(0x02, 0, 7, 0, VorbisHead(44100)) + OggPage(0x02, 0, 8, 0, VorbisHead(44100)) +
                           OggPage(0x04, 1000, 7, 1, Fill(100, 1)) + OggPage(0x04, 1000, 8, 1, Fill(100, 1));
  const Bytes skeleton = OggPage(0x02, 0, 5, 0, Text("fishead") + Fill(50, 0));
  const Bytes goesBack = OggPage(0x02, 0, 7, 0, VorbisHead(44100)) + OggPage(0, 220500, 7, 1, Fill(100, 1)) +
                         OggPage(0, 441000, 7, 2, Fill(100, 1)) + OggPage(0x04, 88200, 7, 3, Fill(100, 1));
  const Row rows[] = {
      {"Vorbis", vorbis, "Ogg Vorbis", true, 441000, 44100, "", ""},
      {"Opus, less its pre-skip, at 48 kHz", opus, "Ogg Opus", true, 96000, 48000, "", ""},
      {"FLAC", OggStream(OggFlacHead(), 3, 960000), "Ogg FLAC", true, 960000, 96000, "", ""},
      {"Vorbis, then Vorbis", vorbis + OggStream(VorbisHead(44100), 8, 100000), "Ogg Vorbis", true, 541000, 44100,
       "", ""},
      {"Vorbis, then Opus at 48 kHz", vorbis + opus, "Ogg", true, 441000 + 88200, 44100, "", ""},
      {"a skeleton beside Vorbis", skeleton + vorbis + OggPage(0x04, 0, 5, 1, Bytes{}), "Ogg Vorbis", true, 441000,
       44100, "", ""},
      {"cut inside its last page", Without(vorbis, 100), "Ogg Vorbis", true, 294000, 44100,
       "its last page runs past the end of the file", ""},
      {"cut before its last page", vorbis + Without(OggStream(VorbisHead(44100), 8, 100000), 27 + 2 + 500), "Ogg Vorbis",
       true, 441000 + 66666, 44100, "its stream ends without its last page", ""},
      {"cut inside its last page, an ID3v1 tag after it", Without(vorbis, 100) + Id3v1(), "Ogg Vorbis", true, 294000,
       44100, "its last page runs past the end of the file", ""},
      // It follows the page whose granule position is 294 000 (6.67 s).
      {"a page that fails its checksum", broken, "Ogg Vorbis", true, 294000, 44100,
       "its stream ends without its last page",
       "529 of its bytes, in one place, are no Ogg pages whose checksum holds, at 0:06.6"},
      {"a page missing", gap, "Ogg Vorbis", true, 3000, 44100, "", "1 of its pages are missing"},
      {"two sound streams side by side", sideBySide, "Ogg", false, 0, 0, "", ""},
      {"a granule position that goes back", goesBack, "Ogg Vorbis", true, 88200, 44100, "",
       "the granule position of one of its pages goes back from 0:10.0 to 0:02.0, so its pages state less audio "
       "than they hold"},
      // What is no sound says nothing of it.
      {"a skeleton's granule position that goes back, then the sound's",
       OggPage(0x02, 0, 5, 0, Text("fishead") + Fill(50, 0)) + OggPage(0, 9, 5, 1, Bytes{}) +
           OggPage(0x04, 3, 5, 2, Bytes{}) + goesBack,
       "Ogg Vorbis", true, 88200, 44100, "",
       "the granule position of one of its pages goes back from 0:10.0 to 0:02.0, so its pages state less audio "
       "than they hold"},
  };
  for (const Row& r : rows) Check(r, "a.ogg");
}

// A Vorbis stream as an encoder writes it: its identification header (block
// sizes of 256 and 2048 samples), a page of its comment and setup headers,
// a first page of 16 audio packets at the given position, a page of no
// position (-1) and two more pages, the last at last.
Bytes VorbisAsEncoded(int64_t first, uint64_t last, int64_t noPosition = -1) {
  Bytes head = VorbisHead(44100);
  head[28] = 8 | (11 << 4);
  const std::vector<Bytes> sixteen(16, Fill(40, 0x21));
  return OggPage(0x02, 0, 7, 0, head) + OggPage(0, 0, 7, 1, std::vector<Bytes>{Fill(30, 3), Fill(60, 5)}) +
         OggPage(0, static_cast<uint64_t>(first), 7, 2, sixteen) +
         OggPage(0, static_cast<uint64_t>(noPosition), 7, 3, Fill(100, 0x22)) +
         OggPage(0, last / 2, 7, 4, sixteen) + OggPage(0x04, last, 7, 5, sixteen);
}

// An Opus stream whose first audio page holds 25 packets of one 20 ms CELT
// frame (960 samples each) at the given position.
Bytes OpusAsEncoded(int64_t first, uint64_t last) {
  Bytes packet = Fill(30, 0x44);
  packet[0] = 31 << 3;  // CELT, fullband, 20 ms; one frame
  const std::vector<Bytes> packets(25, packet);
  return OggPage(0x02, 0, 9, 0, OpusHead(312)) + OggPage(0, 0, 9, 1, Text("OpusTags") + Fill(20, 0)) +
         OggPage(0, static_cast<uint64_t>(first), 9, 2, packets) + OggPage(0, last / 2, 9, 3, packets) +
         OggPage(0x04, last, 9, 4, packets);
}

// Granule positions as real encoders write them: what the stream holds is
// its last position; a first position below zero or below what its first
// packets hold is the encoder's start trimming, whose samples a decoder may
// hand over; -1 is no position; a Vorbis stream's last packet may hold up
// to half its long block of padding past its last position. A position
// that goes back after the start is damage, to below zero too.
TEST(SourceLengthContainers, OggPositionsAsRealEncodersWriteThem) {
  struct Positions {
    const char* name;
    Bytes bytes;
    const char* file;
    uint64_t samples;
    uint64_t most;
    uint64_t endPadding;
    std::string damaged;
  };
  const std::string back = "the granule position of one of its pages goes back from ";
  const Positions rows[] = {
      // 16 packets of at most 1024 samples hold at most 16384.
      {"Vorbis from its start", VorbisAsEncoded(16384, 441000), "a.ogg", 441000, 441000 + 1023, 1023, ""},
      {"Vorbis whose first position is below zero", VorbisAsEncoded(-104, 441000), "a.ogg", 441000,
       441000 + 1023 + 16384 + 104, 1023, ""},
      {"Vorbis whose first position is short", VorbisAsEncoded(4016, 441000), "a.ogg", 441000,
       441000 + 1023 + 16384 - 4016, 1023, ""},
      {"Vorbis whose page of no position says 0", VorbisAsEncoded(16384, 441000, 0), "a.ogg", 441000, 0, 1023,
       back + "0:00.3 to 0:00.0, so its pages state less audio than they hold"},
      {"Vorbis going back below zero after its start", VorbisAsEncoded(16384, 441000, -104), "a.ogg", 441000, 0, 1023,
       back + "0:00.3 to 0:00.0, so its pages state less audio than they hold"},
      // 25 packets of 960 samples: 24000, of which 9600 after the start.
      {"Opus from its start", OpusAsEncoded(24000, 96312), "a.opus", 96000, 96312, 0, ""},
      {"Opus whose first position is short", OpusAsEncoded(9600, 96312), "a.opus", 96000, 96312 + 14400, 0, ""},
      {"Opus whose first position is below zero", OpusAsEncoded(-500, 96312), "a.opus", 96000, 96312 + 24500, 0, ""},
  };
  for (const Positions& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceLength l = LengthOf(r.bytes, r.file);
    EXPECT_TRUE(l.counted) << l.uncounted;
    EXPECT_EQ(l.samples, r.samples);
    EXPECT_EQ(l.endPadding, r.endPadding);
    EXPECT_EQ(l.damaged, r.damaged);
    if (r.damaged.empty()) {
      EXPECT_EQ(l.statedMost, r.most);
    }
  }
}

// ---------------------------------------------------------------- MP4

Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  PutBe(b, 8 + payload.size(), 4);
  return b + Text(type) + payload;
}

Bytes FullBox(const char* type, const Bytes& payload, uint8_t version = 0) {
  Bytes b = {version, 0, 0, 0};
  return Box(type, b + payload);
}

struct Mp4Track {
  uint32_t timescale = 44100;
  uint32_t frames = 100;        // samples of the table, 1024 long and 300 bytes each
  uint64_t firstChunk = 0;      // where the samples lie, in one chunk
  bool edit = false;
  uint32_t movieTimescale = 1000;
  uint64_t editDuration = 0;    // in the movie's time scale
  int64_t editStart = 0;        // in the track's
  const char* handler = "soun";
};

Bytes Trak(const Mp4Track& t, uint32_t id = 1) {
  Bytes tkhd;
  PutBe(tkhd, 0, 8);
  PutBe(tkhd, id, 4);
  tkhd.resize(80, 0);
  Bytes mdhd;
  PutBe(mdhd, 0, 8);
  PutBe(mdhd, t.timescale, 4);
  PutBe(mdhd, uint64_t{t.frames} * 1024, 4);
  PutBe(mdhd, 0, 4);
  Bytes hdlr;
  PutBe(hdlr, 0, 4);
  hdlr = hdlr + Text(t.handler) + Fill(13, 0);
  Bytes stts, stsc, stsz, stco;
  PutBe(stts, 1, 4), PutBe(stts, t.frames, 4), PutBe(stts, 1024, 4);
  PutBe(stsc, 1, 4), PutBe(stsc, 1, 4), PutBe(stsc, t.frames, 4), PutBe(stsc, 1, 4);
  PutBe(stsz, 300, 4), PutBe(stsz, t.frames, 4);
  PutBe(stco, 1, 4), PutBe(stco, t.firstChunk, 4);
  const Bytes stbl = Box("stbl", FullBox("stsd", Fill(4, 0)) + FullBox("stts", stts) + FullBox("stsc", stsc) +
                                     FullBox("stsz", stsz) + FullBox("stco", stco));
  Bytes trak = FullBox("tkhd", tkhd);
  if (t.edit) {
    Bytes elst;
    PutBe(elst, 1, 4);
    PutBe(elst, t.editDuration, 4);
    PutBe(elst, static_cast<uint64_t>(t.editStart), 4);
    PutBe(elst, 0x00010000, 4);
    trak = trak + Box("edts", FullBox("elst", elst));
  }
  return Box("trak", trak + Box("mdia", FullBox("mdhd", mdhd) + FullBox("hdlr", hdlr) +
                                            Box("minf", stbl)));
}

Bytes Mvhd(uint32_t timescale) {
  Bytes m;
  PutBe(m, 0, 8);
  PutBe(m, timescale, 4);
  m.resize(96, 0);
  return FullBox("mvhd", m);
}

Bytes Ftyp() { return Box("ftyp", Text("M4A ") + Fill(4, 0) + Text("M4A isom")); }

// The gapless tag of an encoder that writes no edit list: 2112 samples of
// priming, 448 of padding, 98 304 of the recording.
Bytes GaplessTag() {
  const Bytes mean = FullBox("mean", Text("com.apple.iTunes"));
  const Bytes name = FullBox("name", Text("iTunSMPB"));
  const Bytes data = Box("data", Bytes{0, 0, 0, 1, 0, 0, 0, 0} +
                                     Text(" 00000000 00000840 000001C0 0000000000018000 00000000 00000000"));
  return Box("udta", FullBox("meta", FullBox("hdlr", Fill(20, 0)) + Box("ilst", Box("----", mean + name + data))));
}

// A file with its movie box first and its 100 samples (300 bytes each) in
// the media data after it.
Bytes Mp4MovieFirst(Mp4Track t, const Bytes& otherTracks = {}) {
  const Bytes ftyp = Ftyp();
  const size_t moovBytes = Box("moov", Mvhd(t.movieTimescale) + otherTracks + Trak(t)).size();
  t.firstChunk = ftyp.size() + moovBytes + 8;
  return ftyp + Box("moov", Mvhd(t.movieTimescale) + otherTracks + Trak(t)) +
         Box("mdat", Fill(300 * size_t{t.frames}, 0x21));
}

Bytes Mp4MovieLast(Mp4Track t) {
  const Bytes ftyp = Ftyp();
  t.firstChunk = ftyp.size() + 8;
  return ftyp + Box("mdat", Fill(300 * size_t{t.frames}, 0x21)) + Box("moov", Mvhd(t.movieTimescale) + Trak(t));
}

// A fragmented file: an empty sample table, then fragments of `runs`
// samples each, 1024 long by the track's default; with the duration of its
// fragments (mehd, in ms) when not 0, and the index of its fragments (mfra)
// at its end, which places each of them at its start time (or the last of
// them `misplaced` bytes away, or at byte 0); the duration in 64 bits (mehd
// of version 1, as ffmpeg writes it). The index may end with an entry at
// byte 0 at `unwrittenAt` (in samples), as a writer leaves for a fragment
// it began and never wrote.
struct Fragments {
  std::vector<uint32_t> runs;
  uint32_t durationMs = 0;
  bool index = false;
  uint32_t misplaced = 0;
  bool wideDuration = false;
  int64_t unwrittenAt = -1;
  bool lastAtZero = false;
};

Bytes Mp4Fragmented(const Fragments& f) {
  Mp4Track t;
  t.frames = 0;
  Bytes trex;
  PutBe(trex, 1, 4), PutBe(trex, 1, 4), PutBe(trex, 1024, 4), PutBe(trex, 0, 4), PutBe(trex, 0, 4);
  Bytes mvex = FullBox("trex", trex);
  if (f.durationMs != 0) {
    Bytes mehd;
    PutBe(mehd, f.durationMs, f.wideDuration ? 8 : 4);
    mvex = FullBox("mehd", mehd, f.wideDuration ? 1 : 0) + mvex;
  }
  Bytes file = Ftyp() + Box("moov", Mvhd(1000) + Trak(t) + Box("mvex", mvex));
  Bytes entries;
  uint32_t start = 0;
  for (size_t i = 0; i < f.runs.size(); ++i) {
    const uint32_t run = f.runs[i];
    const bool last = i + 1 == f.runs.size();
    PutBe(entries, start, 4);
    PutBe(entries, last && f.lastAtZero ? 0 : file.size() + (last ? f.misplaced : 0), 4);
    entries = entries + Bytes{1, 1, 1};
    start += 1024 * run;
    Bytes tfhd, trun;
    PutBe(tfhd, 1, 4);
    PutBe(trun, run, 4);
    file = file + Box("moof", FullBox("mfhd", Fill(4, 0)) + Box("traf", FullBox("tfhd", tfhd) + FullBox("trun", trun))) +
           Box("mdat", Fill(300 * size_t{run}, 0x21));
  }
  if (f.index) {
    Bytes tfra;
    PutBe(tfra, 1, 4);  // the track
    PutBe(tfra, 0, 4);  // one byte for each number of an entry
    if (f.unwrittenAt >= 0) {
      PutBe(entries, static_cast<uint64_t>(f.unwrittenAt), 4);
      PutBe(entries, 0, 4);
      entries = entries + Bytes{1, 1, 1};
    }
    PutBe(tfra, f.runs.size() + (f.unwrittenAt >= 0 ? 1 : 0), 4);
    Bytes mfro;
    PutBe(mfro, 0, 4);  // the size of the index, which is not read
    file = file + Box("mfra", FullBox("tfra", tfra + entries) + FullBox("mfro", mfro));
  }
  return file;
}

TEST(SourceLengthContainers, Mp4CountsItsSoundTracksTableAndEditList) {
  Mp4Track plain;
  Mp4Track edited = plain;
  edited.edit = true;
  edited.editDuration = 2299;  // ms: up to 101 376 samples, rounded up
  edited.editStart = 1024;
  Mp4Track exact = edited;
  exact.movieTimescale = 44100;
  exact.editDuration = 100000;
  Mp4Track video;
  video.handler = "vide";
  video.timescale = 600;
  const Bytes whole = Mp4MovieFirst(plain);
  const Bytes misplaced = Mp4Fragmented({{40, 40, 20}, 0, true, 8});
  // The last fragment's header box takes 8 + 16 + (8 + 16 + 16) bytes, its
  // media data 8 + 20 * 300, and the index after it 8 + (12 + 12 + 33) + 16.
  const size_t lastFragment = misplaced.size() - (8 + 12 + 12 + 33 + 16) - (8 + 300 * 20) - (8 + 16 + 8 + 16 + 16);
  const Row rows[] = {
      {"its sample table", whole, "MP4", true, 102400, 44100, "", ""},
      {"its sample table, after a video track", Mp4MovieFirst(plain, Trak(video, 2)), "MP4", true, 102400, 44100,
       "", ""},
      // The edit says 2299 ms, rounded up from what it stands for: at least
      // 2298 ms and one sample.
      {"an edit list at a millisecond", Mp4MovieFirst(edited), "MP4", true, 101342, 44100, "", ""},
      {"an edit list at the track's rate", Mp4MovieFirst(exact), "MP4", true, 100000, 44100, "", ""},
      {"its movie box last", Mp4MovieLast(plain), "MP4", true, 102400, 44100, "", ""},
      {"a gapless tag", Mp4MovieFirst(plain, GaplessTag()), "MP4", true, 98304, 44100, "", ""},
      {"cut inside its media data", Without(whole, 1), "MP4", true, 102400, 44100,
       "its mdat box runs past the end of the file", ""},
      {"cut inside its media data, an ID3v1 tag after the cut", Without(whole, 1) + Id3v1(), "MP4", true, 102400,
       44100, "its mdat box runs past the end of the file", ""},
      {"its movie box cut off", Without(Mp4MovieLast(plain), 10), "MP4", false, 0, 0,
       "its moov box runs past the end of the file", ""},
      // Fragments, counted where the file says where they end: the index of
      // its fragments at its end, or their duration: 2322 ms stands for at
      // least 2321 ms and a sample, 102357 samples.
      {"fragments and their index", Mp4Fragmented({{40, 40, 20}, 0, true}), "MP4", true, 102400, 44100, "", ""},
      {"fragments and their duration", Mp4Fragmented({{40, 40, 20}, 2322}), "MP4", true, 102400, 44100, "", ""},
      {"fragments and their duration in 64 bits", Mp4Fragmented({{40, 40, 20}, 2322, false, 0, true}), "MP4", true,
       102400, 44100, "", ""},
      {"fragments and their duration in 64 bits, cut between two of them",
       Mp4Fragmented({{40, 40}, 2322, false, 0, true}), "MP4", true, 81920, 44100,
       "its fragments hold 81920 of the 102357 samples that its movie box (mehd) announces", ""},
      // 102400 samples are 2321.995 ms: rounded down to 2321 ms, a decoder
      // presents 102356 of them; a duration a millisecond shorter still is
      // no rounding of them.
      {"fragments and their duration rounded down", Mp4Fragmented({{40, 40, 20}, 2321}), "MP4", true, 102356, 44100,
       "", ""},
      {"fragments and a duration more than a tick short of them", Mp4Fragmented({{40, 40, 20}, 2320}), "MP4", true,
       102400, 44100, "", ""},
      {"fragments and their duration, cut between two of them", Mp4Fragmented({{40, 40}, 2322}), "MP4", true, 81920,
       44100, "its fragments hold 81920 of the 102357 samples that its movie box (mehd) announces", ""},
      {"fragments, an index that places one where none is", misplaced, "MP4", true, 102400, 44100, "",
       "the index of its fragments (mfra) places a fragment at byte " + std::to_string(lastFragment + 8) +
           ", where none is"},
      // An entry at byte 0 after the last fragment's, at a time inside it,
      // stands for no fragment; one at a time outside it, or at byte 0 in
      // place of the last fragment's, names one that is not there.
      {"fragments, an index that ends at byte 0 inside the last fragment",
       Mp4Fragmented({{40, 40, 20}, 0, true, 0, false, 99 * 1024}), "MP4", true, 102400, 44100, "", ""},
      {"fragments, an index that ends at byte 0 at the end of the last fragment",
       Mp4Fragmented({{40, 40, 20}, 0, true, 0, false, 100 * 1024}), "MP4", true, 102400, 44100, "", ""},
      {"fragments, an index that ends at byte 0 past the last fragment",
       Mp4Fragmented({{40, 40, 20}, 0, true, 0, false, 100 * 1024 + 1}), "MP4", true, 102400, 44100, "",
       "the index of its fragments (mfra) places a fragment at byte 0, where none is"},
      {"fragments, an index that ends at byte 0 at the start of the last fragment",
       Mp4Fragmented({{40, 40, 20}, 0, true, 0, false, 80 * 1024}), "MP4", true, 102400, 44100, "",
       "the index of its fragments (mfra) places a fragment at byte 0, where none is"},
      // Its last entry at byte 0, at a time within the last fragment's
      // samples of the entry before it: that entry is not the last
      // fragment's.
      {"fragments, an index that places the last at byte 0", Mp4Fragmented({{40, 10, 20}, 0, true, 0, false, -1, true}),
       "MP4", true, 71680, 44100, "", "the index of its fragments (mfra) places a fragment at byte 0, where none is"},
      {"fragments, an index that places the last at byte 0 and ends at byte 0 inside it",
       Mp4Fragmented({{40, 40, 20}, 0, true, 0, false, 99 * 1024, true}), "MP4", true, 102400, 44100, "",
       "the index of its fragments (mfra) places a fragment at byte 0, where none is"},
      // Written as a stream: nothing says where its fragments end.
      {"fragments alone", Mp4Fragmented({{40, 40, 20}}), "MP4", false, 0, 0, "", ""},
      {"fragments alone, cut between two of them", Mp4Fragmented({{40, 40}}), "MP4", false, 0, 0, "", ""},
      {"fragments alone, the last cut", Without(Mp4Fragmented({{40, 40, 20}}), 1), "MP4", false, 0, 0,
       "its mdat box runs past the end of the file", ""},
  };
  for (const Row& r : rows) Check(r, "a.m4a");

  // Media data that ends before the last sample the table places in it.
  Bytes shortData = whole;
  const size_t mdat = shortData.size() - 300 * 100 - 8;
  shortData[mdat + 2] = static_cast<uint8_t>((300 * 100 - 300 + 8) >> 8);
  shortData[mdat + 3] = static_cast<uint8_t>((300 * 100 - 300 + 8) & 0xFF);
  shortData.resize(shortData.size() - 300);
  Check({"its last sample past the end of the file", shortData, "MP4", true, 102400, 44100,
         "it ends at byte " + std::to_string(shortData.size()) + ", before the last of its samples, which ends at byte " +
             std::to_string(whole.size()),
         ""},
        "a.m4a");
}

// ---------------------------------------------------------------- AIFF, AU

// 44100 as an 80-bit extended number.
Bytes Extended44100() { return {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}; }

Bytes Aiff(const char* form, uint32_t frames, const char* compression, size_t soundBytes) {
  Bytes comm;
  PutBe(comm, 2, 2);
  PutBe(comm, frames, 4);
  PutBe(comm, 16, 2);
  comm = comm + Extended44100();
  if (std::strcmp(form, "AIFC") == 0) comm = comm + Text(compression) + Bytes{0, 0};
  Bytes ssnd;
  PutBe(ssnd, 0, 8);
  ssnd = ssnd + Fill(soundBytes, 0x10);
  Bytes chunks = Text("COMM");
  PutBe(chunks, comm.size(), 4);
  chunks = chunks + comm + Text("SSND");
  PutBe(chunks, ssnd.size(), 4);
  chunks = chunks + ssnd;
  Bytes file = Text("FORM");
  PutBe(file, 4 + chunks.size(), 4);
  return file + Text(form) + chunks;
}

Bytes Au(uint32_t dataBytes, uint32_t encoding, size_t present) {
  Bytes b = Text(".snd");
  PutBe(b, 24, 4);
  PutBe(b, dataBytes, 4);
  PutBe(b, encoding, 4);
  PutBe(b, 44100, 4);
  PutBe(b, 2, 4);
  return b + Fill(present, 0x20);
}

TEST(SourceLengthContainers, AiffAndAuCountTheirFrames) {
  const Row rows[] = {
      {"AIFF", Aiff("AIFF", 1000, "", 4000), "AIFF", true, 1000, 44100, "", ""},
      {"AIFF cut", Without(Aiff("AIFF", 1000, "", 4000), 1), "AIFF", true, 1000, 44100,
       "its sound data holds 3999 of the 4000 bytes that its 1000 frames take", ""},
      {"AIFF cut, an ID3v1 tag after the cut", Without(Aiff("AIFF", 1000, "", 4000), 1) + Id3v1(), "AIFF", true, 1000,
       44100, "its sound data holds 3999 of the 4000 bytes that its 1000 frames take", ""},
      {"AIFF-C little-endian", Aiff("AIFC", 1000, "sowt", 4000), "AIFF-C", true, 1000, 44100, "", ""},
      {"AIFF-C in IMA packets of 64 samples", Aiff("AIFC", 10, "ima4", 680), "AIFF-C", true, 640, 44100, "", ""},
      {"AIFF-C of another compression", Aiff("AIFC", 10, "QDM2", 680), "AIFF-C", false, 0, 0, "", ""},
      {"AU", Au(4000, 3, 4000), "AU", true, 1000, 44100, "", ""},
      {"AU in mu-law", Au(2000, 1, 2000), "AU", true, 1000, 44100, "", ""},
      {"AU cut", Au(4000, 3, 3000), "AU", true, 1000, 44100,
       "it holds 3000 of the 4000 bytes of audio that its header announces", ""},
      {"AU of unknown size", Au(0xFFFFFFFFu, 3, 4000), "AU", false, 0, 0, "", ""},
  };
  for (const Row& r : rows) Check(r);
}

// ---------------------------------------------------------------- ASF

const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfAudio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

Bytes Guid(const uint8_t* g) { return Bytes(g, g + 16); }

// An ASF file's play duration (100 ns units, its preroll of 100 ms
// included), its codec and rate, and what its 10 packets of 500 bytes hold:
// filler bytes laid out as no packet is, or one payload of stream 1 each,
// the first at 100 ms and each 200 ms after the one before, the last at
// lastMs when not 0.
struct AsfFile {
  uint32_t flags = 2;
  size_t packetsPresent = 10;
  uint64_t playDuration = 21000000;
  uint16_t formatTag = 0x161;
  uint32_t rate = 44100;
  bool timedPackets = false;
  uint32_t lastMs = 0;
  bool lastUnreadable = false;  // the last packet's payload runs past its end
};

Bytes AsfPacket(uint32_t timeMs, bool unreadable) {
  // Error correction data; a padding length word; one payload: its stream,
  // media object and offset, its replicated data (object size and time) and
  // its bytes up to the packet's end.
  Bytes p{0x82, 0, 0, 0x10, 0x5D};
  PutLe(p, 0, 2);
  PutLe(p, timeMs, 4);
  PutLe(p, 46, 2);
  p = p + Bytes{1, 3};
  PutLe(p, 0, 4);
  p.push_back(8);
  PutLe(p, 743, 4);
  PutLe(p, timeMs, 4);
  p.resize(500, 0x33);
  // A padding length of the whole packet, which its header already
  // takes part of.
  if (unreadable) {
    p[5] = 0xF4;
    p[6] = 0x01;
  }
  return p;
}

Bytes Asf(const AsfFile& f) {
  Bytes props = Fill(16, 0);
  PutLe(props, 0, 8);          // file size
  PutLe(props, 0, 8);          // creation
  PutLe(props, 10, 8);         // packets
  PutLe(props, f.playDuration, 8);
  PutLe(props, 21000000, 8);   // send duration
  PutLe(props, 100, 8);        // preroll, ms
  PutLe(props, f.flags, 4);
  PutLe(props, 500, 4);
  PutLe(props, 500, 4);
  PutLe(props, 128000, 4);
  Bytes fileProperties = Guid(kAsfFileProperties);
  PutLe(fileProperties, 24 + props.size(), 8);
  fileProperties = fileProperties + props;
  Bytes stream = Guid(kAsfAudio) + Fill(16, 0);
  PutLe(stream, 0, 8);
  PutLe(stream, 18, 4);
  PutLe(stream, 0, 4);
  PutLe(stream, 1, 2);  // stream number 1
  PutLe(stream, 0, 4);
  PutLe(stream, f.formatTag, 2);
  PutLe(stream, 2, 2);
  PutLe(stream, f.rate, 4);
  stream.resize(stream.size() + 10, 0);
  Bytes streamProperties = Guid(kAsfStreamProperties);
  PutLe(streamProperties, 24 + stream.size(), 8);
  streamProperties = streamProperties + stream;
  Bytes header = Guid(kAsfHeader);
  PutLe(header, 30 + fileProperties.size() + streamProperties.size(), 8);
  PutLe(header, 2, 4);
  header = header + Bytes{1, 2} + fileProperties + streamProperties;
  Bytes data = Guid(kAsfData);
  PutLe(data, 50 + 500 * 10, 8);
  data = data + Fill(16, 0);
  PutLe(data, 10, 8);
  data = data + Bytes{1, 1};
  Bytes packets;
  for (size_t i = 0; i < f.packetsPresent; ++i) {
    if (!f.timedPackets) {
      packets = packets + Fill(500, 0x82);
      continue;
    }
    const bool last = i == 9 && f.lastMs != 0;
    packets = packets + AsfPacket(last ? f.lastMs : static_cast<uint32_t>(100 + 200 * i), last && f.lastUnreadable);
  }
  return header + data + packets;
}

Bytes Asf(uint32_t flags, size_t packetsPresent) { return Asf({.flags = flags, .packetsPresent = packetsPresent}); }

// The play duration counts the preroll: 2 s of audio at 44.1 kHz. Given in
// whole milliseconds, its end may lie after the last sample by a millisecond
// for the time of the last frame, and for the length of a frame by what
// rounding it to a whole millisecond adds (none for 2048 samples at 44.1 kHz,
// 46.44 ms given as 46; 0.33 ms for 2048 at 48 kHz, 42.67 ms given as 43):
// 1999 ms at 44.1 kHz, 1998.67 ms at 48 kHz. Given in 100 ns units, it is
// taken as it stands.
TEST(SourceLengthContainers, AsfCountsItsPlayTimeAndPackets) {
  const Row rows[] = {
      {"WMA", Asf(2, 10), "WMA (ASF)", true, 88155, 44100, "", ""},
      {"WMA with a packet missing", Asf(2, 9), "WMA (ASF)", true, 88155, 44100,
       "it holds " + std::to_string(Asf(2, 9).size()) + " of the " + std::to_string(Asf(2, 10).size()) +
           " bytes that its 10 data packets take",
       ""},
      {"a live broadcast", Asf(1, 10), "WMA (ASF)", false, 0, 0, "", ""},
      {"a play duration in 100 ns units", Asf({.playDuration = 21000001}), "WMA (ASF)", true, 88200, 44100, "", ""},
      {"WMA at 48 kHz", Asf({.rate = 48000}), "WMA (ASF)", true, 95935, 48000, "", ""},
      {"WMA version 1 at 32 kHz, frames of 32 ms", Asf({.formatTag = 0x160, .rate = 32000}), "WMA (ASF)", true,
       63968, 32000, "", ""},
      // A codec whose frames are not known here: up to half a millisecond for
      // the rounding of its frame.
      {"WMA Pro at 48 kHz", Asf({.formatTag = 0x162, .rate = 48000}), "WMA (ASF)", true, 95928, 48000, "", ""},
  };
  for (const Row& r : rows) Check(r);
}

// The times its packets give against its play duration: a payload whose
// time lies a whole millisecond or more after the play duration's end is
// audio the header does not count. The last frame may begin anywhere
// before the end. A packet not laid out as packets are gives no time.
TEST(SourceLengthContainers, AsfPacketsThatHoldAudioPastThePlayDurationAreDamage) {
  const std::string past = "its ASF data packets hold audio at ";
  const Row rows[] = {
      {"packets within the play", Asf({.timedPackets = true}), "WMA (ASF)", true, 88155, 44100, "", ""},
      {"a last frame that begins at the end", Asf({.timedPackets = true, .lastMs = 2100}), "WMA (ASF)", true, 88155,
       44100, "", ""},
      {"a last frame a millisecond after the end", Asf({.timedPackets = true, .lastMs = 2101}), "WMA (ASF)", true,
       88155, 44100, "", past + "0:02.0, past the 0:02.0 that its header states"},
      {"a last frame well after the end", Asf({.timedPackets = true, .lastMs = 185300}), "WMA (ASF)", true, 88155,
       44100, "", past + "3:05.2, past the 0:02.0 that its header states"},
      {"a play duration written short of the packets", Asf({.playDuration = 10000000, .timedPackets = true}),
       "WMA (ASF)", true, 39645, 44100, "", past + "0:01.8, past the 0:00.9 that its header states"},
      {"a late time in a packet that does not hold",
       Asf({.timedPackets = true, .lastMs = 185300, .lastUnreadable = true}), "WMA (ASF)", true, 88155, 44100, "",
       ""},
      {"a late time in a packet the file does not hold whole",
       Without(Asf({.timedPackets = true, .lastMs = 185300}), 1), "WMA (ASF)", true, 88155, 44100,
       "it holds " + std::to_string(Asf(2, 10).size() - 1) + " of the " + std::to_string(Asf(2, 10).size()) +
           " bytes that its 10 data packets take",
       ""},
  };
  for (const Row& r : rows) Check(r);
}

// ---------------------------------------------------------------- Matroska

Bytes Element(uint32_t id, const Bytes& payload, bool unknownSize = false) {
  Bytes e;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) e.push_back(static_cast<uint8_t>(id >> shift));
  }
  if (unknownSize) {
    e = e + Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  } else {
    e.push_back(0x10);  // four bytes of size
    PutBe(e, payload.size(), 3);
  }
  return e + payload;
}

Bytes UInt(uint32_t id, uint64_t v) {
  Bytes b;
  PutBe(b, v, 8);
  return Element(id, b);
}

Bytes Float(uint32_t id, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  Bytes b;
  PutBe(b, bits, 8);
  return Element(id, b);
}

Bytes SimpleBlock(int16_t ticks) {
  return Element(0xA3, Bytes{0x81, static_cast<uint8_t>(ticks >> 8), static_cast<uint8_t>(ticks), 0x80} + Fill(200, 7));
}

// How a Matroska file is written: with a duration (ms) when not negative;
// as a stream (sizes unknown); its index of clusters (Cues) after its
// clusters or before them; a Vorbis track in place of the Opus one; a
// CRC-32 element opening its header and every top-level element, as ffmpeg
// writes them.
struct MkvShape {
  double duration = -1;
  bool live = false;
  bool cuesAfter = false;
  bool cuesBefore = false;
  bool vorbis = false;
  bool crc = false;
};

// The private data of a Vorbis track: Xiph lacing of three headers, the
// identification header first, with blocks of 256 and 2048 samples.
Bytes VorbisPrivate() {
  Bytes id = Bytes{1} + Text("vorbis");
  PutLe(id, 0, 4);
  id.push_back(2);
  PutLe(id, 48000, 4);
  id.resize(28, 0);
  id.push_back(0xB8);  // 2^11 and 2^8
  id.push_back(1);
  const Bytes comment = Bytes{3} + Text("vorbis") + Fill(10, 0);
  const Bytes setup = Bytes{5} + Text("vorbis") + Fill(20, 0);
  return Bytes{2, static_cast<uint8_t>(id.size()), static_cast<uint8_t>(comment.size())} + id + comment + setup;
}

// An Opus track at 48 kHz with 6.5 ms of codec delay (or a Vorbis track);
// two clusters of 5 blocks 20 ms apart, the second from 100 ms; the offsets
// its seek head and index give are the segment's own, worked out below
// from the sizes of the elements before them.
Bytes Matroska(const MkvShape& shape) {
  // An element whose payload opens with the CRC-32 of the rest of it.
  const auto Top = [&](uint32_t id, const Bytes& payload, bool unknownSize = false) {
    if (!shape.crc) return Element(id, payload, unknownSize);
    Bytes sum;
    PutLe(sum, SlowCrc32Reflected(payload, 0, payload.size()), 4);
    return Element(id, Element(0xBF, sum) + payload, unknownSize);
  };
  const Bytes ebml = Top(0x1A45DFA3, Element(0x4282, Text("matroska")));
  Bytes info = UInt(0x2AD7B1, 1000000);
  if (shape.duration >= 0) info = info + Float(0x4489, shape.duration);
  const Bytes codec = shape.vorbis ? Element(0x86, Text("A_VORBIS")) + Element(0x63A2, VorbisPrivate())
                                   : Element(0x86, Text("A_OPUS")) + UInt(0x56AA, 6500000);
  const Bytes track = Element(0xAE, UInt(0xD7, 1) + UInt(0x83, 2) + codec + Element(0xE1, Float(0xB5, 48000.0)));
  Bytes clusters[2];
  for (int c = 0; c < 2; ++c) {
    Bytes blocks;
    for (int i = 0; i < 5; ++i) blocks = blocks + SimpleBlock(static_cast<int16_t>(20 * i));
    clusters[c] = Top(0x1F43B675, UInt(0xE7, 100 * static_cast<uint64_t>(c)) + blocks, shape.live);
  }
  const Bytes head = Top(0x1549A966, info) + Top(0x1654AE6B, track);
  const auto cues = [&](uint64_t firstCluster) {
    Bytes points;
    for (uint64_t c = 0; c < 2; ++c) {
      const Bytes positions = Element(0xB7, UInt(0xF7, 1) + UInt(0xF1, firstCluster + c * clusters[0].size()));
      points = points + Element(0xBB, UInt(0xB3, 100 * c) + positions);
    }
    return Top(0x1C53BB6B, points);
  };
  // Both index forms take the same bytes: an index before the clusters is
  // as long as the one worked out for after them.
  const uint64_t cuesBytes = cues(0).size();
  Bytes segment = head;
  if (shape.cuesBefore) segment = segment + cues(head.size() + cuesBytes);
  segment = segment + clusters[0] + clusters[1];
  if (shape.cuesAfter) segment = segment + cues(head.size());
  return ebml + Element(0x18538067, segment, shape.live);
}

TEST(SourceLengthContainers, MatroskaCountsItsDurationLessTheCodecDelay) {
  // 200 ms: two ticks and the 6.5 ms of codec delay less, at 48 kHz.
  const uint64_t counted = static_cast<uint64_t>(std::floor((200.0 - 2.0 - 6.5) * 48));
  const Bytes whole = Matroska({200});
  // The last block starts at 180 ms.
  const uint64_t byLastBlock = static_cast<uint64_t>((180.0 - 6.5) * 48);
  const Bytes indexed = Matroska({-1, false, true});
  const Bytes indexedFirst = Matroska({-1, false, false, true});
  const Bytes lastCluster = Element(0x1F43B675, UInt(0xE7, 100) + Repeat(SimpleBlock(0), 5));
  const Bytes liveLastCluster = Element(0x1F43B675, UInt(0xE7, 100) + Repeat(SimpleBlock(0), 5), true);
  const Row rows[] = {
      {"a duration", whole, "Matroska", true, counted, 48000, "", ""},
      {"cut inside its last block", Without(whole, 50), "Matroska", true, counted, 48000,
       "it holds " + std::to_string(whole.size() - 50) + " of the " + std::to_string(whole.size()) +
           " bytes that its segment announces",
       ""},
      // A Vorbis stream's first packet gives no audio: half its long block
      // (1024 samples) is no cut.
      {"Vorbis with a duration", Matroska({200, false, false, false, true}), "Matroska", true,
       static_cast<uint64_t>(std::floor((200.0 - 2.0) * 48)) - 1024, 48000, "", ""},
      // No duration: the last block is the length where an index of its
      // clusters shows them all there.
      {"no duration, its index after its clusters", indexed, "Matroska", true, byLastBlock, 48000, "", ""},
      {"no duration, its index before its clusters", indexedFirst, "Matroska", true, byLastBlock, 48000, "", ""},
      {"no duration, its index before its clusters, cut before the last of them",
       Without(indexedFirst, lastCluster.size()), "Matroska", true, static_cast<uint64_t>((80.0 - 6.5) * 48), 48000,
       "it holds " + std::to_string(indexedFirst.size() - lastCluster.size()) + " of the " +
           std::to_string(indexedFirst.size()) + " bytes that its segment announces",
       ""},
      // Written as a stream: no duration, no index, nothing says how long it
      // is; a cut between two clusters would be a shorter whole file.
      {"written as a stream", Matroska({-1, true}), "Matroska", false, 0, 0, "", ""},
      {"written as a stream, cut between two clusters", Without(Matroska({-1, true}), liveLastCluster.size()),
       "Matroska", false, 0, 0, "", ""},
      {"written as a stream, cut inside its last block", Without(Matroska({-1, true}), 50), "Matroska", false, 0, 0,
       "its last block runs past the end of the file", ""},
      {"no duration with sizes, no index", Matroska({-1}), "Matroska", false, 0, 0, "", ""},
  };
  for (const Row& r : rows) Check(r);
}

// The n-th (from 0) place where the bytes of `what` start in b.
size_t NthPlace(const Bytes& b, const Bytes& what, int n) {
  auto at = b.begin();
  for (int i = 0;; ++i) {
    at = std::search(at, b.end(), what.begin(), what.end());
    if (at == b.end() || i == n) break;
    ++at;
  }
  return at == b.end() ? b.size() : static_cast<size_t>(at - b.begin());
}

// b with the byte at `at` changed.
Bytes Flipped(Bytes b, size_t at) {
  if (at < b.size()) b[at] ^= 0x20;
  return b;
}

TEST(SourceLengthContainers, EveryCrc32ElementOfAMatroskaFileMustHold) {
  const MkvShape withCrc{200, false, true, false, false, true};
  const Bytes whole = Matroska(withCrc);
  const Bytes clusterId = {0x1F, 0x43, 0xB6, 0x75};
  // Inside a block of the first cluster (at 0 ms) and of the second (100 ms).
  const size_t first = NthPlace(whole, clusterId, 0) + 100;
  const size_t second = NthPlace(whole, clusterId, 1) + 100;
  // The time of an index point: what it changes is not read, only its checksum.
  const size_t cues = NthPlace(whole, {0x1C, 0x53, 0xBB, 0x6B}, 0) + 30;
  const size_t header = NthPlace(whole, Text("matroska"), 0) + 2;
  const uint64_t counted = static_cast<uint64_t>(std::floor((200.0 - 2.0 - 6.5) * 48));
  const Row rows[] = {
      {"whole", whole, "Matroska", true, counted, 48000, "", ""},
      {"without CRC-32 elements, damaged", Flipped(Matroska({200, false, true}), second), "Matroska", true, counted,
       48000, "", ""},
      {"a block of the second cluster damaged", Flipped(whole, second), "Matroska", true, counted, 48000, "",
       "its cluster at 0:00.1 does not match its checksum"},
      {"a block of each cluster damaged", Flipped(Flipped(whole, first), second), "Matroska", true, counted, 48000,
       "", "2 of its clusters do not match their checksums, the first at 0:00.0"},
      {"its index damaged", Flipped(whole, cues), "Matroska", true, counted, 48000, "",
       "its index (Cues) does not match its checksum"},
      {"its header damaged", Flipped(whole, header), "Matroska", true, counted, 48000, "",
       "its EBML header does not match its checksum"},
      // A cut is told as a cut, not as a checksum that fails.
      {"cut inside its last cluster", Without(Matroska({200, false, false, false, false, true}), 50), "Matroska",
       true, counted, 48000,
       "it holds " + std::to_string(Matroska({200, false, false, false, false, true}).size() - 50) + " of the " +
           std::to_string(Matroska({200, false, false, false, false, true}).size()) +
           " bytes that its segment announces",
       ""},
  };
  for (const Row& r : rows) Check(r);
}

TEST(SourceLengthContainers, AMatroskaFileCutBeforeWhatItsIndexPlacesIsCut) {
  // Written as a stream into a segment of unknown size, so that no segment
  // size shows the cut: only the index does.
  MkvShape shape{-1, true, false, true};
  const Bytes indexed = Matroska(shape);
  const Bytes lastCluster = Element(0x1F43B675, UInt(0xE7, 100) + Repeat(SimpleBlock(0), 5), true);
  const SourceLength l = LengthOf(Without(indexed, lastCluster.size()));
  EXPECT_EQ(l.cut.rfind("it ends at byte " + std::to_string(indexed.size() - lastCluster.size()) +
                            ", before the cluster that its index (Cues) places at byte ",
                        0),
            0u)
      << l.cut;
  EXPECT_TRUE(LengthOf(indexed).cut.empty());
}

// ---------------------------------------------------------------- WavPack, TTA, RF64

// A WavPack block of 100 bytes (a 32-byte header, then its data) holding
// `count` samples from `index` on, at 44.1 kHz.
Bytes WavPackBlock(uint32_t total, uint32_t index, uint32_t count) {
  Bytes b = Text("wvpk");
  PutLe(b, 100 - 8, 4);
  PutLe(b, 0x410, 2);
  b.push_back(0);
  b.push_back(0);
  PutLe(b, total, 4);
  PutLe(b, index, 4);
  PutLe(b, count, 4);
  PutLe(b, 9u << 23, 4);  // rate index 9: 44.1 kHz
  PutLe(b, 0, 4);
  return b + Fill(68, 0x31);
}

Bytes WavPack(uint32_t total, int blocks) {
  Bytes b;
  for (int i = 0; i < blocks; ++i) b = b + WavPackBlock(total, 1000 * static_cast<uint32_t>(i), 1000);
  return b;
}

// A TTA file of 100 000 samples at 44.1 kHz: three frames (46 080 samples a
// frame), of 100, 100 and 50 bytes, each ending in its CRC-32 as do the
// header and the seek table; the last frame cut to lastFrameBytes.
// damage: where a byte is changed after the checksums were set.
enum class TtaDamage { None, Header, Table, SecondFrame, ThirdFrame };

Bytes Tta(size_t lastFrameBytes, TtaDamage damage = TtaDamage::None) {
  Bytes b = Text("TTA1");
  PutLe(b, 1, 2);
  PutLe(b, 2, 2);
  PutLe(b, 16, 2);
  PutLe(b, 44100, 4);
  PutLe(b, 100000, 4);
  PutLe(b, SlowCrc32Reflected(b, 0, b.size()), 4);
  const size_t table = b.size();
  for (const uint32_t frame : {100u, 100u, 50u}) PutLe(b, frame, 4);
  PutLe(b, SlowCrc32Reflected(b, table, b.size()), 4);
  const size_t frames = b.size();
  for (const size_t frame : {100u, 100u, 50u}) {
    const size_t at = b.size();
    b = b + Fill(frame - 4, static_cast<uint8_t>(0x41 + at % 7));
    PutLe(b, SlowCrc32Reflected(b, at, b.size()), 4);
  }
  const size_t changed = damage == TtaDamage::Header        ? 4
                         : damage == TtaDamage::Table       ? table + 4
                         : damage == TtaDamage::SecondFrame ? frames + 100 + 50
                         : damage == TtaDamage::ThirdFrame  ? frames + 200 + 10
                                                            : 0;
  if (changed != 0) b[changed] ^= 0x10;
  return Without(b, 50 - lastFrameBytes);
}

Bytes Rf64(uint64_t dataBytes, size_t present) {
  Bytes b = Text("RF64");
  PutLe(b, 0xFFFFFFFFu, 4);
  b = b + Text("WAVEds64");
  PutLe(b, 28, 4);
  PutLe(b, 0, 8);
  PutLe(b, dataBytes, 8);
  PutLe(b, 0, 8);
  PutLe(b, 0, 4);
  b = b + Text("fmt ");
  PutLe(b, 16, 4);
  PutLe(b, 1, 2);
  PutLe(b, 2, 2);
  PutLe(b, 48000, 4);
  PutLe(b, 192000, 4);
  PutLe(b, 4, 2);
  PutLe(b, 16, 2);
  b = b + Text("data");
  PutLe(b, 0xFFFFFFFFu, 4);
  return b + Fill(present, 0x11);
}

TEST(SourceLengthContainers, WavPackTtaAndRf64CountTheirSamples) {
  const Row rows[] = {
      {"WavPack", WavPack(5000, 5), "WavPack", true, 5000, 44100, "", ""},
      {"WavPack with an APE tag", WavPack(5000, 5) + ApeTag(), "WavPack", true, 5000, 44100, "", ""},
      {"WavPack, its last block cut", Without(WavPack(5000, 5), 1), "WavPack", true, 5000, 44100,
       "its last block runs past the end of the file", ""},
      {"WavPack, its last block missing", WavPack(5000, 4), "WavPack", true, 5000, 44100,
       "its blocks hold 4000 of the 5000 samples that its header announces", ""},
      // Written to a pipe: no total to hold its blocks to.
      {"WavPack of unknown total", WavPack(0xFFFFFFFFu, 5), "WavPack", false, 0, 0, "", ""},
      {"WavPack cut inside its APE tag", Without(WavPack(5000, 5) + ApeTag(), 1), "WavPack", true, 5000, 44100,
       "the tag after its last block is cut short: the file holds 82 of its 83 bytes", ""},
      {"WavPack damaged between blocks", WavPack(5000, 2) + Fill(40, 0x55) + WavPackBlock(5000, 2000, 3000),
       "WavPack", true, 5000, 44100, "", "40 of its bytes, in one place, are no WavPack blocks"},
      {"TTA", Tta(50), "TTA", true, 100000, 44100, "", ""},
      {"TTA with an ID3v1 tag", Tta(50) + Id3v1(), "TTA", true, 100000, 44100, "", ""},
      {"TTA cut inside its APE tag", Without(Tta(50) + ApeTag(), 1), "TTA", true, 100000, 44100,
       "the tag after its last frame is cut short: the file holds 82 of its 83 bytes", ""},
      {"TTA with bytes after its last frame", Tta(50) + Fill(92, 0x41), "TTA", true, 100000, 44100, "",
       "92 bytes after its last frame are neither a frame nor a tag"},
      {"TTA cut", Tta(49), "TTA", true, 100000, 44100,
       "it holds " + std::to_string(Tta(49).size()) + " of the " + std::to_string(Tta(50).size()) +
           " bytes that its seek table says its frames take",
       ""},
      // Frame 1 starts at 46 080 / 44 100 s, frame 2 at 92 160 / 44 100 s.
      {"TTA, a frame damaged", Tta(50, TtaDamage::SecondFrame), "TTA", true, 100000, 44100, "",
       "its frame at 0:01.0 does not match its checksum"},
      {"TTA, its last frame damaged", Tta(50, TtaDamage::ThirdFrame), "TTA", true, 100000, 44100, "",
       "its frame at 0:02.0 does not match its checksum"},
      {"TTA, its header damaged", Tta(50, TtaDamage::Header), "TTA", true, 100000, 44100, "",
       "its header does not match its checksum"},
      {"TTA, its seek table damaged", Tta(50, TtaDamage::Table), "TTA", true, 100000, 44100,
       // The second frame's size, 100, read as 116.
       "it holds " + std::to_string(Tta(50).size()) + " of the " + std::to_string(Tta(50).size() + 16) +
           " bytes that its seek table says its frames take",
       "its seek table does not match its checksum"},
      {"RF64", Rf64(4000, 4000), "RF64", true, 1000, 48000, "", ""},
      {"RF64 cut", Rf64(4000, 3999), "RF64", true, 1000, 48000,
       "it holds 3999 of the 4000 bytes of audio that its header announces", ""},
  };
  for (const Row& r : rows) Check(r);
}

// ---------------------------------------------------------------- the rest

TEST(SourceLengthContainers, WavFilesAreLeftToTheirHeaderAndOtherKindsSayWhyTheyCannotBeCounted) {
  const Bytes wav = Text("RIFF") + Bytes{100, 0, 0, 0} + Text("WAVEfmt ") + Fill(100, 0);
  SourceLength l = LengthOf(wav);
  EXPECT_TRUE(l.wavHeader);
  EXPECT_FALSE(l.counted);
  l = LengthOf(Id3v2(50) + wav);
  EXPECT_TRUE(l.wavHeader);

  l = LengthOf(Text("MPCK") + Fill(3000, 0x41));
  EXPECT_EQ(l.kind, "Musepack");
  EXPECT_FALSE(l.counted);
  EXPECT_EQ(l.uncounted, "this program cannot read the length of a Musepack file from its bytes");
  l = LengthOf(Fill(3000, 0x41));
  EXPECT_EQ(l.kind, "");
  EXPECT_FALSE(l.counted);
  EXPECT_EQ(l.uncounted, "this program cannot read the length of a file of its kind from its bytes");

  l = ReadSourceLength((MakeTempDir("missing") / "gone.flac").string());
  EXPECT_FALSE(l.counted);
  EXPECT_EQ(l.uncounted, "it could not be opened (No such file or directory)");
}

// ---------------------------------------------------------------- what each file states

// Speex's header: its rate, and a packet of framesPerPacket frames of
// frameSize samples; its mode (0 narrowband, 1 wideband, 2 ultra-wideband)
// and the extra headers after its comment.
Bytes SpeexHead(uint32_t rate, uint32_t frameSize, uint32_t framesPerPacket, uint32_t mode = 1,
                uint32_t extraHeaders = 0) {
  Bytes b = Text("Speex   ") + Fill(20, 0);
  PutLe(b, 1, 4);   // version id
  PutLe(b, 80, 4);  // header size
  PutLe(b, rate, 4);
  PutLe(b, mode, 4);
  PutLe(b, 4, 4);   // bitstream version
  PutLe(b, 1, 4);   // channels
  PutLe(b, 0, 4);   // bit rate
  PutLe(b, frameSize, 4);
  PutLe(b, 0, 4);   // not VBR
  PutLe(b, framesPerPacket, 4);
  PutLe(b, extraHeaders, 4);
  b.resize(80, 0);
  return b;
}

// A Speex stream: its header, its comment and extra headers, then packets of
// 20 bytes, 50 to a page, each page's granule position counting the samples
// of its packets (packetSamples each), the last one's `last`; without its
// last page when cut.
Bytes SpeexStream(const Bytes& head, uint32_t extraHeaders, uint32_t packets, uint64_t packetSamples, uint64_t last,
                  bool cut = false) {
  std::vector<Bytes> headers = {Text("comment")};
  for (uint32_t i = 0; i < extraHeaders; ++i) headers.push_back(Text("extra header"));
  Bytes b = OggPage(0x02, 0, 4, 0, head) + OggPage(0, 0, 4, 1, headers);
  uint32_t sequence = 2;
  for (uint32_t done = 0; done < packets; ++sequence) {
    const uint32_t onPage = std::min<uint32_t>(50, packets - done);
    done += onPage;
    const bool lastPage = done == packets;
    if (lastPage && cut) break;
    b = b + OggPage(lastPage ? 0x04 : 0, lastPage ? last : done * packetSamples, 4, sequence,
                    std::vector<Bytes>(onPage, Fill(20, 0x5A)));
  }
  return b;
}

// What a Speex stream holds is its packets: an encoder whose last granule
// position counts its lookahead (the samples it analyses ahead of what it
// codes: 40 in narrowband, 143 in wideband, 349 in ultra-wideband) beyond
// its last packet states no more than they hold; one that runs further
// ahead, or a stream whose pages are not all there, is counted by its
// granule position as every other Ogg stream.
TEST(SourceLengthContainers, SpeexCountsWhatItsPacketsHold) {
  const Bytes wide = SpeexHead(16000, 320, 1);
  const Row rows[] = {
      {"the padding of its last packet left out", SpeexStream(wide, 0, 200, 320, 63800), "Ogg Speex", true, 63800,
       16000, "", ""},
      {"the wideband lookahead past its packets", SpeexStream(wide, 0, 200, 320, 64143), "Ogg Speex", true, 64000,
       16000, "", ""},
      {"a sample more than the lookahead past its packets", SpeexStream(wide, 0, 200, 320, 64144), "Ogg Speex", true,
       64144, 16000, "", ""},
      {"the narrowband lookahead past its packets", SpeexStream(SpeexHead(8000, 160, 1, 0), 0, 200, 160, 32040),
       "Ogg Speex", true, 32000, 8000, "", ""},
      {"the ultra-wideband lookahead past its packets", SpeexStream(SpeexHead(32000, 640, 1, 2), 0, 200, 640, 128349),
       "Ogg Speex", true, 128000, 32000, "", ""},
      {"packets of three frames", SpeexStream(SpeexHead(16000, 320, 3), 0, 100, 960, 96143), "Ogg Speex", true, 96000,
       16000, "", ""},
      {"two extra headers, which are no audio", SpeexStream(SpeexHead(16000, 320, 1, 1, 2), 2, 200, 320, 64143),
       "Ogg Speex", true, 64000, 16000, "", ""},
      // Narrowband codes frames of 160 samples: a header that says 320
      // says nothing plain of its lookahead.
      {"frames that are not its mode's", SpeexStream(SpeexHead(16000, 320, 1, 0), 0, 200, 320, 64040), "Ogg Speex",
       true, 64040, 16000, "", ""},
      {"cut before its last page", SpeexStream(wide, 0, 200, 320, 64143, true), "Ogg Speex", true, 48000, 16000,
       "its stream ends without its last page", ""},
  };
  for (const Row& r : rows) Check(r, "a.spx");
}

// An Opus stream of the given packets after its two headers (pre-skip 312),
// laid out as libogg lays them: at most 25 lacing values to a page, a packet
// that does not fit going on on the next page (a page on which none ends
// has no position, -1), each position counting the samples of the packets
// ended so far; the last page's position passes them by pastEnd (less than
// them when below 0). Without the page numbered `missing` (0: none).
Bytes OpusPackets(const std::vector<Bytes>& packets, const std::vector<uint64_t>& samples, int64_t pastEnd,
                  uint32_t missing = 0) {
  Bytes b = OggPage(0x02, 0, 9, 0, OpusHead(312)) + OggPage(0, 0, 9, 1, Text("OpusTags") + Fill(20, 0));
  std::vector<uint8_t> lacing;
  std::vector<size_t> endsPacket;  // for each lacing value: the packet it ends, or SIZE_MAX
  Bytes body;
  for (size_t i = 0; i < packets.size(); ++i) {
    size_t left = packets[i].size();
    for (; left >= 255; left -= 255) {
      lacing.push_back(255);
      endsPacket.push_back(SIZE_MAX);
    }
    lacing.push_back(static_cast<uint8_t>(left));
    endsPacket.push_back(i);
    body = body + packets[i];
  }
  uint64_t ended = 0;
  size_t at = 0, bodyAt = 0;
  bool continued = false;
  for (uint32_t sequence = 2; at < lacing.size(); ++sequence) {
    const size_t count = std::min<size_t>(25, lacing.size() - at);
    const bool last = at + count == lacing.size();
    bool any = false;
    size_t bytes = 0;
    for (size_t k = at; k < at + count; ++k) {
      bytes += lacing[k];
      if (endsPacket[k] != SIZE_MAX) {
        ended += samples[endsPacket[k]];
        any = true;
      }
    }
    const uint64_t granule = last ? static_cast<uint64_t>(static_cast<int64_t>(ended) + pastEnd)
                             : any ? ended
                                   : ~uint64_t{0};
    Bytes page = Text("OggS");
    page.push_back(0);
    page.push_back(static_cast<uint8_t>((continued ? 0x01 : 0) | (last ? 0x04 : 0)));
    PutLe(page, granule, 8);
    PutLe(page, 9, 4);
    PutLe(page, sequence, 4);
    PutLe(page, 0, 4);
    page.push_back(static_cast<uint8_t>(count));
    page.insert(page.end(), lacing.begin() + static_cast<std::ptrdiff_t>(at),
                lacing.begin() + static_cast<std::ptrdiff_t>(at + count));
    page.insert(page.end(), body.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                body.begin() + static_cast<std::ptrdiff_t>(bodyAt + bytes));
    const uint32_t crc = SlowCrc(page, 0, page.size(), 0x04C11DB7u, 32);
    for (int k = 0; k < 4; ++k) page[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
    if (sequence != missing) b = b + page;
    continued = lacing[at + count - 1] == 255;
    at += count;
    bodyAt += bytes;
  }
  return b;
}

// What an Opus stream holds is its last granule position, within its last
// packet; an encoder that ends its stream at the samples it was given, some
// of which its last packet does not reach (opusenc's resampler delay of a
// few samples), states no more than the packets hold when it passes them
// by less than that last packet. A packet or more further, or a stream
// whose pages are not all there, is counted by its position: it states
// audio that is not in the file.
TEST(SourceLengthContainers, OpusCountsWhatItsPacketsHoldWhereItsLastPositionPassesThemWithinAPacket) {
  // 100 packets of 300 bytes (two lacing values each, some split across
  // pages): one 20 ms CELT frame (960 samples) each, or, the last, a frame of
  // 2.5 ms (120), or three frames of 20 ms in one packet (2880).
  Bytes twenty = Fill(300, 0x44);
  twenty[0] = 31 << 3;
  Bytes shortest = twenty;
  shortest[0] = 28 << 3;
  Bytes three = twenty;
  three[0] = (31 << 3) | 3;
  three[1] = 3;
  const std::vector<Bytes> packets(100, twenty);
  const std::vector<uint64_t> samples(100, 960);
  std::vector<Bytes> endingShort = packets, endingLong = packets;
  std::vector<uint64_t> shortSamples = samples, longSamples = samples;
  endingShort.back() = shortest;
  shortSamples.back() = 120;
  endingLong.back() = three;
  longSamples.back() = 2880;
  const uint64_t held = 96000 - 312;
  const Row rows[] = {
      {"its end trimmed inside its last packet", OpusPackets(packets, samples, -500), "Ogg Opus", true, held - 500,
       48000, "", ""},
      {"10 samples past its packets", OpusPackets(packets, samples, 10), "Ogg Opus", true, held, 48000, "", ""},
      {"959 samples past its packets", OpusPackets(packets, samples, 959), "Ogg Opus", true, held, 48000, "", ""},
      {"a packet past its packets", OpusPackets(packets, samples, 960), "Ogg Opus", true, held + 960, 48000, "", ""},
      {"10 samples past a last packet of 2.5 ms", OpusPackets(endingShort, shortSamples, 10), "Ogg Opus", true,
       held - 840, 48000, "", ""},
      {"a last packet of 2.5 ms past it", OpusPackets(endingShort, shortSamples, 120), "Ogg Opus", true,
       held - 840 + 120, 48000, "", ""},
      {"1000 samples past a last packet of three frames", OpusPackets(endingLong, longSamples, 1000), "Ogg Opus",
       true, held + 1920, 48000, "", ""},
      {"10 samples past its packets, a page missing", OpusPackets(packets, samples, 10, 5), "Ogg Opus", true,
       held + 10, 48000, "", "1 of its pages are missing"},
  };
  for (const Row& r : rows) Check(r, "a.opus");
}

// The most samples a whole decode may give by what the file states: a
// decode that gives more keeps its source. Codecs whose decoder may hand
// over more than the count read as the recording (Opus's pre-skip, a
// Speex packet past the last granule position, an AAC encoder's priming
// and a last frame given whole) state that much more; a length the file
// does not state bounds nothing (0).
TEST(SourceLengthContainers, EachKindStatesTheMostItsWholeDecodeGives) {
  struct Stated {
    const char* name;
    Bytes bytes;
    const char* file;
    uint64_t most;
    std::string by;
  };
  const std::string lastPage = "the granule position of its last Ogg page";
  const std::string mp4 = "the sample durations of its MP4 sound track";
  Mp4Track edited;
  edited.edit = true;
  edited.editDuration = 2299;
  edited.editStart = 1024;
  const Stated rows[] = {
      {"Vorbis", OggStream(VorbisHead(44100), 7, 441000), "a.ogg", 441000, lastPage},
      {"Opus, its pre-skip included", OggStream(OpusHead(312), 9, 96312), "a.opus", 96312, lastPage},
      {"FLAC in Ogg", OggStream(OggFlacHead(), 3, 960000), "a.oga", 960000, lastPage},
      {"Speex, and a packet of two 320-sample frames", OggStream(SpeexHead(16000, 320, 2), 4, 160000), "a.spx",
       160640, lastPage},
      {"Speex whose packet is not said", OggStream(SpeexHead(16000, 320, 0), 4, 160000), "a.spx", 0, ""},
      // 96312 at 48 kHz are 88486.65 samples at 44.1 kHz: 88487.
      {"Vorbis, then Opus", OggStream(VorbisHead(44100), 7, 441000) + OggStream(OpusHead(312), 9, 96312), "a.ogg",
       441000 + 88487, "the sum of the granule positions of the last pages of its 2 Ogg streams"},
      // 100 samples of 1024, and one whole frame more.
      {"MP4", Mp4MovieFirst(Mp4Track{}), "a.m4a", 102400 + 1024, mp4},
      {"MP4 whose edit list says less", Mp4MovieFirst(edited), "a.m4a", 102400 + 1024, mp4},
      {"MP4 in fragments", Mp4Fragmented({{40, 40, 20}, 0, true}), "a.m4a", 102400 + 1024,
       "the sample durations of its MP4 fragments"},
      {"AIFF", Aiff("AIFF", 1000, "", 4000), "a.aiff", 1000, "the frame count of its AIFF COMM chunk"},
      {"AIFF-C in IMA packets of 64 samples", Aiff("AIFC", 10, "ima4", 680), "a.aifc", 640,
       "the frame count of its AIFF COMM chunk"},
      {"AU", Au(4000, 3, 4000), "a.au", 1000, "the data size of its AU header"},
      {"AU of unknown size", Au(0xFFFFFFFFu, 3, 4000), "a.au", 0, ""},
      // 2 s, and one of the longest WMA frames.
      {"WMA", Asf(2, 10), "a.wma", 88200 + 4096, "the play duration of its ASF file properties"},
      // 200 ms and two ticks at 48 kHz, and 8192 samples of frames.
      {"Matroska", Matroska({200}), "a.mka", 202 * 48 + 8192, "the duration of its Matroska segment"},
      {"Matroska without a duration", Matroska({-1, false, true}), "a.mka", 0, ""},
      {"WavPack", WavPack(5000, 5), "a.wv", 5000, "the total samples of its first WavPack block header"},
      {"WavPack of unknown total", WavPack(0xFFFFFFFFu, 5), "a.wv", 0, ""},
      {"TTA", Tta(50), "a.tta", 100000, "the sample count of its TTA header"},
  };
  for (const Stated& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceLength l = LengthOf(r.bytes, r.file);
    EXPECT_EQ(l.statedMost, r.most);
    if (r.most != 0) {
      EXPECT_EQ(l.statedBy, r.by);
    }
  }
}

}  // namespace

// Chunks whose type begins with "ID3" after the audio of a CAF or AIFF file
// are chunks, not an ID3v2 tag: their header ("ID3 " and its size) is read
// as the tag header of no ID3v2 version, which would leave their body as
// bytes nobody reads.
TEST(SourceLengthContainers, AnId3ChunkAfterTheAudioIsAChunkNotATag) {
  const Bytes caf = CafWithRate(44100.0);
  const Bytes tag = Id3v2(93);
  Bytes chunk = Text("ID3 ");
  PutBe(chunk, tag.size(), 8);
  const SourceLength whole = LengthOf(caf + chunk + tag, "a.caf");
  EXPECT_TRUE(whole.counted) << whole.uncounted;
  EXPECT_EQ(whole.samples, 1000u);
  EXPECT_EQ(whole.bytesBeyond, 0u);
  // Other bytes after that chunk are still beyond the audio.
  EXPECT_EQ(LengthOf(caf + chunk + tag + Fill(64, 0x5A), "a.caf").bytesBeyond, 64u);
}
