#include "codec/PlayToEnd.h"

#include <gst/gst.h>

#include "codec/GstreamerStart.h"
#include "codec/graph/GstRef.h"

namespace velmarod {

bool PlaySoundFileToEnd(const std::string& path, const std::string& output) {
  if (!StartGstreamerHere()) return false;
  GError* uriError = nullptr;
  const GCharRef uri(gst_filename_to_uri(path.c_str(), &uriError));
  const GErrorRef uriErrorOwner(uriError);
  if (!uri) return false;
  const GstObjectRef<GstElement> player(gst_element_factory_make("playbin", nullptr));
  if (!player) return false;
  if (!output.empty()) {
    GstElement* sink = gst_element_factory_make(output.c_str(), nullptr);
    if (sink == nullptr) return false;
    // A sink that does not keep time (fakesink) would run through the file
    // as fast as it can; every real output keeps time anyway.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync") != nullptr) {
      g_object_set(sink, "sync", TRUE, nullptr);
    }
    g_object_set(player.get(), "audio-sink", sink, nullptr);  // the player takes the sink
  }
  g_object_set(player.get(), "uri", uri.get(), nullptr);
  bool ended = false;
  if (gst_element_set_state(player.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    const GstObjectRef<GstBus> bus(gst_element_get_bus(player.get()));
    const MessageRef msg(gst_bus_timed_pop_filtered(
        bus.get(), GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ended = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
  }
  gst_element_set_state(player.get(), GST_STATE_NULL);
  return ended;
}

}  // namespace velmarod
