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

// A buffer is handed from one streaming thread to the next through
// GStreamer's queues, under the same unseen locks, and GLib's slices give a
// freed buffer's memory to the next buffer made. A probe that has read a
// buffer marks the end of its look (PassBufferOn), the writer marks its start
// of use before it changes a buffer (TakeBufferOver), both on the buffer's
// address.
inline void PassBufferOn([[maybe_unused]] const void* buffer) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(buffer));
#endif
}

inline void TakeBufferOver([[maybe_unused]] const void* buffer) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(buffer));
#endif
}

}  // namespace velmarod
