// The start and end of a decoded stream, cut in whole samples by the
// program's WAV writer instead of by the decoder.
//
// A demuxer tells the decoder where the recording starts and ends (an MP4
// edit list past the encoder's priming, an Ogg stream's last granule) as a
// segment in whole nanoseconds, rounded down; the decoder turns the
// difference back into samples and rounds down again, so it keeps one sample
// of the priming or of the padding in one file out of two. The decoder is
// given an open segment instead, and the segment's bounds travel behind it as
// an event of our own to the writer, which rounds them to the nearest sample.
#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include "codec/graph/GraphInternals.h"
#include "codec/graph/StreamingHandoff.h"
#include "codec/graph/WavDestElement.h"

namespace velmarod::graphimpl {

namespace {

constexpr const char* kHandled = "velmarod-edges-to-writer";

// What a decoder's input has said and not yet passed on.
struct PendingEdges {
  bool pending = false;
  GstClockTime start = 0;
  GstClockTime stop = GST_CLOCK_TIME_NONE;
};

GstPadProbeReturn OnDecoderInput(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* edges = static_cast<PendingEdges*>(data);
  TakeOverAcrossThreads(edges);
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    if (edges->pending) {
      edges->pending = false;
      // Sent in order: after the segment, before the samples it bounds.
      gst_pad_send_event(pad, MakeDecodedEdgesEvent(edges->start, edges->stop));
    }
    return GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr) return GST_PAD_PROBE_OK;
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    edges->pending = false;
    return GST_PAD_PROBE_OK;
  }
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  const GstSegment* segment = nullptr;
  gst_event_parse_segment(event, &segment);
  // Only a stream played forwards in time is cut by its samples' times.
  if (segment == nullptr || segment->format != GST_FORMAT_TIME || segment->rate <= 0 ||
      segment->applied_rate != 1.0)
    return GST_PAD_PROBE_OK;
  edges->pending = true;
  edges->start = segment->start;
  edges->stop = segment->stop;
  GstSegment open;
  gst_segment_copy_into(segment, &open);
  open.start = 0;
  open.stop = GST_CLOCK_TIME_NONE;
  GstEvent* replaced = gst_event_new_segment(&open);
  gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = replaced;
  return GST_PAD_PROBE_OK;
}

}  // namespace

void HandEdgeCutsToTheWriter(GstElement* element) {
  if (element == nullptr || !GST_IS_AUDIO_DECODER(element)) return;
  if (g_object_get_data(G_OBJECT(element), kHandled) != nullptr) return;
  const GstObjectRef<GstPad> sink = StaticPad(element, "sink");
  if (!sink) return;
  g_object_set_data(G_OBJECT(element), kHandled, GINT_TO_POINTER(1));
  auto* edges = new PendingEdges();
  HandOverAcrossThreads(edges);
  gst_pad_add_probe(sink.get(),
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH |
                                                 GST_PAD_PROBE_TYPE_BUFFER),
                    OnDecoderInput, edges,
                    [](gpointer data) { delete static_cast<PendingEdges*>(data); });
}

}  // namespace velmarod::graphimpl
