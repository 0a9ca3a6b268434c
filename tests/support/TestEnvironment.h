#pragma once
// Shared helpers for the unit tests: every test binary runs with its own
// temporary home, so no test can touch the real settings, documents or data.
#include <filesystem>
#include <string>
#include <vector>

namespace velmarod::test {

// A fresh empty folder below the test binary's temporary root; removed with the root.
std::filesystem::path MakeTempDir(const std::string& hint = "t");

// The temporary root that HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and the
// documents folder point into for this test binary.
const std::filesystem::path& TestRoot();

// The trash of the test: $XDG_DATA_HOME/Trash.
std::filesystem::path TestTrashFolder();

// Where the trash of the test ($XDG_DATA_HOME/Trash) holds the file that
// was at `original` (an absolute path): the file in Trash/files whose
// .trashinfo in Trash/info names that path. Empty when the trash holds none.
std::filesystem::path TrashedFile(const std::filesystem::path& original);

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> SortedNames(const std::filesystem::path& folder);
// The same without the session log a run writes beside its files.
std::vector<std::string> SortedNamesButTheLog(const std::filesystem::path& folder);

}  // namespace velmarod::test
