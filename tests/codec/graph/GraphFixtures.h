/*
 * EncodeTone runs an audiotestsrc pipeline through the given encoder into a file; HaveElement
 * tells whether an element factory exists; ReadWav46 parses the fixed header and turns the first
 * channel into doubles; EstimateFrequency and Peak measure that channel over its middle half. Both
 * GStreamer helpers call EnsureGraphRuntime before any other gst call.
 */
#pragma once
// Test fixtures for the decoding graph: encoded files made at test time with
// GStreamer's encoders from a synthesised tone, and a reader of the
// temporary WAV that checks its 46-byte header.
#include <gst/gst.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec/graph/FilterGraph.h"
#include "support/FileBytes.h"

namespace velmarod::test {

// Encodes seconds of a sine tone of freq Hz into path with the given
// encoder and muxer description; false when an element is missing.
inline bool EncodeTone(const std::string& path, const std::string& encoder, int rate, int channels, double seconds,
                       int freq = 1000) {
  EnsureGraphRuntime();
  const int samplesPerBuffer = 1024;
  // Buffers are rounded up, e.g. 1.5 s at 44100 Hz is 66150 samples or 64.6 buffers, so 65 buffers
  // and 66560 samples are made.
  const int buffers = static_cast<int>(std::ceil(seconds * rate / samplesPerBuffer));
  // audioconvert and audioresample sit between the raw caps and the encoder so that it can
  // negotiate a format it accepts.
  const std::string desc = "audiotestsrc wave=sine freq=" + std::to_string(freq) +
                           " volume=0.5 samplesperbuffer=" + std::to_string(samplesPerBuffer) +
                           " num-buffers=" + std::to_string(buffers) + " ! audio/x-raw,rate=" + std::to_string(rate) +
                           ",channels=" + std::to_string(channels) + " ! audioconvert ! audioresample ! " + encoder +
                           " ! filesink location=\"" + path + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
  // A parse error, such as a missing element, gives false; gst_parse_launch can return a pipeline
  // together with an error, so that is released as well.
  if (error) {
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits up to 60 s for end of stream or an error; only end of stream counts as success, and a
  // timeout yields a null message.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  // Brought to the NULL state before the last unref so the pipeline releases its resources.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

inline bool HaveElement(const char* name) {
  EnsureGraphRuntime();
  GstElementFactory* f = gst_element_factory_find(name);
  // The looked-up factory's reference is dropped at once; only whether it was found matters.
  if (f) gst_object_unref(f);
  return f != nullptr;
}

struct WavContents {
  bool valid = false;
  uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0, cbSize = 0xFFFF;
  uint32_t rate = 0, dataBytes = 0, riffSize = 0, fmtSize = 0;
  uint64_t fileSize = 0;
  std::vector<double> left;  // first channel, scaled to -1..1
};

inline uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline WavContents ReadWav46(const std::string& path) {
  WavContents w;
  const std::vector<uint8_t> b = ReadBytes(path);
  w.fileSize = b.size();
  // Fixed layout: RIFF size at 4, WAVE and fmt at 8, an 18-byte fmt chunk ending with cbSize at
  // 36, and the data header at 38, so samples start at 46.
  if (b.size() < 46 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 ||
      std::memcmp(b.data() + 38, "data", 4) != 0)
    return w;
  w.riffSize = Le32(&b[4]);
  w.fmtSize = Le32(&b[16]);
  w.tag = Le16(&b[20]);
  w.channels = Le16(&b[22]);
  w.rate = Le32(&b[24]);
  w.blockAlign = Le16(&b[32]);
  w.bits = Le16(&b[34]);
  w.cbSize = Le16(&b[36]);
  w.dataBytes = Le32(&b[42]);
  w.valid = true;
  const size_t bytes = w.bits / 8;
  // Below 8 bits or with no block size, the header is returned without samples.
  if (bytes == 0 || w.blockAlign == 0) return w;
  // Steps one frame at a time and reads only its first sample, stopping at the end of the file or
  // of the declared data, whichever comes first.
  for (size_t off = 46; off + w.blockAlign <= b.size() && off < 46 + static_cast<size_t>(w.dataBytes); off += w.blockAlign) {
    const unsigned char* p = &b[off];
    double v = 0;
    if (w.tag == 3 && w.bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      v = f;
    } else if (w.tag == 3 && w.bits == 64) {
      std::memcpy(&v, p, 8);
    } else if (w.bits == 8) {
      // 8-bit samples are unsigned around 128.
      v = (p[0] - 128) / 128.0;
    } else if (w.bits == 16) {
      v = static_cast<int16_t>(Le16(p)) / 32768.0;
    } else if (w.bits == 24) {
      int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
      // Sign-extends the 24-bit value.
      if (x & 0x800000) x -= 0x1000000;
      v = x / 8388608.0;
    } else if (w.bits == 32) {
      v = static_cast<int32_t>(Le32(p)) / 2147483648.0;
    }
    w.left.push_back(v);
  }
  return w;
}

// Frequency by counting rising zero crossings over the middle of the signal.
inline double EstimateFrequency(const std::vector<double>& x, uint32_t rate) {
  if (x.size() < 4) return 0;
  // Only the middle half is used, skipping both ends of the signal.
  const size_t from = x.size() / 4, to = x.size() * 3 / 4;
  size_t first = 0, last = 0, count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  // count crossings span count - 1 periods over last - first samples, e.g. 11 crossings 630
  // samples apart at 44100 Hz give 700 Hz.
  return (count - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

inline double Peak(const std::vector<double>& x) {
  double p = 0;
  // Largest absolute sample over the same middle half.
  for (size_t i = x.size() / 4; i < x.size() * 3 / 4; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

}  // namespace velmarod::test
