// Files made to send the readers of a source's length round in circles, over
// the same bytes again and again, or past the end of what they read: each
// reading ends (the test's time limit is the check) and says what a file of
// such bytes is worth, no more.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "LengthFixtures.h"
#include "codec/SourceStatement.h"
#include "support/CountedAllocations.h"
#include "support/HostileContainers.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// ---------------------------------------------------------------- MP4

Bytes Mp4Box(const char* type, const Bytes& payload) {
  Bytes b;
  PutBe(b, 8 + payload.size(), 4);
  return b + Text(type) + payload;
}

// A box whose 64-bit size says `size`, whatever follows it.
Bytes LargeBox(const char* type, uint64_t size) {
  Bytes b;
  PutBe(b, 1, 4);
  b = b + Text(type);
  PutBe(b, size, 8);
  return b;
}

// Appends in place: the large files below are built of many small pieces.
void Append(Bytes& to, const Bytes& piece) { to.insert(to.end(), piece.begin(), piece.end()); }

Bytes Versioned(uint8_t version, const Bytes& fields) { return Bytes{version, 0, 0, 0} + fields; }

Bytes Ftyp24() { return Mp4Box("ftyp", Text("M4A ") + Fill(4, 0) + Text("M4A isom")); }

// A movie header of version 0 at 1000 ticks a second.
Bytes Mvhd0() {
  Bytes m;
  PutBe(m, 0, 8);
  PutBe(m, 1000, 4);
  m.resize(96, 0);
  return Mp4Box("mvhd", Versioned(0, m));
}

// A sound track whose handler comes before its media header, so that a
// media header given last ends the movie box.
Bytes SoundTrak(const Bytes& mdhd, const Bytes& stbl) {
  const Bytes hdlr = Mp4Box("hdlr", Versioned(0, Fill(4, 0) + Text("soun") + Fill(12, 0)));
  return Mp4Box("trak", Mp4Box("mdia", hdlr + Mp4Box("minf", Mp4Box("stbl", stbl)) + mdhd));
}

Bytes Mdhd0(uint32_t timescale) {
  Bytes m;
  PutBe(m, 0, 8);
  PutBe(m, timescale, 4);
  PutBe(m, 0, 8);
  return Mp4Box("mdhd", Versioned(0, m));
}

// Ten samples of 1024 at the track's rate, 100 bytes each, in one chunk at
// the start of the file.
Bytes TenSamples() {
  Bytes stts, stsc, stsz, stco;
  PutBe(stts, 1, 4), PutBe(stts, 10, 4), PutBe(stts, 1024, 4);
  PutBe(stsc, 1, 4), PutBe(stsc, 1, 4), PutBe(stsc, 10, 4), PutBe(stsc, 1, 4);
  PutBe(stsz, 100, 4), PutBe(stsz, 10, 4);
  PutBe(stco, 1, 4), PutBe(stco, 0, 4);
  return Mp4Box("stts", Versioned(0, stts)) + Mp4Box("stsc", Versioned(0, stsc)) +
         Mp4Box("stsz", Versioned(0, stsz)) + Mp4Box("stco", Versioned(0, stco));
}

Bytes Mp4File(const Bytes& moovPayload) {
  return Ftyp24() + Mp4Box("moov", moovPayload) + Mp4Box("mdat", Fill(1000, 0x21));
}

// Entries of the sample-to-chunk table that go back to the first chunk after
// every second one, over a chunk table of `chunks` entries.
Bytes ChunkMapGoingBack(uint32_t entries, uint32_t chunks) {
  Bytes stts, stsc, stsz, stco;
  PutBe(stts, 1, 4), PutBe(stts, 1, 4), PutBe(stts, 1024, 4);
  PutBe(stsc, entries, 4);
  for (uint32_t e = 0; e < entries; ++e) {
    PutBe(stsc, e % 2 == 0 ? 1 : chunks + 1, 4);
    PutBe(stsc, 0, 4);
    PutBe(stsc, 1, 4);
  }
  PutBe(stsz, 100, 4), PutBe(stsz, 1, 4);
  PutBe(stco, chunks, 4);
  stco.resize(stco.size() + 4 * size_t{chunks}, 0);
  return Mp4Box("stts", Versioned(0, stts)) + Mp4Box("stsc", Versioned(0, stsc)) +
         Mp4Box("stsz", Versioned(0, stsz)) + Mp4Box("stco", Versioned(0, stco));
}

TEST(ReaderBounds, Mp4BoxesThatWrapOrGoBackEndTheWalk) {
  // 104 bytes: a free box whose 64-bit size takes the walk back to byte 0.
  const Bytes wrapping = Ftyp24() + LargeBox("free", ~uint64_t{0} - 23) + Mp4Box("mdat", Fill(56, 0));
  ASSERT_EQ(wrapping.size(), 104u);
  const SourceLength top = LengthOf(wrapping, "a.m4a");
  EXPECT_EQ(top.kind, "MP4");
  EXPECT_FALSE(top.counted);
  EXPECT_EQ(top.cut, "its free box runs past the end of the file");
  EXPECT_EQ(top.uncounted, "it holds no movie box (the table of its samples)");

  // The same box inside the movie box, sized back to the movie box's start.
  const Bytes inMoov = Mp4File(Mvhd0() + LargeBox("free", ~uint64_t{0} - Mvhd0().size() + 1) + Fill(16, 0));
  const SourceLength inner = LengthOf(inMoov, "a.m4a");
  EXPECT_FALSE(inner.counted);
  EXPECT_EQ(inner.uncounted, "it holds no sound track");

  // 4 MB of a sample-to-chunk table going back to the first chunk: read
  // entry by entry, tens of thousands of times over every chunk.
  const uint32_t chunks = 4u << 17;
  const Bytes goingBack = Mp4File(Mvhd0() + SoundTrak(Mdhd0(44100), ChunkMapGoingBack(chunks / 3, chunks)));
  const SourceLength map = LengthOf(goingBack, "a.m4a");
  EXPECT_FALSE(map.counted);
  EXPECT_EQ(map.uncounted, "the sample table of its sound track cannot be read");
}

TEST(ReaderBounds, Mp4HeadersOfVersion1ThatAreTooShortForItAreNotRead) {
  // A movie header of version 1 needs 24 bytes for its time scale; 16 are
  // there, at the very end of the movie box. Without the movie's time scale
  // the edit list cannot be read, and the sample table counts.
  const Bytes shortMvhd = Mp4Box("mvhd", Versioned(1, Fill(12, 0xEE)));
  const SourceLength movie = LengthOf(Mp4File(SoundTrak(Mdhd0(44100), TenSamples()) + shortMvhd), "a.m4a");
  EXPECT_TRUE(movie.counted) << movie.uncounted;
  EXPECT_EQ(movie.samples, 10240u);
  EXPECT_EQ(movie.rate, 44100u);

  // The same for the track's media header: 20 bytes of version 1, last.
  const Bytes shortMdhd = Mp4Box("mdhd", Versioned(1, Fill(16, 0xEE)));
  const SourceLength media = LengthOf(Mp4File(Mvhd0() + SoundTrak(shortMdhd, TenSamples())), "a.m4a");
  EXPECT_FALSE(media.counted);
  EXPECT_EQ(media.uncounted, "it holds no sound track");
}

// What the header of a file stated, read from the file written of bytes.
SourceStatement StatementOf(const Bytes& bytes, const std::string& name) {
  static const std::filesystem::path dir = MakeTempDir("statement");
  WriteBytes(dir / name, bytes);
  return ReadSourceStatement((dir / name).string());
}

TEST(ReaderBounds, AMovieBoxOfMoreTracksOrBoxesThanAnyRecordingIsRefused) {
  // 100 000 empty track boxes (800 KB): the system's demuxer takes minutes
  // over them. Refused before it sees them, and the length is not counted.
  const auto emptyBoxes = [](const char* type, uint32_t count) {
    Bytes b;
    b.reserve(8 * size_t{count});
    for (uint32_t i = 0; i < count; ++i) Append(b, Mp4Box(type, {}));
    return b;
  };
  const struct {
    const char* name;
    Bytes file;
    std::string refusal;
  } rows[] = {
      {"100 000 empty tracks", Mp4File(Mvhd0() + emptyBoxes("trak", 100000) + SoundTrak(Mdhd0(44100), TenSamples())),
       "its movie box holds more than 1024 tracks, more than any recording has"},
      {"1025 empty tracks", Mp4File(Mvhd0() + emptyBoxes("trak", 1024) + SoundTrak(Mdhd0(44100), TenSamples())),
       "its movie box holds more than 1024 tracks, more than any recording has"},
      {"70 000 free boxes", Mp4File(Mvhd0() + emptyBoxes("free", 70000) + SoundTrak(Mdhd0(44100), TenSamples())),
       "its movie box holds more than 65536 boxes, more than any recording has"},
      {"1024 tracks", Mp4File(Mvhd0() + emptyBoxes("trak", 1023) + SoundTrak(Mdhd0(44100), TenSamples())), ""},
      {"one track", Mp4File(Mvhd0() + SoundTrak(Mdhd0(44100), TenSamples())), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StatementOf(r.file, "a.m4a").refusal, r.refusal);
  }
}

// Boxes each inside the one before, tens of thousands deep, take the system's
// demuxer past the end of its stack: refused before it sees them, by their
// depth, however few boxes they are in all.
TEST(ReaderBounds, BoxesNestedDeeperThanAnyRecordingAreRefused) {
  const std::string deep = "its movie box nests boxes more than 16 deep, deeper than any recording has";
  const struct {
    const char* name;
    Bytes file;
    std::string refusal;
  } rows[] = {
      {"60 000 user-data boxes", hostile::M4aOfNestedBoxes(60000), deep},
      {"60 000 metadata boxes", hostile::M4aOfNestedBoxes(60000, "meta"), deep},
      {"17 user-data boxes", hostile::M4aOfNestedBoxes(17), deep},
      {"16 user-data boxes", hostile::M4aOfNestedBoxes(16), ""},
      {"a track, its media and its sample table", Mp4File(Mvhd0() + SoundTrak(Mdhd0(44100), TenSamples())), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StatementOf(r.file, "a.m4a").refusal, r.refusal);
  }
}

// Seek heads that name a seek head behind them send the system's demuxer
// round without end (past its stack), and a long chain of them forward holds
// it for minutes: refused before it sees them.
TEST(ReaderBounds, MatroskaSeekHeadsThatLeadRoundOrOnWithoutEndAreRefused) {
  const uint64_t step = hostile::SeekHeadBytes();
  const std::string chain = "its seek heads lead through more than 16 seek heads, more than any recording has";
  const struct {
    const char* name;
    Bytes file;
    std::string refusal;
  } rows[] = {
      {"a seek head naming itself", hostile::MkaSeekHeadNamingItself(0.5),
       "its seek head at byte 42 names a seek head at byte 42, at or before its own place, which leads a decoder "
       "round without end"},
      {"two seek heads naming each other", hostile::MkaSeekHeadChain(2, true),
       "its seek head at byte " + std::to_string(42 + step) +
           " names a seek head at byte 42, at or before its own place, which leads a decoder round without end"},
      {"20 000 seek heads, each naming the next", hostile::MkaSeekHeadChain(20000, false), chain},
      {"17 seek heads, each naming the next", hostile::MkaSeekHeadChain(17, false), chain},
      {"16 seek heads, each naming the next", hostile::MkaSeekHeadChain(16, false), ""},
      {"a seek head naming the segment's information", hostile::MkaSeekHeadChain(1, false), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StatementOf(r.file, "a.mka").refusal, r.refusal);
  }
}

// ---------------------------------------------------------------- AIFF

// An AIFF file of 1000 stereo 16-bit frames whose COMM chunk gives the
// 80-bit rate `rate` (sign and exponent, then the mantissa).
Bytes AiffWithRate(uint16_t signAndExponent, uint64_t mantissa) {
  Bytes comm;
  PutBe(comm, 2, 2), PutBe(comm, 1000, 4), PutBe(comm, 16, 2), PutBe(comm, signAndExponent, 2);
  PutBe(comm, mantissa, 8);
  Bytes ssnd;
  PutBe(ssnd, 0, 4), PutBe(ssnd, 0, 4);
  ssnd = ssnd + Fill(4000, 0x10);
  const auto chunk = [](const char* type, const Bytes& payload) {
    Bytes c = Text(type);
    PutBe(c, payload.size(), 4);
    return c + payload;
  };
  const Bytes chunks = Text("AIFF") + chunk("COMM", comm) + chunk("SSND", ssnd);
  Bytes form = Text("FORM");
  PutBe(form, chunks.size(), 4);
  return form + chunks;
}

TEST(ReaderBounds, AnAiffRateThatNoRecordingHasIsRefusedAtReading) {
  const struct {
    const char* name;
    uint16_t exponent;
    uint64_t mantissa;
    std::string refusal;
  } rows[] = {
      {"infinity", 0x7FFF, uint64_t{1} << 63, "its header gives an infinite sample rate"},
      {"no number", 0x7FFF, (uint64_t{1} << 63) | 1, "its header gives a sample rate that is no number"},
      {"2^31 Hz", 16383 + 31, uint64_t{1} << 63, "its header gives a sample rate of 2147483648 Hz, which no recording has"},
      {"-44100 Hz", 0x8000 | (16383 + 15), uint64_t{44100} << 48,
       "its header gives a negative sample rate"},
      {"44100 Hz", 16383 + 15, uint64_t{44100} << 48, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceStatement s = StatementOf(AiffWithRate(r.exponent, r.mantissa), "a.aiff");
    EXPECT_EQ(s.refusal, r.refusal);
    // The length reader takes the same rates.
    EXPECT_EQ(LengthOf(AiffWithRate(r.exponent, r.mantissa), "a.aiff").counted, r.refusal.empty());
  }
}

// ---------------------------------------------------------------- CAF

TEST(ReaderBounds, ACafRateThatNoRecordingHasStatesNoTotal) {
  const struct {
    const char* name;
    double rate;
    bool stated;
  } rows[] = {
      {"44100 Hz", 44100.0, true},
      {"-32.5 Hz", -32.5, false},
      {"0.5 Hz", 0.5, false},
      {"no number", std::numeric_limits<double>::quiet_NaN(), false},
      {"infinity", std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceStatement s = StatementOf(CafWithRate(r.rate), "a.caf");
    EXPECT_EQ(s.totalStated, r.stated);
    if (r.stated) {
      EXPECT_EQ(s.samples, 1000u);
      EXPECT_EQ(s.rate, 44100u);
      EXPECT_EQ(s.channels, 2u);
    }
    EXPECT_EQ(LengthOf(CafWithRate(r.rate), "a.caf").counted, r.stated);
  }
}

// A CAF file of 1000 stereo 16-bit frames with `empty` empty chunks between
// its description and its data: a real header holds a few chunks, and the
// reader that turns its samples into a WAV file gives up after a thousand.
Bytes CafWithEmptyChunks(int empty) {
  const Bytes good = CafWithRate(44100.0);
  // "caff", its version and flags, then the description chunk of 12 + 32.
  const size_t dataAt = 8 + 12 + 32;
  Bytes file(good.begin(), good.begin() + dataAt);
  for (int i = 0; i < empty; ++i) {
    Append(file, Text("free"));
    PutBe(file, 0, 8);
  }
  Append(file, Bytes(good.begin() + dataAt, good.end()));
  return file;
}

TEST(ReaderBounds, ACafHeaderOfMoreChunksThanAnyRecordingIsRefused) {
  const struct {
    const char* name;
    int empty;
    std::string refusal;
  } rows[] = {
      {"998 empty chunks", 998, ""},
      {"999 empty chunks", 999, "its CAF header holds more than 1000 chunks before its audio, more than any recording has"},
      {"5000 empty chunks", 5000,
       "its CAF header holds more than 1000 chunks before its audio, more than any recording has"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceStatement s = StatementOf(CafWithEmptyChunks(r.empty), "a.caf");
    EXPECT_EQ(s.refusal, r.refusal);
    EXPECT_EQ(s.totalStated, r.refusal.empty());
  }
}

// ---------------------------------------------------------------- FLAC

// A FLAC stream right after the 10 bytes of an ID3v2 tag's header whose size
// runs past the end of the file: the header is damaged, and the file is
// refused with that reason. A tag that fits the file, or a size that runs
// past it with no FLAC stream right behind the header, is no such refusal.
TEST(ReaderBounds, AFlacStreamBehindAnId3HeaderOfSizeBeyondTheFileIsRefused) {
  const Bytes flac = Text("fLaC") + Fill(2000, 0x11);
  const auto tagged = [](uint8_t version, uint8_t flags, const Bytes& size, const Bytes& after) {
    return Text("ID3") + Bytes{version, 0, flags} + size + after;
  };
  const Bytes huge = {0x7F, 0x7F, 0x7F, 0x7F};  // 268,435,455 bytes
  const struct {
    const char* name;
    Bytes file;
    std::string refusal;
  } rows[] = {
      {"a tag of 256 MB before FLAC", tagged(4, 0, huge, flac),
       "its ID3v2 tag says it holds 268435455 bytes, more than the whole file (2014 bytes), while FLAC audio follows "
       "the tag's first 10 bytes: the tag's header is damaged"},
      {"version 3", tagged(3, 0, huge, flac),
       "its ID3v2 tag says it holds 268435455 bytes, more than the whole file (2014 bytes), while FLAC audio follows "
       "the tag's first 10 bytes: the tag's header is damaged"},
      {"a footer past the end", tagged(4, 0x10, Bytes{0, 0, 15, 0x4B}, flac),
       "its ID3v2 tag says it holds 1995 bytes, more than the whole file (2014 bytes), while FLAC audio follows the "
       "tag's first 10 bytes: the tag's header is damaged"},
      {"a tag that fits the file", tagged(4, 0, Bytes{0, 0, 15, 0x4A}, flac), ""},
      {"no FLAC behind the header", tagged(4, 0, huge, Fill(2004, 0x11)), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StatementOf(r.file, "a.flac").refusal, r.refusal);
  }
}

// A FLAC frame header of 4096 samples at 44.1 kHz, stereo, 16 bits, frame
// number `frame` (below 128), its CRC-8 worked out bit by bit.
Bytes FlacFrameHeader(uint8_t frame) {
  Bytes h = {0xFF, 0xF8, 0xC9, 0x18, frame};
  h.push_back(static_cast<uint8_t>(SlowCrc(h, 0, h.size(), 0x07, 8)));
  return h;
}

TEST(ReaderBounds, FlacFrameHeadersInsideTheLastFrameAreCheckedInOneSweep) {
  // STREAMINFO: blocks of 4096, a largest frame of 16 MB, 44.1 kHz, stereo,
  // 16 bits, ten frames of samples.
  Bytes info;
  PutBe(info, 4096, 2), PutBe(info, 4096, 2), PutBe(info, 0, 3), PutBe(info, 0xFFFFFF, 3);
  PutBe(info, (uint64_t{44100} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36) | 40960, 8);
  info.resize(34, 0);
  Bytes file = Text("fLaC") + Bytes{0x80, 0, 0, 34} + info;
  // The last frame, number 9, whose body is a megabyte of its own header
  // again and again: every copy is a frame header whose CRC-8 holds.
  const Bytes header = FlacFrameHeader(9);
  Bytes frame = header;
  for (uint32_t i = 0; frame.size() < (1u << 20); ++i) {
    Append(frame, header);
    for (int k = 0; k < 10; ++k) frame.push_back(static_cast<uint8_t>(1 + (i * 31 + k * 7) % 200));
  }
  PutBe(frame, SlowCrc(frame, 0, frame.size(), 0x8005, 16), 2);
  const SourceLength l = LengthOf(file + frame, "a.flac");
  EXPECT_EQ(l.kind, "FLAC");
  EXPECT_TRUE(l.counted) << l.uncounted;
  EXPECT_EQ(l.samples, 40960u);
  // Whichever copy of the header the frame is taken to start at, it is
  // frame 9: the file holds all ten frames.
  EXPECT_EQ(l.cut, "");
}

// ---------------------------------------------------------------- Ogg

TEST(ReaderBounds, OggPageHeadersWhoseChecksumFailsAreLookedPastInOneSweep) {
  // A megabyte of page headers, each announcing 255 segments of 255 bytes,
  // none of them a page.
  Bytes candidate = Text("OggS") + Fill(22, 0);
  candidate.push_back(255);
  candidate = candidate + Fill(255, 255);
  Bytes file;
  while (file.size() < (8u << 20)) Append(file, candidate);
  const SourceLength l = LengthOf(file, "a.ogg");
  EXPECT_EQ(l.kind, "Ogg");
  EXPECT_FALSE(l.counted);
  EXPECT_EQ(l.uncounted, "it holds no Vorbis, Opus, FLAC or Speex stream");
}

// ---------------------------------------------------------------- MPEG audio

TEST(ReaderBounds, UnendedLyricsTagsBetweenFramesAreLookedOverOnce) {
  // MPEG-2.5 layer III frames of 72 bytes (8 kbit/s at 8 kHz, 576 samples),
  // two and two, and between every two a Lyrics3 tag's start mark that no
  // end mark follows: eight megabytes of them.
  Bytes frame = {0xFF, 0xE3, 0x18, 0xC0};
  frame.resize(72, 0);
  const Bytes mark = Text("LYRICSBEGIN");
  Bytes file;
  uint64_t marks = 0;
  while (file.size() < (8u << 20)) {
    Append(file, frame + frame + mark);
    ++marks;
  }
  Append(file, frame + frame);
  const SourceLength l = LengthOf(file, "a.mp3");
  EXPECT_EQ(l.kind, "MP3");
  EXPECT_TRUE(l.counted);
  EXPECT_EQ(l.rate, 8000u);
  EXPECT_EQ(l.samples, (2 * marks + 2) * 576);
  EXPECT_EQ(l.damaged, std::to_string(11 * marks) + " of its bytes, in " + std::to_string(marks) +
                           " places, are no MPEG audio frames");
}

// ---------------------------------------------------------------- Matroska

Bytes Ebml(uint32_t id, const Bytes& payload) {
  Bytes e;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) e.push_back(static_cast<uint8_t>(id >> shift));
  }
  e.push_back(0x01);  // eight bytes of size
  PutBe(e, payload.size(), 7);
  return e + payload;
}

Bytes EbmlUnsigned(uint32_t id, uint64_t v) {
  Bytes b;
  PutBe(b, v, 8);
  return Ebml(id, b);
}

Bytes EbmlFloat(uint32_t id, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  return EbmlUnsigned(id, bits);
}

// An audio track at `rate`, a duration (ms) when not negative (else an
// index of its clusters, which lets its last block count), and one cluster
// at clusterTicks holding a block one tick after it.
Bytes Mka(double rate, double duration, uint64_t clusterTicks) {
  Bytes info = EbmlUnsigned(0x2AD7B1, 1000000);
  if (duration >= 0) info = info + EbmlFloat(0x4489, duration);
  const Bytes cues = duration >= 0 ? Bytes{} : Ebml(0x1C53BB6B, {});
  const Bytes track = Ebml(0xAE, EbmlUnsigned(0xD7, 1) + EbmlUnsigned(0x83, 2) + Ebml(0xE1, EbmlFloat(0xB5, rate)));
  const Bytes block = Ebml(0xA3, Bytes{0x81, 0x00, 0x01, 0x80} + Fill(16, 7));
  const Bytes cluster = Ebml(0x1F43B675, EbmlUnsigned(0xE7, clusterTicks) + block);
  return Ebml(0x1A45DFA3, Ebml(0x4282, Text("matroska"))) +
         Ebml(0x18538067, Ebml(0x1549A966, info) + Ebml(0x1654AE6B, track) + cues + cluster);
}

TEST(ReaderBounds, MatroskaTimesBeyondAnyRecordingCountNothing) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Bytes file;
    std::string uncounted;
  } rows[] = {
      {"a cluster at the largest timestamp, its block a tick later", Mka(48000, -1, 0x7FFFFFFFFFFFFFFF),
       "its bytes give a length that no recording has"},
      {"a duration of 1e300 ms", Mka(48000, 1e300, 0), "its bytes give a length that no recording has"},
      {"an infinite duration", Mka(48000, infinity, 0), "its bytes give a length that no recording has"},
      {"an infinite sample rate", Mka(infinity, 1000, 0), "it holds no sound track that says its sample rate"},
      {"a sample rate that is no number", Mka(std::nan(""), 1000, 0),
       "it holds no sound track that says its sample rate"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceLength l = LengthOf(r.file, "a.mka");
    EXPECT_EQ(l.kind, "Matroska");
    EXPECT_FALSE(l.counted) << l.samples << " samples at " << l.rate << " Hz";
    EXPECT_EQ(l.uncounted, r.uncounted);
  }
}

// An index (Cues) of one point whose track positions hold `positions`
// cluster positions of one byte each (3 bytes apiece), the last of them
// `last`: 5 million make the 15 MB index of a crafted file.
Bytes MkaWithLargeIndex(uint32_t positions, uint64_t last) {
  Bytes many;
  many.reserve(3 * size_t{positions} + 16);
  // Put in place byte by byte: a vector for each position would cost ten
  // million allocations, which the sanitizer builds take minutes over.
  for (uint32_t i = 0; i + 1 < positions; ++i) {
    many.push_back(0xF1);
    many.push_back(0x81);
    many.push_back(static_cast<uint8_t>(i % 200));
  }
  Append(many, EbmlUnsigned(0xF1, last));
  const Bytes cues = Ebml(0x1C53BB6B, Ebml(0xBB, EbmlUnsigned(0xB3, 0) + Ebml(0xB7, many)));
  const Bytes info = EbmlUnsigned(0x2AD7B1, 1000000) + EbmlFloat(0x4489, 1000);
  const Bytes track = Ebml(0xAE, EbmlUnsigned(0xD7, 1) + EbmlUnsigned(0x83, 2) + Ebml(0xE1, EbmlFloat(0xB5, 48000)));
  const Bytes block = Ebml(0xA3, Bytes{0x81, 0x00, 0x01, 0x80} + Fill(16, 7));
  const Bytes cluster = Ebml(0x1F43B675, EbmlUnsigned(0xE7, 0) + block);
  Bytes segment = Ebml(0x1549A966, info) + Ebml(0x1654AE6B, track);
  Append(segment, cues);
  Append(segment, cluster);
  return Ebml(0x1A45DFA3, Ebml(0x4282, Text("matroska"))) + Ebml(0x18538067, segment);
}

TEST(ReaderBounds, AMatroskaIndexOfMillionsOfPositionsKeepsOnlyTheFarthest) {
  const std::filesystem::path dir = MakeTempDir("large-cues");
  // Every position within the file; then the last one past its end.
  const Bytes within = MkaWithLargeIndex(5000000, 100);
  const Bytes beyond = MkaWithLargeIndex(5000000, 1u << 30);
  WriteBytes(dir / "within.mka", within);
  WriteBytes(dir / "beyond.mka", beyond);
  const uint64_t before = AllocatedBytes();
  const SourceLength whole = ReadSourceLength((dir / "within.mka").string());
  // Its reading keeps no copy of the index nor anything of each position:
  // what it takes is its read buffer and the little that the rest needs.
  EXPECT_LT(AllocatedBytes() - before, uint64_t{2} << 20);
  EXPECT_TRUE(whole.counted) << whole.uncounted;
  EXPECT_EQ(whole.cut, "");
  const SourceLength cut = ReadSourceLength((dir / "beyond.mka").string());
  EXPECT_EQ(cut.cut.rfind("it ends at byte " + std::to_string(beyond.size()) +
                              ", before the cluster that its index (Cues) places at byte ",
                          0),
            0u)
      << cut.cut;
  // The walk over the index asks the stop check on its way.
  int asked = 0;
  const SourceLength stopped = ReadSourceLength((dir / "within.mka").string(), [&asked] { return ++asked >= 200; });
  EXPECT_EQ(stopped.uncounted, "its reading was stopped");
  EXPECT_EQ(asked, 200);
}

}  // namespace
