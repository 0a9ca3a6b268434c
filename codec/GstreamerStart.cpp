#include "codec/GstreamerStart.h"

#include <gst/gst.h>

#include <mutex>

#include "codec/DecoderProcess.h"
#include "codec/graph/GstRef.h"
#include "core/SessionLog.h"

namespace velmarod {

namespace {
// The thread that is starting GStreamer: the windows it keeps alive while
// the decoders are prepared may ask for GStreamer again, and are told no.
thread_local bool tStarting = false;
}  // namespace

bool StartGstreamerHere() {
  if (gst_is_initialized()) return true;
  if (tStarting) return false;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (gst_is_initialized()) return true;
  tStarting = true;
  const DecodersPrepared prepared = PrepareDecoders();
  tStarting = false;
  if (prepared == DecodersPrepared::kStopped) return false;
  GError* error = nullptr;
  gboolean started;
  if (prepared == DecodersPrepared::kNoDecoder) {
    started = gst_init_check(nullptr, nullptr, &error);
  } else {
    // The list as the decoder left it (or as it was, when none could be made
    // ready: then the decoders' failure is the sources' reason).
    char program[] = "velmarod";
    char noUpdate[] = "--gst-disable-registry-update";
    char* arguments[] = {program, noUpdate, nullptr};
    int count = 2;
    char** vector = arguments;
    started = gst_init_check(&count, &vector, &error);
  }
  const GErrorRef discarded(error);
  if (started == FALSE) LogLine("GStreamer could not be started");
  return started != FALSE;
}

}  // namespace velmarod
