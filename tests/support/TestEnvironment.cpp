#include "support/TestEnvironment.h"

#include "support/LeftoverGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velmarod::test {
namespace {

pid_t g_rootOwner = 0;

// Only the process that made the root removes it: a forked child that exits
// must not pull the folder from under its parent.
void RemoveRoot() {
  if (getpid() != g_rootOwner) return;
  std::error_code ec;
  std::filesystem::remove_all(TestRoot(), ec);
}

std::filesystem::path CreateRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmarod-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  std::filesystem::path root(pattern);
  // Removed at exit, and by the guard when the test is killed instead.
  StartLeftoverGuard(root);
  for (const char* sub : {"home", "config", "data", "home/Documents"}) {
    std::filesystem::create_directories(root / sub);
  }
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "home/Documents").c_str(), 1);
  g_rootOwner = getpid();
  std::atexit(RemoveRoot);
  return root;
}

// Touched before main() so that the environment variables are in place
// before any test (or any static object of the code under test) reads them.
[[maybe_unused]] const std::filesystem::path& kRootTouched = TestRoot();

}  // namespace

const std::filesystem::path& TestRoot() {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::filesystem::path* const root = new std::filesystem::path(CreateRoot());
  return *root;
}

std::filesystem::path TestTrashFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return data == nullptr ? std::filesystem::path() : std::filesystem::path(data) / "Trash";
}

std::filesystem::path TrashedFile(const std::filesystem::path& original) {
  const std::filesystem::path trash = TestTrashFolder();
  if (trash.empty()) return {};
  const std::string wanted = "Path=" + original.lexically_normal().string() + "\n";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(trash / "info", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path info = it->path();
    if (info.extension() != ".trashinfo") continue;
    std::ifstream in(info, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("[Trash Info]\n", 0) != 0 || text.find(wanted) == std::string::npos) continue;
    return trash / "files" / info.stem();
  }
  return {};
}

std::vector<std::string> SortedNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SortedNamesButTheLog(const std::filesystem::path& folder) {
  std::vector<std::string> names = SortedNames(folder);
  std::erase(names, "velmarod4_log.txt");
  return names;
}

std::filesystem::path MakeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  auto dir = TestRoot() / (hint + "-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace velmarod::test
