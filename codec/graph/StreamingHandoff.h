#pragma once
// What GStreamer passes between threads under GLib's own futex locks, which
// the thread checker cannot see: it would take the first touch on the
// receiving thread for a race.
// - A pipeline's elements and pad probes go from the thread that built the
//   pipeline to its pooled streaming threads through GLib's thread pool.
// - A buffer goes from one streaming thread to the next through GStreamer's
//   queues, and GLib's slices give a freed buffer's memory to the next
//   buffer made.
// The giving side marks the end of its set-up or look (HandOverAcrossThreads),
// the taking side its start of use (TakeOverAcrossThreads), both on the
// object's address, so that the checker sees the order GStreamer gives and
// still tells every other race on the object. Without the thread checker
// both are nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace velmarod {

inline void HandOverAcrossThreads([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void TakeOverAcrossThreads([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace velmarod
