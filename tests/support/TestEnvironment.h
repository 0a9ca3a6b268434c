#pragma once
// Shared helpers for the unit tests: every test binary runs with its own
// temporary home, so no test can touch the real settings, documents or data.
#include <filesystem>
#include <string>

namespace velmarod::test {

// A fresh empty folder below the test binary's temporary root; removed with the root.
std::filesystem::path MakeTempDir(const std::string& hint = "t");

// The temporary root that HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and the
// documents folder point into for this test binary.
const std::filesystem::path& TestRoot();

}  // namespace velmarod::test
