#include "codec/LoopingPlayer.h"

#include <gst/gst.h>

#include "codec/graph/GstRef.h"
#include "core/SessionLog.h"

namespace velmarod {
namespace {

// playbin's "flags": audio only, no video or subtitles to look for.
constexpr guint kPlayFlagAudio = 0x2;
constexpr GstClockTime kBusPollNs = 100 * GST_MSECOND;

// The text of an error or warning message: its message and, when the
// element gave one, the detail after it.
std::string MessageText(GstMessage* msg) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(msg, &err, &debug);
  } else {
    gst_message_parse_warning(msg, &err, &debug);
  }
  const GErrorRef errOwner(err);
  const GCharRef debugOwner(debug);
  return err != nullptr && err->message != nullptr ? err->message : "unknown error";
}

// The first error (else warning) waiting on the bus, "" when there is none.
std::string PendingProblem(GstElement* pipeline) {
  const GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline));
  std::string error, warning;
  while (const MessageRef msg{gst_bus_pop_filtered(
             bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))}) {
    std::string& slot = GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR ? error : warning;
    if (slot.empty()) slot = MessageText(msg.get());
  }
  return !error.empty() ? error : warning;
}

// True when an automatic output found no sound device and fell back to
// discarding the sound: the user would hear nothing.
bool OutputDiscardsSound(GstElement* sink) {
  if (!GST_IS_BIN(sink)) return false;
  bool discards = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(child);
    if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0) discards = true;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return discards;
}

// Stops the pipeline and gives back its reference; nothing when there is none.
void ReleasePipeline(GstObjectRef<GstElement>& pipeline) {
  if (!pipeline) return;
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  pipeline.reset();
}

}  // namespace

LoopingPlayer::LoopingPlayer(std::string output) : output_(std::move(output)) {}

LoopingPlayer::~LoopingPlayer() { Stop(); }

std::string LoopingPlayer::Path() const {
  std::lock_guard<std::mutex> hold(lock_);
  return path_;
}

std::string LoopingPlayer::LastError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastError_;
}

bool LoopingPlayer::Fail(const std::string& path, const std::string& reason, std::string& error) {
  error = reason;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lastError_ = reason;
  }
  LogLine("Cannot play %s in a loop: %s", path, reason);
  ReleasePipeline(pipeline_);
  playing_ = false;
  return false;
}

bool LoopingPlayer::Start(const std::string& path, std::string& error) {
  Stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
    lastError_.clear();
  }
  restarts_ = 0;
  GError* initError = nullptr;
  if (!gst_init_check(nullptr, nullptr, &initError)) {
    const GErrorRef initErrorOwner(initError);
    const std::string reason = initError != nullptr ? initError->message : "GStreamer cannot start";
    return Fail(path, reason, error);
  }
  const GCharRef uri(gst_filename_to_uri(path.c_str(), nullptr));
  if (!uri) return Fail(path, "not a file name", error);
  pipeline_.reset(gst_element_factory_make("playbin", nullptr));
  // This call holds the output by a reference of its own (sunk, no longer
  // floating): playbin takes another when it is handed the output, and this
  // one goes back on every path.
  const GstObjectRef<GstElement> sink(gst_element_factory_make(output_.c_str(), nullptr));
  if (sink) gst_object_ref_sink(sink.get());
  if (!pipeline_ || !sink) {
    return Fail(path, "the GStreamer element " + std::string(pipeline_ == nullptr ? "playbin" : output_) +
                          " is not installed",
                error);
  }
  // A sink that does not keep time (fakesink) would run through the file as
  // fast as it can; every real output keeps time anyway.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "sync") != nullptr) {
    g_object_set(sink.get(), "sync", TRUE, nullptr);
  }
  g_object_set(pipeline_.get(), "uri", uri.get(), "audio-sink", sink.get(), "flags", kPlayFlagAudio, nullptr);

  // Paused first: the output opens and takes the first samples, so a missing
  // device or an unreadable file shows before anything is said to play.
  GstStateChangeReturn r = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
  if (r != GST_STATE_CHANGE_FAILURE) {
    r = gst_element_get_state(pipeline_.get(), nullptr, nullptr, kStartTimeoutMs * GST_MSECOND);
  }
  if (r == GST_STATE_CHANGE_FAILURE) {
    const std::string problem = PendingProblem(pipeline_.get());
    return Fail(path, problem.empty() ? "the file cannot be played" : problem, error);
  }
  if (r == GST_STATE_CHANGE_ASYNC) return Fail(path, "the sound output did not answer", error);
  if (OutputDiscardsSound(sink.get())) {
    const std::string problem = PendingProblem(pipeline_.get());
    return Fail(path, "no sound output" + (problem.empty() ? std::string() : " (" + problem + ")"), error);
  }
  PendingProblem(pipeline_.get());  // warnings of the opening are not news any more
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const std::string problem = PendingProblem(pipeline_.get());
    return Fail(path, problem.empty() ? "the sound output refused to play" : problem, error);
  }
  stopRequested_ = false;
  playing_ = true;
  watcher_ = std::thread(&LoopingPlayer::WatchBus, this);
  error.clear();
  return true;
}

void LoopingPlayer::WatchBus() {
  const GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline_.get()));
  while (!stopRequested_.load()) {
    const MessageRef msg(gst_bus_timed_pop_filtered(bus.get(), kBusPollNs,
                                                    static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!msg) continue;
    if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) {
      // Back to the start; a flushing seek restarts the stream in the
      // playing state.
      if (gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                                  static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0)) {
        ++restarts_;
      } else {
        std::lock_guard<std::mutex> hold(lock_);
        lastError_ = "cannot go back to the start";
        playing_ = false;
      }
    } else {
      const std::string reason = MessageText(msg.get());
      std::string path;
      {
        std::lock_guard<std::mutex> hold(lock_);
        lastError_ = reason;
        path = path_;
      }
      LogLine("Playing %s in a loop stopped: %s", path, reason);
      playing_ = false;
    }
    if (!playing_.load()) break;
  }
}

void LoopingPlayer::Stop() {
  stopRequested_ = true;
  if (watcher_.joinable()) watcher_.join();
  ReleasePipeline(pipeline_);
  playing_ = false;
}

}  // namespace velmarod
