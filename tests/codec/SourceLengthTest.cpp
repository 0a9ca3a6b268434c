// What the bytes of files made by GStreamer's encoders say of their length,
// against what GStreamer's own parsers give, played to their end: within
// one frame of the codec, in time, and never a cut or damage in a whole file.
#include "codec/SourceLength.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "codec/graph/GraphFixtures.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

TEST(SourceLength, FilesOfGStreamersEncodersCountWhatItsParsersRead) {
  // frameSeconds is the allowed gap in seconds: one frame of the codec at 44.1 kHz, such as
  // 1152/44100 ≈ 26 ms for MP3, or 0 for FLAC and WavPack. The check at 73 adds 1 ms to it.
  struct Encoded {
    const char* ext;
    const char* encoder;
    const char* needs;
    double frameSeconds;
  };
  const Encoded kinds[] = {
      {"flac", "flacenc", "flacenc", 0.0},
      {"mp3", "lamemp3enc ! xingmux", "xingmux", 1152.0 / 44100},
      {"mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true", "lamemp3enc", 1152.0 / 44100},
      {"ogg", "vorbisenc ! oggmux", "vorbisenc", 2048.0 / 44100},
      {"opus", "opusenc ! oggmux", "opusenc", 0.02},
      {"m4a", "avenc_aac ! mp4mux faststart=true", "avenc_aac", 1024.0 / 44100},
      {"m4a", "avenc_aac ! mp4mux", "avenc_aac", 1024.0 / 44100},
      {"wma", "avenc_wmav2 bitrate=128000 ! asfmux", "avenc_wmav2", 2048.0 / 44100},
      {"wv", "wavpackenc", "wavpackenc", 0.0},
      {"ac3", "avenc_ac3", "avenc_ac3", 1536.0 / 44100},
      {"mka", "opusenc ! matroskamux", "matroskamux", 0.03},
  };
  const fs::path dir = velmarod::test::MakeTempDir("length-encoded");
  for (const Encoded& k : kinds) {
    SCOPED_TRACE(k.encoder);
    // A missing element fails its row, not the whole test, and the loop goes on, so one absent
    // plugin hides no other row.
    if (!velmarod::test::HaveElement(k.needs)) {
      ADD_FAILURE() << "this machine has no " << k.needs;
      continue;
    }
    // The two mp3 rows share a name, as do the two m4a rows, so each row's file replaces the last
    // one; it is encoded and measured before the next.
    const fs::path file = dir / (std::string("tone.") + k.ext);
    ASSERT_TRUE(velmarod::test::EncodeTone(file.string(), k.encoder, 44100, 2, 3.0));
    // GStreamer's parsers, played to their end, know the length.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        ("filesrc location=\"" + file.string() + "\" ! decodebin ! fakesink sync=false").c_str(), &error);
    ASSERT_EQ(error, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Either end of stream or an error ends the wait. After 30 s with neither, the call gives null
    // and the check at 60 fails.
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    gst_message_unref(end);
    gint64 duration = 0;
    // The duration is queried while the pipeline still stands at its end, before it is set to
    // NULL.
    const bool told = gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    ASSERT_TRUE(told);

    const SourceLength l = ReadSourceLength(file.string());
    ASSERT_TRUE(l.counted) << l.uncounted;
    EXPECT_EQ(l.cut, "");
    EXPECT_EQ(l.damaged, "");
    // For MP3, the bound is 0.0261 + 0.001 ≈ 0.027 s, so 132300 samples at 44100 Hz (3.0 s) pass
    // against any parser duration from 2.973 to 3.027 s.
    EXPECT_NEAR(static_cast<double>(l.samples) / l.rate, static_cast<double>(duration) / GST_SECOND,
                k.frameSeconds + 1e-3);
  }
}

}  // namespace
