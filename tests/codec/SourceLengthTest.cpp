// What the file of a coded recording announces of its length, read from its
// container: headers written here field by field, and files made by
// GStreamer's encoders, whose lengths GStreamer's own parsers give.
#include "codec/AnnouncedLength.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/graph/GraphFixtures.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLe(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes Text(const char* t) { return Bytes(t, t + std::strlen(t)); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------- FLAC

Bytes FlacHeader(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t total) {
  Bytes b = Text("fLaC");
  b.push_back(0x80);  // the last metadata block, STREAMINFO
  PutBe(b, 34, 3);
  PutBe(b, 4096, 2);
  PutBe(b, 4096, 2);
  PutBe(b, 0, 3);
  PutBe(b, 0, 3);
  // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total samples.
  const uint64_t packed = (uint64_t{rate} << 44) | (uint64_t{channels - 1} << 41) | (uint64_t{bits - 1} << 36) | total;
  PutBe(b, packed, 8);
  b.resize(b.size() + 16, 0);  // the MD5 signature
  return b;
}

// ---------------------------------------------------------------- MPEG audio

// The first frame of an MPEG-1 layer III stream at 128 kbit/s, 44.1 kHz,
// stereo (417 bytes), with a Xing or Info header of `frames` frames, or a
// LAME tag giving the encoder's delay and padding too.
Bytes Mp3FirstFrame(const char* tag, uint32_t frames, int delay = -1, int padding = -1) {
  Bytes b = {0xFF, 0xFB, 0x90, 0x00};
  b.resize(4 + 32, 0);
  b = b + Text(tag);
  PutBe(b, 0x0F, 4);  // frames, bytes, table and quality given
  PutBe(b, frames, 4);
  b.resize(36 + 120, 0);
  if (delay >= 0) {
    b = b + Text("LAME3.100");
    b.resize(36 + 141, 0);
    PutBe(b, (static_cast<uint32_t>(delay) << 12) | static_cast<uint32_t>(padding), 3);
  }
  b.resize(417, 0);
  return b;
}

// The first frame of an MPEG-2 layer III stream at 64 kbit/s, 22.05 kHz, mono.
Bytes Mpeg2MonoFirstFrame(uint32_t frames) {
  Bytes b = {0xFF, 0xF3, 0x80, 0xC0};
  b.resize(4 + 9, 0);
  b = b + Text("Xing");
  PutBe(b, 1, 4);
  PutBe(b, frames, 4);
  b.resize(208, 0);
  return b;
}

Bytes Mp3VbriFirstFrame(uint32_t frames) {
  Bytes b = {0xFF, 0xFB, 0x90, 0x00};
  b.resize(36, 0);
  b = b + Text("VBRI");
  PutBe(b, 1, 2);
  PutBe(b, 0, 2);
  PutBe(b, 75, 2);
  PutBe(b, 150000, 4);
  PutBe(b, frames, 4);
  b.resize(417, 0);
  return b;
}

Bytes Id3v2(size_t body) {
  Bytes b = {'I', 'D', '3', 3, 0, 0};
  for (int s = 21; s >= 0; s -= 7) b.push_back(static_cast<uint8_t>((body >> s) & 0x7F));
  // A tag body that would pass for a frame with a header: no reader may
  // take it for the first frame.
  Bytes inside(body, 0);
  inside[0] = 0xFF;
  inside[1] = 0xFB;
  inside[2] = 0x90;
  return b + inside;
}

// ---------------------------------------------------------------- Ogg

uint32_t SlowOggCrc(const Bytes& page) {
  uint32_t crc = 0;
  for (uint8_t byte : page) {
    crc ^= uint32_t{byte} << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

Bytes OggPage(uint8_t flags, uint64_t granule, uint32_t serial, uint32_t sequence, const Bytes& body) {
  Bytes p = Text("OggS");
  p.push_back(0);
  p.push_back(flags);
  PutLe(p, granule, 8);
  PutLe(p, serial, 4);
  PutLe(p, sequence, 4);
  PutLe(p, 0, 4);
  size_t left = body.size();
  Bytes lacing;
  while (left >= 255) {
    lacing.push_back(255);
    left -= 255;
  }
  lacing.push_back(static_cast<uint8_t>(left));
  p.push_back(static_cast<uint8_t>(lacing.size()));
  p = p + lacing + body;
  const uint32_t crc = SlowOggCrc(p);
  for (int k = 0; k < 4; ++k) p[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
  return p;
}

Bytes VorbisIdPacket(uint32_t rate) {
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

// A stream of a header page, two audio pages and a last page of `last`.
Bytes OggStream(const Bytes& head, uint8_t lastFlags, uint64_t last, uint32_t lastSerial = 7) {
  const Bytes audio(3000, 0x5A);
  return OggPage(0x02, 0, 7, 0, head) + OggPage(0, 100000, 7, 1, audio) + OggPage(0, 200000, 7, 2, audio) +
         OggPage(lastFlags, last, lastSerial, 3, Bytes(500, 0x33));
}

// ---------------------------------------------------------------- MP4

Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  PutBe(b, 8 + payload.size(), 4);
  return b + Text(type) + payload;
}

Bytes Track(const char* handler, uint32_t timescale, uint64_t duration, bool wide = false) {
  Bytes hdlr;
  PutBe(hdlr, 0, 4);
  PutBe(hdlr, 0, 4);
  hdlr = hdlr + Text(handler);
  hdlr.resize(24, 0);
  Bytes mdhd;
  if (wide) {
    PutBe(mdhd, 0x01000000, 4);
    PutBe(mdhd, 0, 8);
    PutBe(mdhd, 0, 8);
    PutBe(mdhd, timescale, 4);
    PutBe(mdhd, duration, 8);
  } else {
    PutBe(mdhd, 0, 4);
    PutBe(mdhd, 0, 4);
    PutBe(mdhd, 0, 4);
    PutBe(mdhd, timescale, 4);
    PutBe(mdhd, duration, 4);
  }
  PutBe(mdhd, 0, 4);
  return Box("trak", Box("tkhd", Bytes(84, 0)) + Box("mdia", Box("mdhd", mdhd) + Box("hdlr", hdlr)));
}

Bytes Ftyp() { return Box("ftyp", Text("M4A ") + Bytes{0, 0, 0, 0} + Text("M4A isom")); }

// ---------------------------------------------------------------- the table

struct Case {
  const char* name;
  Bytes file;
  bool known;
  const char* container;
  uint64_t samples;
  uint32_t rate;
  uint64_t padding;
  bool endMissing;
};

TEST(AnnouncedLength, EachContainerSaysItsLength) {
  const Bytes mdat = Box("mdat", Bytes(5000, 0x21));
  const Bytes vorbis = OggStream(VorbisIdPacket(44100), 0x04, 441344);
  const Case cases[] = {
      {"FLAC", FlacHeader(44100, 2, 16, 441000) + Bytes(100, 0), true, "FLAC", 441000, 44100, 0, false},
      {"FLAC after an ID3v2 tag", Id3v2(300) + FlacHeader(96000, 1, 24, 56789012345ull) + Bytes(100, 0), true, "FLAC",
       56789012345ull, 96000, 0, false},
      {"FLAC of unknown length", FlacHeader(44100, 2, 16, 0) + Bytes(100, 0), false, "FLAC", 0, 44100, 0, false},
      {"MP3 with a Xing header", Mp3FirstFrame("Xing", 386) + Bytes(2000, 0), true, "MP3", 386 * 1152, 44100,
       3 * 1152, false},
      {"MP3 with an Info header and a LAME tag, after ID3v2 tags",
       Id3v2(100) + Id3v2(2000) + Mp3FirstFrame("Info", 386, 576, 1600) + Bytes(2000, 0), true, "MP3", 386 * 1152,
       44100, 1152 + 576 + 529 + 1600, false},
      {"MPEG-2 mono with a Xing header", Mpeg2MonoFirstFrame(1000) + Bytes(2000, 0), true, "MP3", 1000 * 576, 22050,
       3 * 576, false},
      {"MP3 with a VBRI header", Mp3VbriFirstFrame(250) + Bytes(2000, 0), true, "MP3", 250 * 1152, 44100, 3 * 1152,
       false},
      {"MP3 without a frame count", Bytes{0xFF, 0xFB, 0x90, 0x00} + Bytes(3000, 0), false, "MP3", 0, 44100, 3 * 1152,
       false},
      {"Ogg Vorbis", vorbis, true, "Ogg Vorbis", 441344, 44100, 1024, false},
      {"Ogg Vorbis cut inside its last page", Bytes(vorbis.begin(), vorbis.end() - 100), true, "Ogg Vorbis", 200000,
       44100, 1024, true},
      {"Ogg Vorbis whose last page does not close the stream", OggStream(VorbisIdPacket(48000), 0, 300000), true,
       "Ogg Vorbis", 300000, 48000, 1024, true},
      {"Ogg Opus, less its pre-skip, at 48 kHz", OggStream(OpusHead(312), 0x04, 480686), true, "Ogg Opus", 480374,
       48000, 960, false},
      {"a chained Ogg file", OggStream(VorbisIdPacket(44100), 0x04, 441344, 8), false, "Ogg Vorbis", 0, 44100, 1024,
       false},
      {"MP4, the sound track after a video track", Ftyp() + Box("moov", Track("vide", 600, 6000) +
                                                                            Track("soun", 44100, 442368)) + mdat,
       true, "MP4", 442368, 44100, 3136, false},
      {"MP4 with its movie box at the end, 64-bit duration",
       Ftyp() + mdat + Box("moov", Track("soun", 48000, 480000, true)), true, "MP4", 480000, 48000, 3136, false},
      {"MP4 whose movie box is cut off", Ftyp() + mdat + Bytes{0, 0, 0x10, 0} + Text("moov") + Bytes(100, 0), false,
       "MP4", 0, 0, 0, false},
      {"a WAV file", Text("RIFF") + Bytes{100, 0, 0, 0} + Text("WAVEfmt ") + Bytes(100, 0), false, "", 0, 0, 0, false},
      {"no audio file", Bytes(3000, 0x41), false, "", 0, 0, 0, false},
  };
  const fs::path dir = velmarod::test::MakeTempDir("announced");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "source";
    velmarod::test::WriteBytes(file, c.file);
    const AnnouncedLength a = ReadAnnouncedLength(file.string());
    EXPECT_EQ(a.known, c.known);
    EXPECT_EQ(a.container, c.container);
    if (!c.known) continue;
    EXPECT_EQ(a.samples, c.samples);
    EXPECT_EQ(a.rate, c.rate);
    EXPECT_EQ(a.paddingSamples, c.padding);
    EXPECT_EQ(a.endMissing, c.endMissing);
  }
  EXPECT_FALSE(ReadAnnouncedLength((dir / "missing.flac").string()).known);
}

// The lengths that GStreamer's own parsers give of files its encoders made:
// within one frame of the codec, in time.
TEST(AnnouncedLength, FilesOfTheEncodersAnnounceWhatTheirParsersRead) {
  struct Encoded {
    const char* ext;
    const char* encoder;
    const char* needs;
    double frameSeconds;
  };
  const Encoded kinds[] = {
      {"flac", "flacenc", "flacenc", 0.0},
      {"mp3", "lamemp3enc ! xingmux", "xingmux", 1152.0 / 44100},
      {"ogg", "vorbisenc ! oggmux", "vorbisenc", 2048.0 / 44100},
      {"opus", "opusenc ! oggmux", "opusenc", 0.02},
      {"m4a", "avenc_aac ! mp4mux faststart=true", "avenc_aac", 1024.0 / 44100},
  };
  const fs::path dir = velmarod::test::MakeTempDir("announced-encoded");
  for (const Encoded& k : kinds) {
    SCOPED_TRACE(k.ext);
    if (!velmarod::test::HaveElement(k.needs)) {
      ADD_FAILURE() << "this machine has no " << k.needs;
      continue;
    }
    const fs::path file = dir / (std::string("tone.") + k.ext);
    ASSERT_TRUE(velmarod::test::EncodeTone(file.string(), k.encoder, 44100, 2, 3.0));
    // GStreamer's parsers, played to their end, know the length.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        ("filesrc location=\"" + file.string() + "\" ! decodebin ! fakesink sync=false").c_str(), &error);
    ASSERT_EQ(error, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    gst_message_unref(end);
    gint64 duration = 0;
    const bool told = gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(told);

    const AnnouncedLength a = ReadAnnouncedLength(file.string());
    ASSERT_TRUE(a.known);
    EXPECT_FALSE(a.endMissing);
    EXPECT_NEAR(static_cast<double>(a.samples) / a.rate, static_cast<double>(duration) / GST_SECOND,
                k.frameSeconds + 1e-3);
  }
}

}  // namespace
