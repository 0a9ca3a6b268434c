// The exact texts that the MP3 decoder chains leave in the graph build
// history, the error text and the final report, and how a conversion copies
// them into the session log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/graph/DecodeGraph.h"
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphFixtures.h"
#include "codec/graph/GraphHelpers.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// A disabled dump as the history holds it.
const std::string kDump = "DumpGraph() - log file generation disabled\n\n";

// Each test starts from an empty session log and final report, with file logging, registry logging
// and the disk space warning off. It also gets its own temporary folder holding a 6000-byte
// noise.mp3 made from fixed pseudo-random bytes, so every run decodes the same content.
class Mp3ChainTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    InitSessionLog();
    ClearFinalReport();
    // With createLogFiles at 0, each graph dump leaves only kDump in the history, and the expected
    // histories below rely on that. The dump-title test turns it on to get titled dumps.
    gSettings.createLogFiles = 0;
    gSettings.createLogZippedHtml = 0;
    gSettings.logToRegistry = 0;
    gSettings.warnLowDiskSpace = 0;
    // The final report's wording for some extensions depends on these masks; the final-report test
    // sets its own masks per case.
    gSettings.inputMasks = "wav;mp3;ogg";
    dir_ = velmarod::test::MakeTempDir("mp3texts");
    noise_ = (dir_ / "noise.mp3").string();
    std::string bytes(6000, '\0');
    uint32_t x = 1;
    for (char& c : bytes) {
      // A 32-bit linear congruential step that wraps modulo 2^32; each byte is the top 8 bits of
      // the state. From x = 1 the state becomes 1103527590, so the first byte is 65.
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    std::ofstream(noise_, std::ios::binary) << bytes;
  }
  // Every graph in these tests writes to this same path.
  std::string Dest() const { return (dir_ / "noise_TMP.WAV").string(); }

  // The lines of the asynchronous file source loading the file.
  std::string AsyncSourceLines(const std::string& path) const {
    // The lines from trying the asynchronous file source on a path. The last line takes its file
    // from the runtime's CLSID table, so the expected text follows whatever that table reports.
    return "Trying source filter File Source (Async)\n"
           "Source filter has 1 output pin\n"
           "File Source (Async) connected.\n"
           "Source file = " + path + "\n"
           "Source filter CLSID = {E436EBB5-524F-11CE-9F53-0020AF0BA770}\n"
           "Source filter file = " + GetClsidServerFile(CLSID_AsyncReader) + "\n";
  }
  // The end of the generic chain for a file that no source filter opens.
  std::string GenericFailureLines() const {
    // The unknown-file-type text appears twice here: once when adding the generic source fails,
    // and again in the closing line after the dump.
    const std::string unknown = GetDirectShowErrorText(VFW_E_UNKNOWN_FILE_TYPE);
    return "Trying generic source filter\n"
           "Cannot add source filter. The system informs: " + unknown + "\n" + kDump +
           "No installed compatible input decoder of the system found for the file noise.mp3 (cannot connect to "
           "WavDest). The system informs: " + unknown + "\n";
  }
  std::string ExpectedError() const {
    // The error joins the "not recognized" sentence and the generic closing line with nothing
    // between them. A single newline ends the text.
    return "The media type of this file is not recognized."
           "No installed compatible input decoder of the system found for the file noise.mp3 (cannot connect to "
           "WavDest). The system informs: " + GetDirectShowErrorText(VFW_E_UNKNOWN_FILE_TYPE) + "\n";
  }
  std::string NoConnection(const std::string& name) const {
    // Each filter that refuses the previous filter's pin 0 leaves two lines. The second line
    // carries the no-acceptable-types text.
    return "Trying new filter " + name + " for pin 0 of previous filter\n"
           "Cannot connect previous filter to " + name + ". The system informs: " +
           GetDirectShowErrorText(VFW_E_NO_ACCEPTABLE_TYPES) + "\n";
  }

  std::filesystem::path dir_;
  std::string noise_;
};

TEST_F(Mp3ChainTexts, EveryChainSettingFailsWithItsOwnHistory) {
  const std::string unknown = GetDirectShowErrorText(VFW_E_UNKNOWN_FILE_TYPE);
  // The "windows" chain tries three filters after the async source, then the MP3 file source, and
  // then hands over to the generic chain.
  const std::string windowsChain =
      "Trying mp3 format\n" + AsyncSourceLines(noise_) + NoConnection("MPEG-I Stream Splitter") +
      NoConnection("ACM Wrapper") + NoConnection("MP3 Parser") + kDump +
      "Trying source filter File Source (MP3)\n"
      "Cannot load source file in File Source (MP3) interface. The system informs: " + unknown + "\n" + kDump +
      "No known compatible mp3 decoder found, still can try a generic one.\n";
  struct C {
    const char* setting;
    std::string history;  // after the start line, up to the generic chain
  } cases[] = {
      {"windows", windowsChain},
      // Any value but the two named ones takes the "windows" chain.
      {"Tested", windowsChain},
      {"tested", "Trying mp3 format (tested decoders first)\n" + AsyncSourceLines(noise_) + NoConnection("MP3 Parser") +
                     kDump},
      {"highestpriority",
       "Trying mp3 format (Velmarod 2 method)\n" + kDump + "Cannot render source. The system informs: " + unknown + "\n"},
  };
  // Each setting gets a new graph, which is destroyed at the end of the loop body, so no history
  // carries over between cases.
  for (const auto& c : cases) {
    gSettings.mp3Decoding = c.setting;
    CDecodeGraph graph;
    graph.m_sourcePath = noise_;
    graph.m_destPath = Dest();
    graph.Init();
    // The history opens with the quoted source path. After that comes the chain's own lines, then
    // the shared generic-failure lines.
    EXPECT_EQ(graph.m_history.text, "Starting \"" + noise_ + "\"\n" + c.history + GenericFailureLines()) << c.setting;
    EXPECT_EQ(graph.m_error.text, ExpectedError()) << c.setting;
    // The generic chain has let the graph go.
    EXPECT_EQ(graph.m_graph, nullptr);
    // A failed Init leaves neither the graph nor the capture builder held.
    EXPECT_EQ(graph.m_captureBuilder, nullptr);
    graph.Destroy();
  }
}

// In these cases the file type in the report is the extension in lower case: "noise.MP3" names mp3
// and "noise.Wma" names wma. Only for ogg does the mask list change the sentence: listing ogg
// gives the "has decoding" text, and leaving it out gives the "no installed decoder" text.
TEST_F(Mp3ChainTexts, TheFinalReportNamesTheFileByItsExtension) {
  struct C {
    const char* name;
    const char* masks;
    std::string line;
  } cases[] = {
      {"noise.mp3", "wav;mp3", "\"noise.mp3\" does not seem to be a standard mp3 file. "},
      {"noise.MP3", "wav", "\"noise.MP3\" does not seem to be a standard mp3 file. "},
      {"noise.wav", "wav", "\"noise.wav\" does not seem to be a standard wav file. "},
      {"noise.Wma", "wav", "\"noise.Wma\" does not seem to be a standard wma file. "},
      {"noise.ogg", "wav;ogg",
       "Your computer has decoding for the ogg file type, but Velmarod cannot recognize the internal format for input "
       "file \"noise.ogg\". This file can be non-standard or have a new standard. Please see the Troubleshooting "
       "section in Velmarod help file for a possible solution."},
      {"noise.ogg", "wav",
       "No installed compatible decoder of the system found for the input file \"noise.ogg\". Please see the "
       "Troubleshooting section in Velmarod help file for a possible solution."},
  };
  gSettings.mp3Decoding = "windows";
  std::string bytes;
  {
    // The noise bytes are read once and written under each case's name, so the file name is all
    // that changes between cases.
    std::ifstream in(noise_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& c : cases) {
    // Clearing first leaves only this case's line in the report.
    ClearFinalReport();
    gSettings.inputMasks = c.masks;
    const std::string src = (dir_ / c.name).string();
    std::ofstream(src, std::ios::binary) << bytes;
    CDecodeGraph graph;
    graph.m_sourcePath = src;
    graph.m_destPath = Dest();
    graph.Init();
    EXPECT_FALSE(graph.m_error.text.empty());
    EXPECT_EQ(GetFinalReport(), c.line + "\n") << c.name;
    graph.Destroy();
  }
}

TEST_F(Mp3ChainTexts, TheSessionLogHoldsTheErrorAndTheStampedHistoryWithoutEmptyLines) {
  gSettings.mp3Decoding = "windows";
  CDecodeGraph reference;
  reference.m_sourcePath = noise_;
  reference.m_destPath = Dest();
  reference.Init();
  // This adds the same titled dump that a failed conversion adds, so the reference history matches
  // what the conversion logs.
  reference.DumpToHistory("BEFORE SKIPPING THE LOOP");  // the conversion's dump of a failed build
  const std::string history = CDecodeGraph::GetHistory(reference.m_history);
  reference.Destroy();

  // Only the text that the conversion appends after this point is compared.
  const std::string before = GetSessionLog();
  EXPECT_FALSE(ConvertWithDirectShow(noise_, Dest()));
  // Every HH:MM:SS stamp after a newline becomes "T", so the comparison does not depend on the
  // clock. For example, "\n14:03:59 Will" turns into "\nT Will".
  const std::string added = std::regex_replace(GetSessionLog().substr(before.size()),
                                               std::regex("\n[0-2][0-9]:[0-5][0-9]:[0-5][0-9] "), "\nT ");
  std::string stamped;
  for (char ch : "\n" + history) {
    // A newline that directly follows a newline is dropped, so "a\n\nb" becomes "a\nb". This
    // mirrors how the log leaves out empty lines.
    if (ch == '\n' && !stamped.empty() && stamped.back() == '\n') continue;  // no empty lines
    stamped += ch;
  }
  // Each remaining line then gets the same stamp that the log gives it.
  stamped = std::regex_replace(stamped, std::regex("\n"), "\nT ");
  const std::string expected = "\nT Will build graph, option 1"
                               "\nT " + ExpectedError() +
                               "\nT =========== Begin Graph Build History =============" + stamped +
                               "\nT \nT ============ End Graph Build History ==============\n";
  EXPECT_EQ(added, expected);
  // No stamped empty line stands before a "Trying" line.
  EXPECT_EQ(added.find("\nT \nT Trying"), std::string::npos);
}

// The titles of the graph dumps in a history, in order.
std::vector<std::string> DumpTitles(const std::string& history) {
  std::vector<std::string> titles;
  // There are two alternatives. The first takes a title line indented nine spaces that sits above
  // a "Begin Graph Dump" line, captured in group 1. The second takes the line an empty graph
  // leaves, with its quoted title captured in group 2.
  static const std::regex title("\n {9}([^\n]*)\n {9}----------- Begin Graph Dump|No filter found in the graph entitled \"([^\"]*)\"");
  for (std::sregex_iterator it(history.begin(), history.end(), title), end; it != end; ++it)
    titles.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return titles;
}

TEST_F(Mp3ChainTexts, DumpsOfAFailedAndOfASuccessfulBuildComeUnderTheirTitles) {
  gSettings.createLogFiles = 1;  // text dumps: no pictures
  gSettings.mp3Decoding = "windows";
  {
    CDecodeGraph graph;
    graph.m_sourcePath = noise_;
    graph.m_destPath = Dest();
    graph.Init();
    // The generic chain has released the graph: its last dump has nothing to show.
    EXPECT_EQ(DumpTitles(graph.m_history.text),
              (std::vector<std::string>{"B4 EMPTY (WILL TRY ALTERNATIVE SOURCES)", "B4 EMPTY (NO MP3 DECODER FOUND)"}))
        << graph.m_history.text;
    graph.Destroy();
  }
  const std::string mp3 = (dir_ / "tone.mp3").string();
  // A one-second, 44100 Hz stereo tone encoded at a constant 128 kbit/s, which the decoder chain
  // is expected to accept.
  ASSERT_TRUE(velmarod::test::EncodeTone(mp3, "lamemp3enc target=bitrate bitrate=128 cbr=true", 44100, 2, 1.0));
  CDecodeGraph graph;
  graph.m_sourcePath = mp3;
  graph.m_destPath = Dest();
  graph.Init();
  ASSERT_EQ(graph.m_error.text, "");
  // The test expects 1 from the null renderer insertion, and its dumps supply four of the titles
  // checked below.
  ASSERT_EQ(graph.InsertNullRenderer(), 1);
  // Destroy comes before the titles are read because it adds the last dump, "B4 EMPTY IN
  // DESTROY()".
  graph.Destroy();
  EXPECT_EQ(DumpTitles(graph.m_history.text),
            (std::vector<std::string>{"AFTER ADDING DECODERS", "AFTER ADDING FILE WRITER", "AFTER CONNECTING WAVDEST",
                                      "BEFORE ATTEMPTING TO INSERT THE NULL RENDERER", "AFTER ADDING INFINITE PIN TEE",
                                      "AFTER CONNECTING INFINITE PIN TEE", "AFTER CONNECTING NULL RENDERER",
                                      "B4 EMPTY IN DESTROY()"}))
      << graph.m_history.text;
  // The winning branch: stream splitter, decoder, WAV writer, each on pin 0.
  const std::string h = graph.m_history.text;
  // Each find takes a filter's whole three-line success block. A filter that was only tried and
  // then refused would not match.
  const size_t splitter = h.find("Trying new filter MPEG-I Stream Splitter for pin 0 of previous filter\n"
                                 "Filter has 1 output pin\nMPEG-I Stream Splitter connected.\n");
  const size_t acm = h.find("Trying new filter ACM Wrapper for pin 0 of previous filter\n"
                            "Filter has 1 output pin\nACM Wrapper connected.\n");
  const size_t wavDest = h.find("Trying new filter Velmarod WavDest for pin 0 of previous filter\n"
                                "Filter has 1 output pin\nVelmarod WavDest connected.\n");
  const size_t writer = h.find("Everything ok up to now. Will add File Writer.\n");
  ASSERT_NE(splitter, std::string::npos) << h;
  ASSERT_NE(acm, std::string::npos) << h;
  ASSERT_NE(wavDest, std::string::npos) << h;
  EXPECT_LT(splitter, acm);
  EXPECT_LT(acm, wavDest);
  EXPECT_LT(wavDest, writer);
  // The successful build leaves no "Cannot " line at all, so no branch was refused along the way.
  EXPECT_EQ(h.find("Cannot "), std::string::npos) << h;
}

}  // namespace

namespace {

// A file that renders to pictures only: the highest-priority chain finds no
// audio renderer, and the search itself went well, so the platform text is
// the one for "no error code".
TEST_F(Mp3ChainTexts, ARenderingWithoutSoundFindsNoAudioRenderer) {
  // The picture-only file needs an AVI muxer to write it and a demuxer to read it, so the test
  // skips when either is missing.
  if (!velmarod::test::HaveElement("avimux") || !velmarod::test::HaveElement("avidemux"))
    GTEST_SKIP() << "no AVI muxer or demuxer";
  const std::string video = (dir_ / "pictures.mp3").string();
  {
    // Five 64x48 I420 frames go into an AVI container under an .mp3 name, so the source has a
    // video stream and no audio.
    const std::string desc = "videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=64,height=48,framerate=5/1 "
                             "! avimux ! filesink location=\"" + video + "\"";
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(desc.c_str(), &error);
    ASSERT_EQ(error, nullptr);
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    // Waits up to 30 seconds for the pipeline to end or fail. Only end of stream counts as having
    // written the file.
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
    gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
  }
  gSettings.mp3Decoding = "highestpriority";
  CDecodeGraph graph;
  graph.m_sourcePath = video;
  graph.m_destPath = Dest();
  graph.Init();
  const std::string expected = "Trying mp3 format (Velmarod 2 method)\n" + kDump +
                               "Cannot find audio renderer. The system informs: " + GetDirectShowErrorText(S_OK) + "\n";
  EXPECT_NE(graph.m_history.text.find(expected), std::string::npos) << graph.m_history.text;
  // That text, spelled out, is what S_OK maps to.
  EXPECT_EQ(GetDirectShowErrorText(S_OK), "The system did not inform an error code");
  graph.Destroy();
}

}  // namespace
