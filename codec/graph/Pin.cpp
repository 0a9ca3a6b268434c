/*
 * Holds one pin of a filter: its owner, direction, name, index, its own reference to caps, and a
 * weak link to the peer it is connected to along with that connection's caps string. The query
 * methods answer in the style of DirectShow's pin interface. A peer that has gone reads as not
 * connected. ConnectionMediaType derives its major type from that caps string.
 */
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"

namespace velmarod {

Pin::Pin(Filter* owner, PIN_DIRECTION direction, std::string name, int index)
    : owner_(owner), direction_(direction), name_(std::move(name)), index_(index) {}

Pin::~Pin() = default;

// Takes a reference of the pin's own, so the caller keeps its reference; null clears the caps.
void Pin::SetCaps(GstCaps* caps) { caps_.reset(caps ? gst_caps_ref(caps) : nullptr); }

void Pin::SetPeer(const PinRef& peer, const std::string& connectionCaps) {
  peer_ = peer;
  connectionCaps_ = connectionCaps;
}

void Pin::ClearPeer() {
  peer_.reset();
  connectionCaps_.clear();
}

HRESULT Pin::QueryDirection(PIN_DIRECTION& direction) const {
  direction = direction_;
  return S_OK;
}

HRESULT Pin::QueryPinInfo(std::string& name, FilterRef& filter) const {
  name = name_;
  filter = owner_ ? owner_->shared_from_this() : FilterRef();
  return S_OK;
}

HRESULT Pin::ConnectedTo(PinRef& peer) const {
  peer = peer_.lock();
  // The peer is held weakly, so a destroyed peer gives not connected rather than a dangling pin.
  return peer ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE& mt) const {
  mt = AM_MEDIA_TYPE{};
  if (!peer_.lock()) return VFW_E_NOT_CONNECTED;
  // A prefix test: "audio/mpeg, rate=44100" gives Audio; anything not starting audio/ or video/
  // gives Stream.
  if (connectionCaps_.rfind("audio/", 0) == 0) mt.majortype = MEDIATYPE_Audio;
  else if (connectionCaps_.rfind("video/", 0) == 0) mt.majortype = MEDIATYPE_Video;
  else mt.majortype = MEDIATYPE_Stream;
  mt.format = connectionCaps_;
  mt.cbFormat = static_cast<uint32_t>(connectionCaps_.size());
  return S_OK;
}

}  // namespace velmarod
