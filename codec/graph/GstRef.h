#pragma once
// Owners for GStreamer's counted objects and GLib's blocks: each holds one
// reference (or the block) and gives it back when it goes, so that no path
// through the graph code has to remember an unref. Where a reference is
// handed on to GStreamer (an event or buffer pushed on), release() says so.
// The deleters live in GstRef.cpp, so that this header, like FilterGraph.h,
// needs no GStreamer header of its own.
#include <memory>

typedef struct _GstCaps GstCaps;
typedef struct _GstMessage GstMessage;
typedef struct _GstEvent GstEvent;
typedef struct _GstBuffer GstBuffer;
typedef struct _GList GList;
typedef struct _GError GError;

namespace velmarod {

// One reference of a GstObject: an element, pad, bus, factory or plugin.
struct GstObjectUnref {
  void operator()(void* object) const;
};
// One reference of a mini object: caps, a message, an event or a buffer.
struct GstMiniObjectUnref {
  void operator()(void* object) const;
};
// A list of plugin features with a reference to each (element factory lists).
struct GstFeatureListFree {
  void operator()(GList* list) const;
};
struct GErrorFree {
  void operator()(GError* error) const;
};
// A block from GLib's allocator (a name or caps text).
struct GFreeDeleter {
  void operator()(void* block) const;
};

template <class T>
using GstObjectRef = std::unique_ptr<T, GstObjectUnref>;
using CapsRef = std::unique_ptr<GstCaps, GstMiniObjectUnref>;
using MessageRef = std::unique_ptr<GstMessage, GstMiniObjectUnref>;
using EventRef = std::unique_ptr<GstEvent, GstMiniObjectUnref>;
using BufferRef = std::unique_ptr<GstBuffer, GstMiniObjectUnref>;
using FeatureListRef = std::unique_ptr<GList, GstFeatureListFree>;
using GErrorRef = std::unique_ptr<GError, GErrorFree>;
using GCharRef = std::unique_ptr<char, GFreeDeleter>;

}  // namespace velmarod
