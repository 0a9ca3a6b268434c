// Caps and element factories: what a factory takes and gives, and which
// factories can take a stream.
#include <algorithm>
#include <utility>
#include <vector>

#include "codec/graph/GraphInternals.h"
#include "codec/graph/WavDestElement.h"

namespace velmarod::graphimpl {

std::string CapsToString(GstCaps* caps) {
  if (!caps) return "";
  const GCharRef s(gst_caps_to_string(caps));
  return s ? s.get() : "";
}

std::string PadName(GstPad* pad) {
  const GCharRef n(gst_pad_get_name(pad));
  return n ? n.get() : "";
}

CapsRef PadCaps(GstPad* pad) {
  CapsRef c(gst_pad_get_current_caps(pad));
  if (!c) c.reset(gst_pad_query_caps(pad, nullptr));
  return c;
}

GstObjectRef<GstPad> StaticPad(GstElement* element, const char* name) {
  return GstObjectRef<GstPad>(element ? gst_element_get_static_pad(element, name) : nullptr);
}

GstObjectRef<GstElementFactory> FindFactory(const std::string& name) {
  return GstObjectRef<GstElementFactory>(gst_element_factory_find(name.c_str()));
}

std::string FactoryKlass(GstElementFactory* f) {
  const gchar* k = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
  return k ? k : "";
}

CapsRef TemplateCaps(GstElementFactory* f, GstPadDirection dir) {
  CapsRef result(gst_caps_new_empty());
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction != dir) continue;
    result.reset(gst_caps_merge(result.release(), gst_static_caps_get(&t->static_caps)));
  }
  return result;
}

bool HasSometimesSrc(GstElementFactory* f) {
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction == GST_PAD_SRC && t->presence != GST_PAD_ALWAYS) return true;
  }
  return false;
}

// The caps a step delivers when fed the given caps: a parser keeps what it
// was given and adds what it promises; others give what they promise.
CapsRef OutputCapsOf(GstElementFactory* f, GstCaps* offered) {
  CapsRef tmpl = TemplateCaps(f, GST_PAD_SRC);
  if (offered && FactoryKlass(f).find("Parser") != std::string::npos) {
    // What the parser adds (framing) must not hide what it keeps: an
    // unparsed stream's layer or version still tells its decoder apart.
    const CapsRef loose(gst_caps_copy(offered));
    for (guint i = 0; i < gst_caps_get_size(loose.get()); ++i)
      gst_structure_remove_fields(gst_caps_get_structure(loose.get(), i), "parsed", "framed", nullptr);
    CapsRef both(gst_caps_intersect(loose.get(), tmpl.get()));
    if (!gst_caps_is_empty(both.get())) return both;
  }
  return tmpl;
}

bool FactoryAccepts(GstElementFactory* f, GstCaps* offered) {
  const CapsRef sink = TemplateCaps(f, GST_PAD_SINK);
  return offered && gst_caps_can_intersect(sink.get(), offered);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

bool IsParsed(GstCaps* caps) {
  if (!caps || gst_caps_get_size(caps) == 0) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gboolean v = FALSE;
  if (gst_structure_get_boolean(s, "parsed", &v) && v) return true;
  if (gst_structure_get_boolean(s, "framed", &v) && v) return true;
  return false;
}

// Whether the decoder can give float samples.
bool GivesFloat(GstElementFactory* f) {
  const CapsRef floats(gst_caps_from_string("audio/x-raw, format=(string){ F32LE, F64LE }"));
  const CapsRef given = TemplateCaps(f, GST_PAD_SRC);
  return gst_caps_can_intersect(given.get(), floats.get());
}

// Demuxers and parsers (container), or audio parsers and decoders (decoder),
// that take the caps, best first.
std::vector<std::string> CandidateFactories(GstCaps* caps, bool container) {
  std::vector<std::string> result;
  if (!caps) return result;
  const GstElementFactoryListType type =
      container ? (GST_ELEMENT_FACTORY_TYPE_DEMUXER | GST_ELEMENT_FACTORY_TYPE_PARSER)
                : (GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_PARSER);
  const FeatureListRef all(gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL));
  FeatureListRef fit(gst_element_factory_list_filter(all.get(), caps, GST_PAD_SINK, FALSE));
  fit.reset(g_list_sort(fit.release(), gst_plugin_feature_rank_compare_func));
  std::vector<std::string> parsers, decoders;
  std::vector<std::pair<guint, bool>> ranks;  // of each decoder: its rank, and whether it gives float samples
  for (GList* l = fit.get(); l; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    const std::string klass = FactoryKlass(f);
    const std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f));
    if (klass.find("Bin") != std::string::npos || name == kWavDestFactory) continue;
    if (container) {
      result.push_back(name);
      continue;
    }
    if (klass.find("Audio") == std::string::npos || klass.find("Demuxer") != std::string::npos) continue;
    if (HasSometimesSrc(f)) continue;
    if (klass.find("Parser") != std::string::npos) {
      if (!IsParsed(caps)) parsers.push_back(name);
    } else {
      decoders.push_back(name);
      ranks.push_back({gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)), GivesFloat(f)});
    }
  }
  if (!container) {
    // Among decoders of one rank, those that give float samples come first:
    // what a lossy coding gives beyond full scale on loud passages is held
    // by a float temporary file, where an integer decoder clips it.
    std::vector<size_t> order(decoders.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&ranks](size_t a, size_t b) {
      if (ranks[a].first != ranks[b].first) return ranks[a].first > ranks[b].first;
      return ranks[a].second && !ranks[b].second;
    });
    std::vector<std::string> sorted;
    for (size_t i : order) sorted.push_back(decoders[i]);
    decoders.swap(sorted);
    result = parsers;
    result.insert(result.end(), decoders.begin(), decoders.end());
  }
  return result;
}

GstObjectRef<GstElement> MakeOwned(const std::string& factory) {
  GstElement* e = gst_element_factory_make(factory.c_str(), nullptr);
  if (e) gst_object_ref_sink(e);
  return GstObjectRef<GstElement>(e);
}

}  // namespace velmarod::graphimpl
