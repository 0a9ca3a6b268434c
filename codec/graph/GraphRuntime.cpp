// Starting GStreamer, the graph's time-outs and the waits that a Stop ends.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "codec/GstreamerStart.h"
#include "codec/graph/GraphInternals.h"
#include "codec/graph/WavDestElement.h"
#include "core/AudioError.h"
#include "core/Progress.h"

namespace velmarod {

namespace {

std::atomic<int> gLoadTimeoutMs{15000};
std::atomic<int> gStallTimeoutMs{60000};

// The waits for a pipeline run in short steps, so that the user's Stop ends
// them at once instead of after the whole time-out.
constexpr int kWaitStepMs = 100;

int RemainingMs(uint32_t start, int timeoutMs) {
  if (timeoutMs <= 0) return 0;
  const uint32_t waited = GetTickCountMs() - start;
  return waited >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(waited);
}

}  // namespace

void SetGraphTimeouts(int loadMs, int stallMs) {
  gLoadTimeoutMs = loadMs;
  gStallTimeoutMs = stallMs;
}
int GetGraphLoadTimeoutMs() { return gLoadTimeoutMs; }
int GetGraphStallTimeoutMs() { return gStallTimeoutMs; }

bool EnsureGraphRuntime() {
  static std::atomic<bool> ready{false};
  if (ready.load()) return true;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (ready.load()) return true;
  // Not started when the user stopped while the decoders were prepared:
  // tried again at the next need.
  if (!StartGstreamerHere() || !RegisterWavDestElement()) return false;
  SetGraphErrorDescriber(graphimpl::DescribeHresult);
  ready = true;
  return true;
}

namespace graphimpl {

// gst_element_get_state for up to timeoutMs, ended early by a Stop.
GstStateChangeReturn WaitForState(GstElement* element, int timeoutMs, GstState* current, GstState* pending) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    const int step = std::min(kWaitStepMs, RemainingMs(start, timeoutMs));
    const GstStateChangeReturn r =
        gst_element_get_state(element, current, pending, static_cast<GstClockTime>(step) * GST_MSECOND);
    if (r != GST_STATE_CHANGE_ASYNC || GetUserAbort() != 0 || RemainingMs(start, timeoutMs) == 0) return r;
  }
}

// gst_bus_timed_pop_filtered for up to timeoutMs, ended early by a Stop.
MessageRef WaitForMessage(GstBus* bus, int timeoutMs, GstMessageType types) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    const int step = std::min(kWaitStepMs, RemainingMs(start, timeoutMs));
    MessageRef m(gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(step) * GST_MSECOND, types));
    if (m != nullptr || GetUserAbort() != 0 || RemainingMs(start, timeoutMs) == 0) return m;
  }
}

}  // namespace graphimpl

}  // namespace velmarod
