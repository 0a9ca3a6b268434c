// Sources that begin with an ID3v2 tag decode through the graph itself: the
// stream behind the tag keeps what tells its decoder apart (an MPEG layer,
// an AAC framing), so the graph picks the decoder that fits it.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/ConvertWithGraph.h"
#include "codec/graph/FilterGraph.h"
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphFixtures.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// An ID3v2.3 tag: 10 header bytes, then 20 bytes of padding.
std::string Id3Tag() {
  // The last header byte is the low byte of the tag's synchsafe size, which counts bytes after the
  // header. So 20 covers exactly the padding, and a reader skips straight to the encoded stream.
  const char header[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  return std::string(header, 10) + std::string(20, '\0');
}

// One encoded source per case: the encoder chain as text, the element it needs (the case is
// skipped without it), the tone's rate and channels, and the MP3 decoding setting the conversion
// runs with.
struct TaggedCase {
  const char* ext;
  const char* encoder;
  const char* needs;
  int rate;
  int channels;
  const char* mp3Decoding;
};

// Variable bit rate (the encoder's default) and constant bit rate.
const TaggedCase kCases[] = {
    {"mp3", "lamemp3enc", "lamemp3enc", 44100, 2, "internal"},
    {"mp3", "lamemp3enc", "lamemp3enc", 44100, 2, "tested"},
    {"mp3", "lamemp3enc", "lamemp3enc", 44100, 2, "highestpriority"},
    {"mp3", "lamemp3enc target=bitrate bitrate=192 cbr=true", "lamemp3enc", 44100, 2, "windows"},
    {"mp2", "avenc_mp2 bitrate=192000", "avenc_mp2", 48000, 2, "internal"},
    {"aac", "avenc_aac bitrate=128000 ! aacparse ! audio/mpeg,stream-format=adts", "avenc_aac", 48000, 2,
     "internal"},
};

class TaggedSource : public ::testing::TestWithParam<TaggedCase> {
 protected:
  // Before each case the log and final report are emptied and the abort flag reset, so each case's
  // checks see only its own conversion. Log files and registry logging are turned off.
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    InitSessionLog();
    ClearFinalReport();
    SetUserAbort(0);
    gSettings.createLogFiles = 0;
    gSettings.logToRegistry = 0;
    gSettings.inputMasks = "wav;mp3;mp2;mpa;wma";
  }
};

TEST_P(TaggedSource, DecodesBehindTheTagOnTheFirstBuild) {
  const TaggedCase& c = GetParam();
  if (!velmarod::test::HaveElement(c.needs)) GTEST_SKIP() << "this machine has no " << c.needs;
  // Set before the conversion so each case decodes under its own setting; it stays in gSettings,
  // and each parameterised case sets it again.
  gSettings.mp3Decoding = c.mp3Decoding;
  const auto dir = velmarod::test::MakeTempDir("tagged");
  const std::string plain = (dir / (std::string("plain.") + c.ext)).string();
  ASSERT_TRUE(velmarod::test::EncodeTone(plain, c.encoder, c.rate, c.channels, 3.0));
  const std::string source = (dir / (std::string("tagged.") + c.ext)).string();
  // The tagged source is the plain file's bytes with the 30-byte tag in front; the plain file is
  // left as it is.
  velmarod::test::WriteBytes(source, Id3Tag() + velmarod::test::ReadString(plain));
  const std::string dest = (dir / "tagged_TMP.WAV").string();

  // On failure the whole session log is printed with the assertion.
  ASSERT_TRUE(ConvertWithDirectShow(source, dest)) << GetSessionLog();
  const auto w = velmarod::test::ReadWav46(dest);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(w.rate, static_cast<uint32_t>(c.rate));
  // The output has a 46-byte header: 12 bytes of RIFF header and 8 of data chunk header leave 26
  // for the fmt chunk. The RIFF size counts all but the first 8 bytes, so it is dataBytes + 38.
  EXPECT_EQ(w.dataBytes + 46ull, w.fileSize);
  EXPECT_EQ(w.riffSize, w.dataBytes + 38);
  // Decoded length in seconds: 3 s at 48000 Hz is 144000 samples per channel, and the 0.12 s
  // tolerance is 5760 samples at that rate.
  EXPECT_NEAR(static_cast<double>(w.left.size()) / c.rate, 3.0, 0.12);
  EXPECT_NEAR(velmarod::test::EstimateFrequency(w.left, w.rate), 1000.0, 15.0);
  EXPECT_NEAR(velmarod::test::Peak(w.left), 0.5, 0.08);
  // Any entry in the final report fails the case, even when the conversion returned true.
  EXPECT_TRUE(GetFinalReport().empty()) << GetFinalReport();
  if (getenv("SHOWLOG")) printf("%s\n", GetSessionLog().c_str());
}

// Names join extension, decoding setting and case index, so they stay unique even when two cases
// share the first two.
INSTANTIATE_TEST_SUITE_P(Types, TaggedSource, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TaggedCase>& info) {
                           return std::string(info.param.ext) + "_" + info.param.mp3Decoding + "_" +
                                  std::to_string(info.index);
                         });

// A parser put behind an unparsed stream offers what it was given, framed:
// the layer of the stream stays on its output pin, so only a decoder of that
// layer can follow it.
TEST(ParserOutput, KeepsTheLayerOfTheStreamItWasGiven) {
  if (!velmarod::test::HaveElement("lamemp3enc") || !velmarod::test::HaveElement("mpegaudioparse"))
    GTEST_SKIP() << "no MP3 encoder or parser";
  const auto dir = velmarod::test::MakeTempDir("parserout");
  const std::string source = (dir / "tone.mp3").string();
  ASSERT_TRUE(velmarod::test::EncodeTone(source, "lamemp3enc", 44100, 2, 1.0));

  auto graph = std::make_shared<FilterGraph>();
  FilterRef reader, parser;
  // The parser is made from its class id, and both filters join the graph before the reader loads
  // the file.
  ASSERT_EQ(CoCreateFilter(CLSID_AsyncReader, reader), S_OK);
  ASSERT_EQ(CoCreateFilter(MakeClsid("{13CEBFE0-256B-44BA-A27B-9F85CBDB972D}"), parser), S_OK);
  ASSERT_TRUE(Succeeded(graph->AddFilter(reader, "File Source (Async)")));
  ASSERT_TRUE(Succeeded(graph->AddFilter(parser, "MP3 Parser")));
  ASSERT_EQ(reader->Load(source), S_OK);
  PinRef readerOut, parserIn, parserOut;
  for (const auto& p : reader->pins())
    if (p->direction() == PINDIR_OUTPUT) readerOut = p;
  // Each parser pin goes to the input or output slot by its direction; if a direction has more
  // than one pin, the last one wins, as for the reader's output.
  for (const auto& p : parser->pins())
    (p->direction() == PINDIR_INPUT ? parserIn : parserOut) = p;
  ASSERT_TRUE(readerOut && parserIn && parserOut);
  // What a tag demuxer announces for the stream behind an ID3v2 tag.
  GstCaps* unparsed = gst_caps_from_string("audio/mpeg, mpegversion=(int)1, layer=(int)3, parsed=(boolean)false");
  // Caps are put on the reader's output by hand, so the parser's input sees exactly what a tag
  // demuxer would announce.
  readerOut->SetCaps(unparsed);
  gst_caps_unref(unparsed);
  ASSERT_EQ(graph->ConnectDirect(readerOut, parserIn), S_OK);

  // The parser's output caps are read only after the connection, once it has been given its input.
  GstCaps* offered = parserOut->caps();
  ASSERT_NE(offered, nullptr);
  struct Probe {
    const char* caps;
    bool fits;
  } probes[] = {
      {"audio/mpeg, mpegversion=(int)1, layer=(int)3, parsed=(boolean)true", true},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)1, parsed=(boolean)true", false},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)2, parsed=(boolean)true", false},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)3, parsed=(boolean)false", false},
  };
  // Only parsed layer 3 may intersect. The other layers show the layer is kept, and the unparsed
  // probe shows the output is marked as parsed.
  for (const auto& probe : probes) {
    GstCaps* c = gst_caps_from_string(probe.caps);
    // gst_caps_can_intersect returns a gboolean, which is compared to FALSE to get a bool for the
    // check.
    EXPECT_EQ(gst_caps_can_intersect(offered, c) != FALSE, probe.fits) << probe.caps;
    gst_caps_unref(c);
  }
}

}  // namespace
