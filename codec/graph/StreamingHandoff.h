#pragma once
// GStreamer hands a pipeline's elements and pad probes to its streaming
// threads through GLib's thread pool, whose queue waits on GLib's own futex
// locks, which the thread checker cannot see: it would take the first touch
// on a pooled streaming thread of anything set up by the thread that built
// the pipeline for a race. The building thread marks the end of a set-up
// (HandOffToStreaming), the streaming thread marks its start of use
// (TakeOverFromBuilder), both on the object's address, so that the checker
// sees the order the pool gives and still tells every other race on the
// object. Without the thread checker both are nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace velmarod {

inline void HandOffToStreaming([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void TakeOverFromBuilder([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace velmarod
