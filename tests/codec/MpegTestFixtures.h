#pragma once
// Fixtures for the MPEG-audio tests, made at test time: sine tones, WAV files
// with the 46-byte header, MP3 streams from LAME and MPEG-audio files from
// GStreamer's encoders, plus an independent frame walker and a tone meter.
#include <gst/gst.h>
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include "support/FileBytes.h"
#include "support/WavWriter.h"

namespace velmarod::test {

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Interleaved 16-bit sine, the same tone in every channel.
inline std::vector<int16_t> Sine16(uint32_t frames, int channels, uint32_t rate, double freq, double amp) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < frames; ++i) {
    const double v = amp * 32767.0 * std::sin(2.0 * kPi * freq * i / rate);
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(v));
  }
  return pcm;
}

// A WAV file with the program's 46-byte header.
inline std::vector<uint8_t> Wav46(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                  const std::vector<uint8_t>& data) {
  return WavFileBytes(tag, channels, rate, bits, data, 18);
}

// MP3 frames from LAME's API (no ID3 tags of its own).
inline std::vector<uint8_t> EncodeMp3(const std::vector<int16_t>& pcm, int channels, uint32_t rate,
                                      int kbps, MPEG_mode mode) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, static_cast<int>(rate));
  lame_set_out_samplerate(gf, static_cast<int>(rate));
  lame_set_num_channels(gf, channels);
  lame_set_mode(gf, mode);
  lame_set_brate(gf, kbps);
  lame_set_quality(gf, 5);
  lame_init_params(gf);
  const int frames = static_cast<int>(pcm.size() / channels);
  std::vector<uint8_t> out(static_cast<size_t>(frames) * 5 / 4 + 7200 * 2);
  int n;
  if (channels == 2) {
    n = lame_encode_buffer_interleaved(gf, const_cast<short*>(pcm.data()), frames, out.data(),
                                       static_cast<int>(out.size()));
  } else {
    n = lame_encode_buffer(gf, pcm.data(), pcm.data(), frames, out.data(), static_cast<int>(out.size()));
  }
  int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(gf);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Runs a GStreamer pipeline to its end; false when an element is missing or
// the pipeline fails.
inline bool RunGstPipeline(const std::string& description) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr || error != nullptr) {
    if (error) g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

inline bool HasGstElement(const char* name) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GstElementFactory* f = gst_element_factory_find(name);
  if (f) gst_object_unref(f);
  return f != nullptr;
}

// Walks MPEG-audio frames from offset `from` with the standard's frame-length
// rules; counts frames and samples per channel until the bytes run out.
struct FrameWalk {
  int frames = 0;
  uint64_t samples = 0;
  int channels = 0;
  int rate = 0;
  std::set<int> bitRates;  // kbps of the frames walked
};
inline FrameWalk WalkMpegFrames(const std::vector<uint8_t>& b, size_t from = 0) {
  static const int kV1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                 {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                 {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  FrameWalk w;
  size_t at = from;
  while (at + 4 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0) {
    const int version = (b[at + 1] >> 3) & 3;
    const int layer = 4 - ((b[at + 1] >> 1) & 3);  // 1, 2 or 3
    const int rateIdx = b[at + 2] >> 4;
    const int freqIdx = (b[at + 2] >> 2) & 3;
    const int pad = (b[at + 2] >> 1) & 1;
    const int kbps = version == 3 ? kV1[layer - 1][rateIdx] : kV2[layer == 1 ? 0 : 1][rateIdx];
    const int sr = kRates[version][freqIdx];
    size_t len;
    int spf;
    if (layer == 1) {
      len = static_cast<size_t>((12 * kbps * 1000 / sr + pad) * 4);
      spf = 384;
    } else if (layer == 2 || version == 3) {
      len = static_cast<size_t>(144 * kbps * 1000 / sr + pad);
      spf = 1152;
    } else {
      len = static_cast<size_t>(72 * kbps * 1000 / sr + pad);
      spf = 576;
    }
    if (len == 0 || at + len > b.size()) break;
    ++w.frames;
    w.samples += static_cast<uint64_t>(spf);
    w.channels = ((b[at + 3] >> 6) & 3) == 3 ? 1 : 2;
    w.rate = sr;
    w.bitRates.insert(kbps);
    at += len;
  }
  return w;
}

// Amplitude of the component at freq (relative to full scale 1) and the share
// of the signal's power that it holds.
struct ToneMeasure {
  double amplitude = 0;
  double purity = 0;
};
inline ToneMeasure MeasureTone(const std::vector<double>& x, double rate, double freq) {
  const double kPi = 3.14159265358979323846;
  double re = 0, im = 0, power = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    re += x[i] * std::cos(2 * kPi * freq * i / rate);
    im += x[i] * std::sin(2 * kPi * freq * i / rate);
    power += x[i] * x[i];
  }
  ToneMeasure m;
  if (x.empty() || power == 0) return m;
  m.amplitude = 2.0 * std::sqrt(re * re + im * im) / x.size();
  m.purity = (m.amplitude * m.amplitude / 2.0) / (power / x.size());
  return m;
}

// A parsed 46-byte-header WAV file.
struct Wav46File {
  bool ok = false;
  uint32_t riffSize = 0;
  uint16_t tag = 0, channels = 0, align = 0, bits = 0;
  uint32_t rate = 0, avg = 0, dataBytes = 0;
  std::vector<uint8_t> data;
  uint64_t fileSize = 0;

  uint64_t Frames() const { return align ? dataBytes / align : 0; }
  // Channel 0 as values of full scale 1, by this fixture's own reading of each layout.
  std::vector<double> Channel(int c) const {
    std::vector<double> out;
    const int bytes = bits / 8;
    for (size_t f = 0; f + align <= data.size(); f += align) {
      const uint8_t* p = &data[f + static_cast<size_t>(c) * bytes];
      double v = 0;
      if (tag == 3 && bits == 32) {
        float x;
        std::memcpy(&x, p, 4);
        v = x;
      } else if (tag == 3 && bits == 64) {
        std::memcpy(&v, p, 8);
      } else if (bits == 8) {
        v = (p[0] - 128) / 128.0;
      } else if (bits == 16) {
        v = static_cast<int16_t>(Le16(p)) / 32768.0;
      } else if (bits == 24) {
        int32_t s = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24));
        v = (s >> 8) / 8388608.0;
      } else if (bits == 32) {
        v = static_cast<int32_t>(Le32(p)) / 2147483648.0;
      }
      out.push_back(v);
    }
    return out;
  }
};
inline Wav46File ReadWav46(const std::filesystem::path& p) {
  Wav46File w;
  std::vector<uint8_t> b = ReadBytes(p);
  w.fileSize = b.size();
  if (b.size() < 46 || std::memcmp(b.data(), "RIFF", 4) != 0) return w;
  w.riffSize = Le32(&b[4]);
  w.tag = Le16(&b[20]);
  w.channels = Le16(&b[22]);
  w.rate = Le32(&b[24]);
  w.avg = Le32(&b[28]);
  w.align = Le16(&b[32]);
  w.bits = Le16(&b[34]);
  w.dataBytes = Le32(&b[42]);
  w.data.assign(b.begin() + 46, b.end());
  w.ok = true;
  return w;
}

// The bytes of a "picture": a random stream (seeded) cut into the 417-byte
// frames of MPEG-1 layer III at 128 kbit/s and 44.1 kHz by their headers
// (0xFF 0xFB 0x90 0x64): a decoder fed them finds a chain of frames all
// through them and decodes their random bytes as loud noise.
inline std::vector<uint8_t> FalseFramesPicture(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> picture(bytes);
  uint32_t state = seed;
  for (uint8_t& b : picture) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  for (size_t i = 0; i + 4 <= picture.size(); i += 417) {
    picture[i] = 0xFF;
    picture[i + 1] = 0xFB;
    picture[i + 2] = 0x90;
    picture[i + 3] = 0x64;
  }
  return picture;
}

// An ID3v2.3 tag holding a title and a picture of pictureBytes
// (FalseFramesPicture).
inline std::vector<uint8_t> Id3v2TagWithPicture(size_t pictureBytes, uint32_t seed = 1) {
  std::vector<uint8_t> frames;
  const auto frame = [&frames](const char* id, const std::vector<uint8_t>& body) {
    frames.insert(frames.end(), id, id + 4);
    const uint32_t size = static_cast<uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0}) frames.push_back(static_cast<uint8_t>(size >> shift));
    frames.insert(frames.end(), {0, 0});
    frames.insert(frames.end(), body.begin(), body.end());
  };
  const std::string title = "Tagged take";
  std::vector<uint8_t> text = {0};
  text.insert(text.end(), title.begin(), title.end());
  frame("TIT2", text);
  const std::string mime = "image/jpeg";
  std::vector<uint8_t> picture = {0};
  picture.insert(picture.end(), mime.begin(), mime.end());
  picture.insert(picture.end(), {0, 3, 0});  // end of the type, a front cover, no description
  Append(picture, FalseFramesPicture(pictureBytes, seed));
  frame("APIC", picture);
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  const uint32_t size = static_cast<uint32_t>(frames.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  Append(tag, frames);
  return tag;
}

// An APEv2 tag with its header, holding a binary "Cover Art (Front)" item of
// a picture of pictureBytes (FalseFramesPicture).
inline std::vector<uint8_t> ApeTagWithPicture(size_t pictureBytes, uint32_t seed = 1) {
  const auto le32 = [](std::vector<uint8_t>& to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const std::string key = "Cover Art (Front)";
  const std::string name = "cover.jpg";
  std::vector<uint8_t> value(name.begin(), name.end());
  value.push_back(0);
  Append(value, FalseFramesPicture(pictureBytes, seed));
  std::vector<uint8_t> item;
  le32(item, static_cast<uint32_t>(value.size()));
  le32(item, 1u << 1);  // binary
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  Append(item, value);
  const auto frame = [&](bool header) {
    std::vector<uint8_t> f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    le32(f, 2000);
    le32(f, static_cast<uint32_t>(item.size() + 32));  // items and footer
    le32(f, 1);
    le32(f, 0x80000000u | (header ? 0x20000000u : 0));  // holds a header; this one is it
    f.resize(32, 0);
    return f;
  };
  std::vector<uint8_t> tag = frame(true);
  Append(tag, item);
  Append(tag, frame(false));
  return tag;
}

}  // namespace velmarod::test
