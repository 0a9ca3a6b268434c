// Texts for the graph's result codes: the fixed texts of the known codes and
// the messages GStreamer gave, each registered under a code of its own.
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "codec/graph/GraphInternals.h"

namespace velmarod {

namespace {

// Guards the registered texts and the next code to hand out.
std::mutex gTextLock;
std::map<HRESULT, std::string> gDynamicTexts;
uint32_t gNextDynamic = 0;
// Registered codes run from 0x8004F000 to 0x8004F3FF, 0x400 of them.
constexpr uint32_t kDynamicBase = 0x8004F000u;
constexpr uint32_t kDynamicCount = 0x400;

// Fixed texts for the known codes; any other code gives an empty string.
std::string KnownText(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004005u: return "Unspecified error";
    case 0x80004003u: return "Invalid pointer";
    case 0x80004004u: return "Operation aborted";
    case 0x80004002u: return "No such interface supported";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation.";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x80070002u: return "The system cannot find the file specified.";
    case 0x80040154u: return "Class not registered";
    case 0x80040216u: return "An object or name was not found.";
    case 0x80040217u: return "No combination of intermediate filters could be found to make the connection.";
    case 0x80040218u: return "No combination of filters could be found to render the stream.";
    case 0x8004022Au: return "There is no common media type between these pins.";
    case 0x8004022Eu: return "The operation could not be performed because the filter graph did not respond in time.";
    case 0x8004022Fu: return "The file format is invalid.";
    case 0x80040204u: return "The operation cannot be performed because the pins are already connected.";
    case 0x80040209u: return "The operation cannot be performed because the pins are not connected.";
    case 0x8004025Fu: return "The operation cannot be performed because the filter is not in the filter graph.";
    case 0x80040240u: return "The media type of this file is not recognized.";
    case 0x80040241u: return "The source filter for this file could not be loaded.";
    case 0x80040265u: return "Cannot play back the file: the format is not supported.";
    default: return "";
  }
}

}  // namespace

HRESULT RegisterGraphErrorText(const std::string& text) {
  std::lock_guard<std::mutex> lock(gTextLock);
  const HRESULT hr = static_cast<HRESULT>(kDynamicBase + gNextDynamic);
  // The counter wraps, so the 1025th registration takes the first code again and its text replaces
  // the old one; a code kept that long may then describe a later error.
  gNextDynamic = (gNextDynamic + 1) % kDynamicCount;
  // Each call takes a new code, even for a text that is already registered.
  gDynamicTexts[hr] = text;
  return hr;
}

namespace graphimpl {

std::string DescribeHresult(int32_t hr) {
  {
    std::lock_guard<std::mutex> lock(gTextLock);
    auto it = gDynamicTexts.find(hr);
    if (it != gDynamicTexts.end()) return it->second;
  }
  return KnownText(hr);
}

HRESULT ErrorFromMessage(GstMessage* msg, std::string* text) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &error, &debug);
  const GErrorRef err(error);
  const GCharRef debugText(debug);
  // An error without a message still gets a text of its own, and so a registered code.
  const std::string t = err && err->message ? err->message : "GStreamer reported an error";
  if (text) *text = t;
  return RegisterGraphErrorText(t);
}

bool PostedByFileWriter(GstMessage* msg) {
  GstObject* source = msg != nullptr ? GST_MESSAGE_SRC(msg) : nullptr;
  // A message posted by a non-element object, such as a bus or a pad, is not counted as a file
  // writer's.
  if (source == nullptr || !GST_IS_ELEMENT(source)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(source));
  // The element is recognised by the name of its factory, not by the element's own name.
  return factory != nullptr && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "filesink";
}

int FileWriterErrno(GstMessage* msg) {
  // Returns 0 before any parsing unless the message is an error posted by filesink.
  if (msg == nullptr || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR || !PostedByFileWriter(msg)) return 0;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &error, &debug);
  const GErrorRef err(error);
  const GCharRef debugText(debug);
  // Only resource errors are examined, and a full disk is known from its code alone.
  if (!err || err->domain != GST_RESOURCE_ERROR) return 0;
  if (err->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) return ENOSPC;
  // A write, flush or close that failed otherwise names the system's error
  // in the message's details: of two that both appear, the longer one (the
  // other may be part of it).
  if (debug == nullptr) return 0;
  int found = 0;
  size_t foundLength = 0;
  // Each system error text from 1 to 255 is searched for in the details, and the longest one found
  // wins: a text of 20 characters beats one of 9 that it contains. Texts beginning "Unknown error"
  // are skipped.
  for (int code = 1; code < 256; ++code) {
    const char* text = g_strerror(code);
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > foundLength && std::strstr(debug, text) != nullptr &&
        std::strncmp(text, "Unknown error", 13) != 0) {
      found = code;
      foundLength = length;
    }
  }
  return found;
}

int FileWriterRoomErrno(GstMessage* msg) {
  const int failed = FileWriterErrno(msg);
  // EDQUOT has no resource error code of its own here, so it can come only from the text search.
  return failed == ENOSPC || failed == EDQUOT ? failed : 0;
}

}  // namespace graphimpl

}  // namespace velmarod
