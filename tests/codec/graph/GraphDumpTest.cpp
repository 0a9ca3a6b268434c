// Graph pictures in the four formats and the text dump, without a screen;
// the decoder self-test over every built-in sample.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codec/DecoderSelfTest.h"
#include "codec/graph/DecodeGraph.h"
#include "codec/graph/GraphDump.h"
#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "codec/graph/GraphFixtures.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// Builds a decoding graph for a synthesised Ogg file with BuiltGraph and passes its m_graph to
// DumpGraph, checking the picture files it writes by their first bytes, the HTML line that links
// them, and the framed text listing. Other tests go straight to SaveGraphImage, DrawLineOnImage
// and the self-test entry TestFileTypeDecoding, which takes a type name and fills an ok flag and a
// report text. Bytes reads at most n leading bytes of a file, returning fewer when the file is
// shorter, for the signature and header checks.
std::string Bytes(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  // Trimmed to what was read, so a missing file gives an empty string.
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

// A built decoding graph for an Ogg file.
struct BuiltGraph {
  CDecodeGraph graph;
  // The constructor encodes half a second of stereo tone, sets the source and destination paths,
  // runs Init and adds a null renderer; the destructor destroys the graph, so each test owns a
  // graph over its own folder.
  explicit BuiltGraph(const std::filesystem::path& dir) {
    gSettings.createLogFiles = 0;
    const std::string src = (dir / "g.ogg").string();
    EXPECT_TRUE(velmarod::test::EncodeTone(src, "vorbisenc ! oggmux", 44100, 2, 0.5));
    graph.m_sourcePath = src;
    graph.m_destPath = (dir / "g_TMP.WAV").string();
    // Init needs both paths set first; its error text stays empty on success.
    graph.Init();
    EXPECT_EQ(graph.m_error.text, "");
    // 1 reports that the null renderer was inserted.
    EXPECT_EQ(graph.InsertNullRenderer(), 1);
  }
  ~BuiltGraph() { graph.Destroy(); }
};

TEST(GraphDump, PicturesInEveryFormatWithoutAScreen) {
  // With no display, the pictures must still be drawn, so drawing needs no screen.
  unsetenv("DISPLAY");
  const auto dir = velmarod::test::MakeTempDir("pictures");
  BuiltGraph built(dir);
  // Mixed-case extensions check that the format is chosen regardless of case; each entry holds
  // that format's file signature.
  struct F {
    const char* ext;
    std::string magic;
  } formats[] = {{"bmp", "BM"}, {"JPG", "\xFF\xD8\xFF"}, {"Png", "\x89PNG"}, {"gif", "GIF89a"}};
  for (const auto& f : formats) {
    std::string text;
    const std::string name = (dir / (std::string("pic.") + f.ext)).string();
    // The first flag turns the dump on (0 gives only the disabled notice, as tested below); with
    // the second flag on and a picture path, a picture is written and linked by an img line in
    // text.
    const HRESULT hr = DumpGraph(built.graph.m_graph, "TITLE", 1, 1, dir.string() + "/",
                                 (dir / "pic").string() + "." + f.ext, text);
    EXPECT_EQ(hr, S_OK) << f.ext << text;
    EXPECT_EQ(Bytes(name, f.magic.size()), f.magic) << f.ext;
    EXPECT_NE(text.find("<img src=\""), std::string::npos) << text;
  }
  // The BMP's header matches its pixels: 24 bits, rows padded to 4 bytes.
  const std::string bmp = Bytes((dir / "pic.bmp").string(), 54);
  // Width and height are the signed 32-bit fields at offsets 18 and 22 of the 54-byte BMP headers.
  const int32_t w = static_cast<int32_t>(velmarod::test::Le32(reinterpret_cast<const unsigned char*>(&bmp[18])));
  const int32_t h = static_cast<int32_t>(velmarod::test::Le32(reinterpret_cast<const unsigned char*>(&bmp[22])));
  EXPECT_GT(w, 200);
  EXPECT_GT(h, 50);
  // Size is 54 header bytes plus h rows of w*3 bytes rounded up to 4, e.g. width 201 gives 603
  // bytes padded to 604 per row.
  EXPECT_EQ(std::filesystem::file_size(dir / "pic.bmp"), 54u + static_cast<uint64_t>((w * 3 + 3) / 4 * 4) * h);
}

TEST(GraphDump, SaveRefusesUnknownExtensions) {
  Canvas c;
  ASSERT_TRUE(CreateWhiteCanvas(c, 4, 4, 24));
  const auto dir = velmarod::test::MakeTempDir("save");
  // An extension not in the list (jpeg), a bare dot and no dot all give E_INVALIDARG.
  for (const char* name : {"x.jpeg", "x.", "nodot"})
    EXPECT_EQ(SaveGraphImage(c, (dir / name).string()), E_INVALIDARG) << name;
  // A name that is only an extension is refused as well, and no file of that name appears in the
  // working folder.
  EXPECT_EQ(SaveGraphImage(c, ".gif"), E_INVALIDARG);
  EXPECT_FALSE(std::filesystem::exists(".gif"));
  // Upper-case GIF is accepted.
  EXPECT_EQ(SaveGraphImage(c, (dir / "x.GIF").string()), S_OK);
}

TEST(GraphDump, TextDumpListsFiltersAndConnections) {
  const auto dir = velmarod::test::MakeTempDir("text");
  BuiltGraph built(dir);
  std::string text;
  DumpGraph(built.graph.m_graph, "AFTER SOMETHING", 1, 0, "", "", text);
  // rfind at position 0 checks that the text starts with this header: a space line, then the title
  // and the begin marker, each indented nine spaces.
  EXPECT_EQ(text.rfind(" \n         AFTER SOMETHING\n         ----------- Begin Graph Dump ---------------", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"Velmarod Wave Dest\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"File Writer\""), std::string::npos);
  EXPECT_NE(text.find("\"Infinite Pin Tee\""), std::string::npos);
  EXPECT_NE(text.find("\"Null Renderer\""), std::string::npos);
  EXPECT_NE(text.find("is connected to input pin"), std::string::npos);
  const std::string end = "----------- End Graph Dump ---------------\n         ";
  // The text ends with the end marker, a newline and nine spaces.
  EXPECT_EQ(text.substr(text.size() - end.size()), end);

  std::string disabled;
  // First flag 0: S_OK with only the notice and no listing.
  EXPECT_EQ(DumpGraph(built.graph.m_graph, "T", 0, 1, "", "", disabled), S_OK);
  EXPECT_EQ(disabled, "DumpGraph() - log file generation disabled\n");
}

TEST(GraphDump, PicturePathIsEscapedInTheHtmlLine) {
  const auto dir = velmarod::test::MakeTempDir("esc");
  BuiltGraph built(dir);
  std::string text;
  // A quote and a less-than sign in the picture's file name.
  const std::string name = (dir / "a\"b<c.gif").string();
  ASSERT_EQ(DumpGraph(built.graph.m_graph, "T", 1, 1, dir.string() + "/", name, text), S_OK) << text;
  // Both appear as HTML entities in the img line, and neither appears raw.
  EXPECT_NE(text.find("a&quot;b&lt;c.gif"), std::string::npos) << text;
  EXPECT_EQ(text.find("a\"b<c"), std::string::npos);
}

TEST(GraphDump, LineAndRectangleTouchTheGivenPixels) {
  Canvas c;
  ASSERT_TRUE(CreateWhiteCanvas(c, 30, 30, 24));
  // A black line from (0,0) to (4,2) sets exactly five pixels, one per x step.
  DrawLineOnImage(c, 0, 0, 4, 2, 0);
  const int expected[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
  int black = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) black += c.GetPixel(x, y) == 0;
  EXPECT_EQ(black, 5);
  for (const auto& p : expected) EXPECT_EQ(c.GetPixel(p[0], p[1]), 0u);
  Canvas r;
  ASSERT_TRUE(CreateWhiteCanvas(r, 30, 30, 24));
  // Drawn from the other end, the line still blackens the same five pixels.
  DrawLineOnImage(r, 4, 2, 0, 0, 0);
  for (const auto& p : expected) EXPECT_EQ(r.GetPixel(p[0], p[1]), 0u);
}

TEST(SelfTest, EveryBuiltInTypeBuildsItsGraph) {
  gSettings.mp3Decoding = "internal";
  // Each of these types has a built-in sample, and the report is exactly the header line followed
  // by Success.
  for (const char* type : {"aac", "flac", "m4a", "mp3", "ogg", "wma"}) {
    int ok = -1;
    std::string report;
    EXPECT_EQ(TestFileTypeDecoding(type, ok, report), 1) << type;
    EXPECT_EQ(ok, 1) << type << "\n" << report;
    EXPECT_EQ(report, std::string("Will test file type = ") + type + "\nSuccess.\n");
  }
  int ok = -1;
  std::string report;
  // No built-in wav sample: 0 returned, ok set to 0, and the report names the missing resource.
  EXPECT_EQ(TestFileTypeDecoding("wav", ok, report), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(report, "Will test file type = wav\nCannot find resource IDR_TWAV.\nTest cannot continue.\n");
}

TEST(SelfTest, SampleOfTheWrongSizeIsWrittenAgain) {
  const std::string file = GetTmpFolder() + "/t.flac";
  CreateFolderTree(file);
  // Puts a short file where the flac sample goes.
  std::ofstream(file, std::ios::binary) << "fLaC";  // truncated by an earlier failure
  int ok = 0;
  std::string report;
  // The self-test writes the sample again rather than using the file of the wrong size.
  EXPECT_EQ(TestFileTypeDecoding("flac", ok, report), 1);
  EXPECT_EQ(ok, 1) << report;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The file on disk must now match the size of the built-in bytes.
  ASSERT_TRUE(FindSelfTestSample("IDR_TFLAC", data, size));
  EXPECT_EQ(std::filesystem::file_size(file), size);
}

}  // namespace

namespace {
// The graph of the self-test is built and torn down, never run: it writes
// no destination.
TEST(SelfTest, BuildsWithoutWritingTheDestination) {
  gSettings.mp3Decoding = "internal";
  for (const char* type : {"aac", "flac", "m4a", "mp3", "ogg", "wma"}) {
    int ok = 0;
    std::string report;
    ASSERT_EQ(TestFileTypeDecoding(type, ok, report), 1) << type;
    // No .tmp file appears beside the sample, so no destination was written.
    EXPECT_FALSE(std::filesystem::exists(GetTmpFolder() + "/t." + type + ".tmp")) << type;
  }
}
}  // namespace

namespace {

// A picture file whose last bytes cannot be written out (a device that is
// always full, reached through a link in our own folder) is a failed save:
// the dump falls back to text with its notice instead of linking a picture
// that is not there.
TEST(GraphDump, APictureThatCannotBeWrittenOutFallsBackToText) {
  // Skipped where the always-full device does not exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no always-full device";
  const auto dir = velmarod::test::MakeTempDir("fullpictures");
  BuiltGraph built(dir);
  Canvas canvas;
  ASSERT_TRUE(CreateWhiteCanvas(canvas, 20, 10, 24));
  for (const char* ext : {"bmp", "jpg", "png", "gif"}) {
    const auto link = dir / (std::string("full.") + ext);
    // Opening through the link succeeds but writes fail with no space, so each format's save must
    // report failure.
    std::filesystem::create_symlink("/dev/full", link);
    EXPECT_TRUE(Failed(SaveGraphImage(canvas, link.string()))) << ext;
    std::filesystem::remove(link);
  }
  const auto link = dir / "dump.gif";
  std::filesystem::create_symlink("/dev/full", link);
  std::string text;
  const HRESULT hr = DumpGraph(built.graph.m_graph, "TITLE", 1, 1, dir.string() + "/", link.string(), text);
  // Failure is returned even though a text dump follows.
  EXPECT_TRUE(Failed(hr));
  EXPECT_EQ(text.find("<img"), std::string::npos) << text;
  // The text starts with the cannot-save notice and the system's message, then the normal listing
  // follows.
  EXPECT_EQ(text.rfind("\n         Cannot save " + link.string() + ", will try text. The system informs: ", 0), 0u) << text;
  EXPECT_NE(text.find("----------- Begin Graph Dump ---------------"), std::string::npos);
  std::filesystem::remove(link);
}

}  // namespace
