/*
 * Each deleter gives back one GStreamer or GLib resource through the matching library call, so the
 * owning pointers declared in GstRef.h never unref by hand.
 */
#include "codec/graph/GstRef.h"

#include <gst/gst.h>

namespace velmarod {

void GstObjectUnref::operator()(void* object) const { gst_object_unref(object); }

void GstMiniObjectUnref::operator()(void* object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }

void GstFeatureListFree::operator()(GList* list) const { gst_plugin_feature_list_free(list); }

void GErrorFree::operator()(GError* error) const { g_error_free(error); }

void GFreeDeleter::operator()(void* block) const { g_free(block); }

}  // namespace velmarod
