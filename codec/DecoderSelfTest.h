#pragma once
// The decoder self-test: writes the built-in sample file of a type to the Tmp
// folder and builds (never runs) the graph that a conversion would build for
// it. A type passes when the build leaves no error.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmarod {

// 1 when the sample file was ready, 0 when the test was impossible; ok is 1
// when the graph could be built. One block is appended to report.
int TestFileTypeDecoding(std::string type, int& ok, std::string& report);

// The built-in sample named "IDR_T" + type in upper case; false when there is none.
bool FindSelfTestSample(const std::string& resourceName, const uint8_t*& data, size_t& size);

}  // namespace velmarod
