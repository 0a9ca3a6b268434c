// The renderer search of the graph helpers: what it finds, and the status it
// gives when it finds nothing.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "codec/graph/FilterGraph.h"
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphHelpers.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

class RendererSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    graph_ = std::make_shared<FilterGraph>();
    const auto dir = velmarod::test::MakeTempDir("sinksearch");
    file_ = (dir / "bytes.bin").string();
    std::ofstream(file_, std::ios::binary) << std::string(4096, '\x55');
  }
  // A file reader whose output pin offers the given caps.
  PinRef Reader(const char* caps) {
    FilterRef reader;
    EXPECT_EQ(CoCreateFilter(CLSID_AsyncReader, reader), S_OK);
    EXPECT_TRUE(Succeeded(graph_->AddFilter(reader, "File Source (Async)")));
    EXPECT_EQ(reader->Load(file_), S_OK);
    PinRef out = GetOutputPin(reader, 0);
    GstCaps* c = gst_caps_from_string(caps);
    out->SetCaps(c);
    gst_caps_unref(c);
    return out;
  }
  FilterRef Renderer(const CLSID& clsid, const std::string& name) {
    FilterRef r;
    EXPECT_EQ(CoCreateFilter(clsid, r), S_OK);
    EXPECT_TRUE(Succeeded(graph_->AddFilter(r, name)));
    return r;
  }

  GraphRef graph_;
  std::string file_;
};

TEST_F(RendererSearch, ANullTypeIsRefusedAndAnEmptyGraphPointerHasNoInterface) {
  FilterRef f;
  PinRef p;
  EXPECT_EQ(FindSinkPinWithMajorType(graph_, nullptr, f, p), E_POINTER);
  EXPECT_EQ(FindSinkPinWithMajorType(GraphRef(), &MEDIATYPE_Audio, f, p), E_NOINTERFACE);
}

TEST_F(RendererSearch, AGraphWithoutSinksGivesSuccessAndNothing) {
  Reader("audio/x-raw, format=(string)S16LE");
  FilterRef f = Renderer(CLSID_AudioRenderer, "stale");
  PinRef p = GetInputPin(f, 0);
  graph_->RemoveFilter(f);
  EXPECT_EQ(FindSinkPinWithMajorType(graph_, &MEDIATYPE_Audio, f, p), S_OK);
  EXPECT_FALSE(f);
  EXPECT_FALSE(p);
}

TEST_F(RendererSearch, TheConnectedAudioRendererIsFoundWithItsInputPin) {
  const PinRef out = Reader("audio/x-raw, format=(string)S16LE, rate=(int)44100, channels=(int)2");
  const FilterRef renderer = Renderer(CLSID_AudioRenderer, "Default DirectSound Device");
  ASSERT_EQ(graph_->ConnectDirect(out, GetInputPin(renderer, 0)), S_OK);
  FilterRef f;
  PinRef p;
  EXPECT_EQ(FindSinkPinWithMajorType(graph_, &MEDIATYPE_Audio, f, p), S_OK);
  EXPECT_EQ(f, renderer);
  EXPECT_EQ(p, GetInputPin(renderer, 0));
}

TEST_F(RendererSearch, ASinkConnectedWithAnotherTypeLeavesASuccessCode) {
  // Added first, so enumerated last.
  const FilterRef renderer = Renderer(CLSID_AudioRenderer, "Default DirectSound Device");
  const PinRef out = Reader("audio/x-raw, format=(string)S16LE, rate=(int)44100, channels=(int)2");
  ASSERT_EQ(graph_->ConnectDirect(out, GetInputPin(renderer, 0)), S_OK);
  FilterRef f;
  PinRef p;
  // Nothing found, but the search itself went well: the caller reads the
  // empty slots, not a failure.
  EXPECT_EQ(FindSinkPinWithMajorType(graph_, &MEDIATYPE_Video, f, p), S_OK);
  EXPECT_FALSE(f);
  EXPECT_FALSE(p);
}

TEST_F(RendererSearch, AnUnconnectedSinkLeavesTheFailureOfItsTypeQuery) {
  // Added first, so enumerated last: its type query is the search's last step.
  Renderer(CLSID_NullRenderer, "Null Renderer");
  Reader("audio/x-raw, format=(string)S16LE");
  FilterRef f;
  PinRef p;
  EXPECT_EQ(FindSinkPinWithMajorType(graph_, &MEDIATYPE_Audio, f, p), VFW_E_NOT_CONNECTED);
  EXPECT_FALSE(f);
  EXPECT_FALSE(p);
}

}  // namespace
