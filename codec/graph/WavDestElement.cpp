#include "codec/graph/WavDestElement.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "codec/graph/GstRef.h"
#include "codec/graph/StreamingHandoff.h"
#include "core/OwnFileMark.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "dsp/WaveFormat.h"
#include "waveconv/NonFiniteSamples.h"

namespace velmarod {
namespace {

std::atomic<bool> gMeasuresWrittenSamples{true};

struct VelmarodWavDest {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  GstAudioInfo info;
  gboolean haveFormat;
  gboolean sentHeader;
  guint64 dataBytes;
  // Counts the samples into the header's sizes but sends none of them on.
  gboolean countOnly;
  // What the samples handed over held (the counted ones, or the written
  // ones as they came).
  SampleLevels* levels;
  // The tags the decoding sent along with the samples (the container's and
  // the stream's, the first said of each kept).
  SourceTags* tags;
  // The times of the first and past the last sample of the recording, when
  // an edges event said them (edgeStop GST_CLOCK_TIME_NONE: no end).
  gboolean haveEdges;
  guint64 edgeStart;
  guint64 edgeStop;
  // The token of the program's record of the file being written, where a
  // record stands for the mark on its disk (SetWavDestOwnFileToken): the
  // sizes the header holds until the real ones are known, and the tail put
  // after the samples before them.
  gboolean haveToken;
  guint32 tokenRiffSize;
  guint32 tokenDataBytes;
  guint8 tokenTail[kOwnFileTokenTailBytes];
  gboolean haveTokenTail;
};

constexpr const char* kDecodedEdges = "velmarod-decoded-edges";

struct VelmarodWavDestClass {
  GstElementClass parentClass;
};

GType velmarod_wav_dest_get_type();
#define VELMAROD_WAV_DEST(obj) (reinterpret_cast<VelmarodWavDest*>(obj))

G_DEFINE_TYPE(VelmarodWavDest, velmarod_wav_dest, GST_TYPE_ELEMENT)

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE, F32LE, F64LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, MAX ], channels = (int) [ 1, 65535 ]"));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-wav"));

void Put16(guint8* p, guint32 v) {
  p[0] = static_cast<guint8>(v);
  p[1] = static_cast<guint8>(v >> 8);
}
void Put32(guint8* p, guint32 v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The 46-byte header: RIFF, an 18-byte format chunk, the data chunk's head;
// until final, with the token's sizes where the file carries one.
GstBuffer* MakeHeader(VelmarodWavDest* self, bool final) {
  guint8 h[46];
  std::memset(h, 0, sizeof h);
  const guint64 data = self->dataBytes;
  const guint32 dataSize = data > 0xFFFFFFFFull - 38 ? 0xFFFFFFFFu - 38 : static_cast<guint32>(data);
  const int channels = GST_AUDIO_INFO_CHANNELS(&self->info);
  const int rate = GST_AUDIO_INFO_RATE(&self->info);
  const int bits = GST_AUDIO_INFO_WIDTH(&self->info);
  const bool isFloat = GST_AUDIO_FORMAT_INFO_IS_FLOAT(self->info.finfo);
  const guint32 blockAlign = static_cast<guint32>(channels * bits / 8);
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, dataSize + 38);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  Put32(h + 16, 18);
  Put16(h + 20, isFloat ? 3 : 1);
  Put16(h + 22, static_cast<guint32>(channels));
  Put32(h + 24, static_cast<guint32>(rate));
  Put32(h + 28, static_cast<guint32>(rate) * blockAlign);
  Put16(h + 32, blockAlign);
  Put16(h + 34, static_cast<guint32>(bits));
  Put16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  Put32(h + 42, dataSize);
  if (!final && self->haveToken && !self->countOnly) {
    Put32(h + 4, self->tokenRiffSize);
    Put32(h + 42, self->tokenDataBytes);
  }
  return gst_buffer_new_memdup(h, sizeof h);
}

void PushByteSegment(VelmarodWavDest* self) {
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_pad_push_event(self->srcpad, gst_event_new_segment(&segment));
}

GstFlowReturn SendHeaderOnce(VelmarodWavDest* self) {
  if (self->sentHeader) return GST_FLOW_OK;
  if (!self->haveFormat) return GST_FLOW_NOT_NEGOTIATED;
  self->sentHeader = TRUE;
  // The format is fixed from here on. Where the sound lies over time is
  // measured for a run that may delete its sources: a read-back (a count),
  // or the decoding of a source its restored file will be weighed against.
  if (self->countOnly || gSettings.deleteAfterProcessing != 0) {
    self->levels->profile.Start(static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&self->info)));
  }
  PushByteSegment(self);
  return gst_pad_push(self->srcpad, MakeHeader(self, false));
}

// Measures the samples of a buffer as the decoder handed them over (silence
// is 128 in U8, 0 in the wider integer formats, +0 or -0 in float).
void MeasureBuffer(VelmarodWavDest* self, GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  const bool isFloat = GST_AUDIO_FORMAT_INFO_IS_FLOAT(self->info.finfo);
  MeasureSamples(map.data, map.size, isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm,
                 static_cast<uint16_t>(GST_AUDIO_INFO_WIDTH(&self->info)),
                 static_cast<uint16_t>(GST_AUDIO_INFO_CHANNELS(&self->info)), *self->levels);
  gst_buffer_unmap(buffer, &map);
}

// A float sample that is no finite number is damage, which every filter
// would spread: it is written as silence (the measure has counted it).
uint64_t SilenceNonFiniteSamples(VelmarodWavDest* self, GstBuffer* buffer) {
  const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(&self->info);
  if (format != GST_AUDIO_FORMAT_F32LE && format != GST_AUDIO_FORMAT_F64LE) return 0;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return 0;
  const SampleFormatCode code = format == GST_AUDIO_FORMAT_F32LE ? kSfcFloat : kSfcDouble;
  const uint64_t silenced = velmarod::SilenceNonFiniteSamples(map.data, map.size, code, GetFrameBytes(code));
  gst_buffer_unmap(buffer, &map);
  return silenced;
}

// The part of the buffer that lies between the recording's edges, in whole
// samples: each time is rounded to the nearest sample, which undoes the
// rounding down of times kept in whole nanoseconds. Null when none of it
// does; the buffer itself when all of it does.
GstBuffer* KeepWithinEdges(VelmarodWavDest* self, GstBuffer* buffer) {
  const int frameBytes = GST_AUDIO_INFO_BPF(&self->info);
  const int rate = GST_AUDIO_INFO_RATE(&self->info);
  if (!self->haveEdges || !GST_BUFFER_PTS_IS_VALID(buffer) || frameBytes <= 0 || rate <= 0) return buffer;
  const guint64 frames = gst_buffer_get_size(buffer) / static_cast<guint64>(frameBytes);
  const guint64 first = gst_util_uint64_scale_round(GST_BUFFER_PTS(buffer), static_cast<guint64>(rate), GST_SECOND);
  const guint64 from = gst_util_uint64_scale_round(self->edgeStart, static_cast<guint64>(rate), GST_SECOND);
  const guint64 to = self->edgeStop == GST_CLOCK_TIME_NONE
                         ? G_MAXUINT64
                         : gst_util_uint64_scale_round(self->edgeStop, static_cast<guint64>(rate), GST_SECOND);
  const guint64 keepFrom = MAX(first, from);
  const guint64 keepTo = MIN(first + frames, to);
  if (keepTo <= keepFrom) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  if (keepFrom == first && keepTo == first + frames) return buffer;
  GstBuffer* kept = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, (keepFrom - first) * frameBytes,
                                           (keepTo - keepFrom) * frameBytes);
  gst_buffer_unref(buffer);
  return kept;
}

GstFlowReturn Chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  VelmarodWavDest* self = VELMAROD_WAV_DEST(parent);
  TakeOverAcrossThreads(self);
  TakeOverAcrossThreads(buffer);
  buffer = KeepWithinEdges(self, buffer);
  if (buffer == nullptr) return GST_FLOW_OK;
  // The buffer is this function's to push on or drop.
  BufferRef owned(buffer);
  // Nothing more is decoded into the file while the user is asked whether
  // to stop the run: the stream waits here, before its next samples.
  velmarod::WaitWhileRunHeld();
  GstFlowReturn ret = SendHeaderOnce(self);
  if (ret != GST_FLOW_OK) return ret;
  self->dataBytes += gst_buffer_get_size(buffer);
  const bool measure = self->countOnly || gMeasuresWrittenSamples.load(std::memory_order_relaxed);
  if (measure) MeasureBuffer(self, buffer);
  if (self->countOnly) return GST_FLOW_OK;  // the buffer goes with its owner
  // Offsets of our own: the samples follow the header without gaps.
  buffer = gst_buffer_make_writable(owned.release());
  TakeOverAcrossThreads(buffer);  // a copy may lie where another buffer was read
  GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
  const uint64_t silenced = SilenceNonFiniteSamples(self, buffer);
  // Unmeasured, the samples that were no number are still counted: the file
  // no longer tells them from silence.
  if (!measure) self->levels->nonFinite += silenced;
  return gst_pad_push(self->srcpad, buffer);
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  VelmarodWavDest* self = VELMAROD_WAV_DEST(parent);
  TakeOverAcrossThreads(self);
  // The event is this function's to pass on or drop.
  EventRef owned(event);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;  // the event's own
      gst_event_parse_caps(event, &caps);
      GstAudioInfo info;
      if (!gst_audio_info_from_caps(&info, caps)) return FALSE;
      if (self->sentHeader && !gst_audio_info_is_equal(&info, &self->info)) {
        // The header is already out: a changed format would corrupt the file.
        return FALSE;
      }
      self->info = info;
      self->haveFormat = TRUE;
      owned.reset();
      const CapsRef out(gst_caps_new_empty_simple("audio/x-wav"));
      return gst_pad_set_caps(self->srcpad, out.get());
    }
    case GST_EVENT_TAG: {
      GstTagList* list = nullptr;  // the event's own
      gst_event_parse_tag(event, &list);
      self->tags->Add(list);
      return gst_pad_event_default(pad, parent, owned.release());
    }
    case GST_EVENT_SEGMENT:
      // Time segments mean nothing to a byte stream; ours is sent with the header.
      return TRUE;
    case GST_EVENT_CUSTOM_DOWNSTREAM: {
      const GstStructure* s = gst_event_get_structure(event);
      if (s == nullptr || !gst_structure_has_name(s, kDecodedEdges))
        return gst_pad_event_default(pad, parent, owned.release());
      guint64 start = 0, stop = GST_CLOCK_TIME_NONE;
      gst_structure_get_uint64(s, "start", &start);
      gst_structure_get_uint64(s, "stop", &stop);
      self->haveEdges = TRUE;
      self->edgeStart = start;
      self->edgeStop = stop;
      return TRUE;
    }
    case GST_EVENT_EOS:
      if (self->dataBytes == 0) {
        // A stream that ended before its first sample (a truncated or empty
        // source) has decoded nothing: the run fails instead of completing
        // with a WAV that holds no audio. The end of stream is not passed on,
        // so the error is the run's only outcome.
        owned.reset();
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The source holds no decodable audio."), (nullptr));
        return TRUE;
      }
      if (self->haveFormat) {
        SendHeaderOnce(self);
        // The token after the samples, before the header no longer holds
        // it: the file carries it at every instant.
        if (self->haveTokenTail && !self->countOnly)
          gst_pad_push(self->srcpad, gst_buffer_new_memdup(self->tokenTail, sizeof self->tokenTail));
        // Back to byte 0 with the final sizes.
        PushByteSegment(self);
        gst_pad_push(self->srcpad, MakeHeader(self, true));
      }
      return gst_pad_event_default(pad, parent, owned.release());
    default:
      return gst_pad_event_default(pad, parent, owned.release());
  }
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  VelmarodWavDest* self = VELMAROD_WAV_DEST(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    self->sentHeader = FALSE;
    self->haveFormat = FALSE;
    self->dataBytes = 0;
    *self->levels = SampleLevels{};
    *self->tags = SourceTags{};
    self->haveEdges = FALSE;
  }
  // Set up, by its instance init and this change, for the streaming threads.
  HandOverAcrossThreads(self);
  return GST_ELEMENT_CLASS(velmarod_wav_dest_parent_class)->change_state(element, transition);
}

enum { kPropCountOnly = 1, kPropCountedSound, kPropCountedNonFinite };

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  VelmarodWavDest* self = VELMAROD_WAV_DEST(object);
  if (id == kPropCountOnly) {
    self->countOnly = g_value_get_boolean(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  VelmarodWavDest* self = VELMAROD_WAV_DEST(object);
  if (id == kPropCountOnly) {
    g_value_set_boolean(value, self->countOnly);
  } else if (id == kPropCountedSound) {
    g_value_set_boolean(value, self->levels->sound ? TRUE : FALSE);
  } else if (id == kPropCountedNonFinite) {
    g_value_set_uint64(value, self->levels->nonFinite);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void Finalize(GObject* object) {
  delete VELMAROD_WAV_DEST(object)->levels;
  delete VELMAROD_WAV_DEST(object)->tags;
  G_OBJECT_CLASS(velmarod_wav_dest_parent_class)->finalize(object);
}

void velmarod_wav_dest_class_init(VelmarodWavDestClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;
  g_object_class_install_property(
      object, kPropCountOnly,
      g_param_spec_boolean(kWavDestCountOnly, "Count only",
                           "Send only the header, with the sizes of the samples counted, and none of the samples",
                           FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object, kPropCountedSound,
      g_param_spec_boolean(kWavDestCountedSound, "Counted sound", "A counted sample was a number other than zero",
                           FALSE, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object, kPropCountedNonFinite,
      g_param_spec_uint64(kWavDestCountedNonFinite, "Counted non-finite samples",
                          "Float samples that were no finite number (counted, or written as silence)", 0, G_MAXUINT64, 0,
                          static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Velmarod WAV writer", "Codec/Muxer/Audio",
                                        "Writes PCM as a WAV file with a 46-byte header", "Velmarod");
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  element->change_state = ChangeState;
}

void velmarod_wav_dest_init(VelmarodWavDest* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_chain_function(self->sinkpad, Chain);
  gst_pad_set_event_function(self->sinkpad, SinkEvent);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&srcTemplate, "src");
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  gst_audio_info_init(&self->info);
  self->haveFormat = FALSE;
  self->sentHeader = FALSE;
  self->dataBytes = 0;
  self->countOnly = FALSE;
  self->levels = new SampleLevels();
  self->tags = new SourceTags();
  self->haveEdges = FALSE;
  self->edgeStart = 0;
  self->edgeStop = GST_CLOCK_TIME_NONE;
  self->haveToken = FALSE;
  self->tokenRiffSize = 0;
  self->tokenDataBytes = 0;
  self->haveTokenTail = FALSE;
}


gboolean PluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, kWavDestFactory, GST_RANK_NONE, velmarod_wav_dest_get_type());
}

}  // namespace

GstEvent* MakeDecodedEdgesEvent(uint64_t start, uint64_t stop) {
  return gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM,
                              gst_structure_new(kDecodedEdges, "start", G_TYPE_UINT64, static_cast<guint64>(start),
                                                "stop", G_TYPE_UINT64, static_cast<guint64>(stop), nullptr));
}

bool ReadWavDestTally(GstElement* element, WavDestTally& tally) {
  if (element == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(element, velmarod_wav_dest_get_type())) return false;
  const VelmarodWavDest* self = VELMAROD_WAV_DEST(element);
  tally.levels = *self->levels;
  tally.tags = *self->tags;
  const int frameBytes = self->haveFormat ? GST_AUDIO_INFO_BPF(&self->info) : 0;
  tally.frames = frameBytes > 0 ? self->dataBytes / static_cast<guint64>(frameBytes) : 0;
  tally.rate = self->haveFormat ? static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&self->info)) : 0;
  return true;
}

void SetWavDestMeasuresWrittenSamples(bool measures) { gMeasuresWrittenSamples = measures; }

bool SetWavDestOwnFileToken(GstElement* element, const OwnFileTokenBytes& token) {
  if (element == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(element, velmarod_wav_dest_get_type())) return false;
  VelmarodWavDest* self = VELMAROD_WAV_DEST(element);
  self->haveToken = token.riffSize != 0 || token.dataBytes != 0;
  self->tokenRiffSize = token.riffSize;
  self->tokenDataBytes = token.dataBytes;
  self->haveTokenTail = token.tail.size() == sizeof self->tokenTail;
  if (self->haveTokenTail) std::memcpy(self->tokenTail, token.tail.data(), sizeof self->tokenTail);
  return true;
}

bool RegisterWavDestElement() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "velmarodwavdest",
                                    "The program's WAV writer", PluginInit, "4.0", "Proprietary",
                                    "velmarod", "Velmarod", "https://localhost/") != FALSE;
  });
  return ok;
}

}  // namespace velmarod
