#pragma once
// Decoding of one source file into the temporary WAV through the decoding
// graph: build, rebuild once without the null-renderer branch when needed,
// run, and copy the build history into the session log.
#include <string>

namespace velmarod {

bool ConvertWithDirectShow(std::string sourcePath, std::string destPath);

}  // namespace velmarod
