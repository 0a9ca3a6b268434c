#pragma once
// User presets: one UTF-16 text file per preset in the presets folder
// ("Presets Directory", else the documents folder's "Velmarod4 (64 bits)/Presets/").
//
// File format (UTF-16 little-endian with a byte-order mark, CR LF line ends):
//   Preset@BDescription <description, blanks and at-signs escaped>
//   <key, escaped> <signed decimal value>      one line per key of kPresetFileKeys
// The file name is the preset name with the file-name escapes, plus ".txt";
// the name exists only there, so renaming the file renames the preset.
#include <array>
#include <cstdint>
#include <string>

#include "presets/Preset.h"

namespace velmarod {

// The 56 settings a preset file holds, in the order they are written.
inline constexpr int kPresetFileKeyCount = 56;
extern const std::array<const char*, kPresetFileKeyCount> kPresetFileKeys;

// Files larger than this are not read as presets: no preset comes near it,
// and reading it whole could swallow memory.
inline constexpr int64_t kMaxPresetFileBytes = 1 << 20;

// Presets folder + escaped name + ".txt"; "" when there is no presets folder.
std::string GetPresetFilePath(const std::string& name);

// Writes the current settings (gSettings, unsaved changes included) as a new
// preset file. The file is created exclusively: an existing file of that
// name, whatever it holds, is never replaced and the name is refused. Every
// write, the flush to disk and the close are checked; when one fails the
// partial file is removed. message always receives a text for the user.
// True only when the complete file is on disk.
bool CreatePresetFile(const std::string& name, const std::string& description, std::string& message);

// Inserts one preset (id 1) per readable preset file at the front of list, in
// file-name order. list must already hold the built-in presets: a line
// becomes an item only when the last preset of the list holds its key. Only
// regular files up to kMaxPresetFileBytes are read; nothing is reported to
// the user (an oversized file is named in the session log).
void LoadUserPresets(PresetList& list);

}  // namespace velmarod
