#pragma once
// The vocabulary of the decoding graph: result codes, class identifiers,
// pin directions and the media type of a connection. The graph layer keeps
// the result codes and identifiers that the decoding code was written
// against, so that its log lines and fallbacks read the same on every
// platform.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmarod {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240u);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x80040241u);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// Event codes of a running graph.
inline constexpr long EC_COMPLETE = 1;
inline constexpr long EC_USERABORT = 2;
inline constexpr long EC_ERRORABORT = 3;

// Graph states.
inline constexpr int State_Stopped = 0;
inline constexpr int State_Paused = 1;
inline constexpr int State_Running = 2;

// A 16-byte class identifier, laid out as the registry text shows it.
struct CLSID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  friend bool operator==(const CLSID& a, const CLSID& b);
};
using GUID = CLSID;

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional); false
// on a malformed text, with id left zero.
bool ParseClsid(const std::string& text, CLSID& id);
// The identifier of a literal the program itself spells (never user text).
CLSID MakeClsid(const char* text);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// The media type of a connection: its major type and the caps text that the
// two pins agreed on. The record owns its texts; FreeMediaType empties them.
struct AM_MEDIA_TYPE {
  GUID majortype{};
  GUID subtype{};
  uint32_t cbFormat = 0;
  std::string format;  // caps of the connection, as text
};

class Filter;
class Pin;
class FilterGraph;
using FilterRef = std::shared_ptr<Filter>;
using PinRef = std::shared_ptr<Pin>;
using GraphRef = std::shared_ptr<FilterGraph>;
// Ordered list of counted pin references.
using PinList = std::vector<PinRef>;

}  // namespace velmarod
