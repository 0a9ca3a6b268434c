#include "codec/LoopingPlayer.h"

#include <chrono>
#include <condition_variable>

#include <gst/gst.h>

#include "codec/GstreamerStart.h"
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

// One opening of a file up to its first samples, shared by Start and the
// thread that does the work. Whoever finishes last owns what is left: Start
// takes the pipeline when the thread is done in time; otherwise the thread
// stops and drops it itself once GStreamer lets it go.
struct LoopingPlayer::Opening {
  std::mutex lock;
  std::condition_variable doneSignal;
  bool done = false;
  bool abandoned = false;
  // What the thread found (valid once done).
  GstObjectRef<GstElement> pipeline;
  GstObjectRef<GstElement> sink;
  GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
  std::string failure;  // set when no pipeline could be built

  // Runs on the opening thread: builds the pipeline and waits for its
  // first samples, at most until deadline.
  void Run(const std::string& path, const std::string& output, std::chrono::steady_clock::time_point deadline);
};

void LoopingPlayer::Opening::Run(const std::string& path, const std::string& output,
                                 std::chrono::steady_clock::time_point deadline) {
  GstObjectRef<GstElement> built;
  GstObjectRef<GstElement> builtSink;
  GstStateChangeReturn r = GST_STATE_CHANGE_FAILURE;
  std::string reason;
  if (!StartGstreamerHere()) reason = "GStreamer cannot start";
  const GCharRef uri(reason.empty() ? gst_filename_to_uri(path.c_str(), nullptr) : nullptr);
  if (reason.empty() && !uri) reason = "not a file name";
  if (reason.empty()) {
    built.reset(gst_element_factory_make("playbin", nullptr));
    // This call holds the output by a reference of its own (sunk, no longer
    // floating): playbin takes another when it is handed the output, and this
    // one goes back on every path.
    builtSink.reset(gst_element_factory_make(output.c_str(), nullptr));
    if (builtSink) gst_object_ref_sink(builtSink.get());
    if (!built || !builtSink) {
      reason = "the GStreamer element " + std::string(built == nullptr ? "playbin" : output) + " is not installed";
    }
  }
  if (reason.empty()) {
    // A sink that does not keep time (fakesink) would run through the file
    // as fast as it can; every real output keeps time anyway.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(builtSink.get()), "sync") != nullptr) {
      g_object_set(builtSink.get(), "sync", TRUE, nullptr);
    }
    g_object_set(built.get(), "uri", uri.get(), "audio-sink", builtSink.get(), "flags", kPlayFlagAudio, nullptr);
    // Paused first: the output opens and takes the first samples, so a
    // missing device or an unreadable file shows before anything is said to
    // play. Either call may block for longer than the time left (an output
    // that hangs, a file that never gives data); Start does not wait for it.
    r = gst_element_set_state(built.get(), GST_STATE_PAUSED);
    if (r != GST_STATE_CHANGE_FAILURE) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
      r = gst_element_get_state(built.get(), nullptr, nullptr,
                                left.count() > 0 ? static_cast<GstClockTime>(left.count()) : 0);
    }
  }
  std::unique_lock<std::mutex> hold(lock);
  if (abandoned) {
    hold.unlock();
    ReleasePipeline(built);
    return;
  }
  pipeline = std::move(built);
  sink = std::move(builtSink);
  result = r;
  failure = reason;
  done = true;
  doneSignal.notify_all();
}

LoopingPlayer::LoopingPlayer(std::string output, int startTimeoutMs)
    : output_(std::move(output)), startTimeoutMs_(startTimeoutMs) {}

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
  // A pipeline that failed may be stuck in its output: stopping it could
  // block, and the answer is due now.
  if (pipeline_) {
    std::thread([failed = std::move(pipeline_)]() mutable { ReleasePipeline(failed); }).detach();
  }
  playing_ = false;
  return false;
}

bool LoopingPlayer::Start(const std::string& path, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs_);
  Stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
    lastError_.clear();
  }
  restarts_ = 0;
  auto opening = std::make_shared<Opening>();
  std::thread([opening, path, output = output_, deadline] { opening->Run(path, output, deadline); }).detach();
  GstObjectRef<GstElement> sink;
  GstStateChangeReturn r = GST_STATE_CHANGE_FAILURE;
  std::string failure;
  {
    std::unique_lock<std::mutex> hold(opening->lock);
    if (!opening->doneSignal.wait_until(hold, deadline, [&] { return opening->done; })) {
      // Given up: the opening thread drops the pipeline when it gets it back.
      opening->abandoned = true;
      hold.unlock();
      return Fail(path, "the sound output did not answer", error);
    }
    pipeline_ = std::move(opening->pipeline);
    sink = std::move(opening->sink);
    r = opening->result;
    failure = opening->failure;
  }
  if (!failure.empty()) return Fail(path, failure, error);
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
