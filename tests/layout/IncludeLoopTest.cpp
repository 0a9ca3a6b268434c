// Inside the lowest folders every module (a header with its source file) sits
// above the modules it includes: no module reaches itself through a chain of
// includes. A loop there ties the error texts to the file helpers to the
// translations, and no part of it can be tested or linked without the rest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// The modules of the folder and the modules of the same folder each includes.
Graph ModuleIncludes(const fs::path& folder, const std::string& name) {
  const std::regex include("^\\s*#\\s*include\\s*\"" + name + "/([A-Za-z0-9_]+)\\.h\"");
  Graph graph;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string module = entry.path().stem().string();
    std::set<std::string>& included = graph[module];
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, include) && m[1] != module) included.insert(m[1]);
    }
  }
  return graph;
}

// One loop of the graph as "a -> b -> a", or "" when there is none.
std::string FindLoop(const Graph& graph) {
  std::map<std::string, int> state;  // 1 on the current path, 2 finished
  std::vector<std::string> path;
  std::string loop;
  std::function<bool(const std::string&)> visit = [&](const std::string& module) {
    state[module] = 1;
    path.push_back(module);
    const auto it = graph.find(module);
    if (it != graph.end()) {
      for (const std::string& next : it->second) {
        if (state[next] == 1) {
          auto from = std::find(path.begin(), path.end(), next);
          for (; from != path.end(); ++from) loop += *from + " -> ";
          loop += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[module] = 2;
    return false;
  };
  for (const auto& [module, _] : graph) {
    if (state[module] == 0 && visit(module)) return loop;
  }
  return std::string();
}

TEST(IncludeLoopTest, TheLowestFoldersHaveNoIncludeLoops) {
  const fs::path root = VELMAROD_SOURCE_DIR;
  for (const std::string folder : {"platform", "core", "services"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(fs::is_directory(root / folder));
    const Graph graph = ModuleIncludes(root / folder, folder);
    EXPECT_GT(graph.size(), 2u);
    EXPECT_EQ(FindLoop(graph), "");
  }
}

// The search must be able to fail: a loop of three modules in a scratch folder is found.
TEST(IncludeLoopTest, ALoopIsFound) {
  const fs::path scratch = velmarod::test::MakeTempDir("include-loop");
  fs::create_directories(scratch);
  std::ofstream(scratch / "A.h") << "#pragma once\n#include \"core/B.h\"\n";
  std::ofstream(scratch / "B.cpp") << "#include \"core/B.h\"\n#include \"core/C.h\"\n";
  std::ofstream(scratch / "C.cpp") << "  #  include \"core/A.h\"\n#include <vector>\n";
  std::ofstream(scratch / "D.h") << "#include \"core/A.h\"\n";
  const Graph graph = ModuleIncludes(scratch, "core");
  EXPECT_EQ(FindLoop(graph), "A -> B -> C -> A");
  std::ofstream(scratch / "C.cpp") << "#include \"core/D.h\"\n";  // now D -> A -> B -> C -> D
  EXPECT_EQ(FindLoop(ModuleIncludes(scratch, "core")), "A -> B -> C -> D -> A");
  fs::remove(scratch / "C.cpp");
  EXPECT_EQ(FindLoop(ModuleIncludes(scratch, "core")), "");
  fs::remove_all(scratch);
}

}  // namespace
