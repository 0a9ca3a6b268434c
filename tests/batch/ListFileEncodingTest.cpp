// A list file given with /fl= names its files in the bytes a person or a
// script wrote: UTF-16 as the program writes it, UTF-8 with or without its
// byte-order mark, or an 8-bit code such as Latin-1. Every line reaches the
// file whose name its bytes spell, with or without an old suffix, as the
// same name given on the command line does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRunLimit{40};

void WriteRaw(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class ListFileEncodingTest : public BatchTestBase {};

TEST_F(ListFileEncodingTest, EachLineReachesTheFileItsBytesName) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  const std::string latin1 = "caf\xe9";          // é in Latin-1: no UTF-8
  const std::string utf8 = "caf\xc3\xa9-utf8";   // é in UTF-8
  struct Case {
    const char* what;
    std::string listBytes;
    std::string name;  // the source's name, without ".wav"
    const char* oldSuffix;
  };
  const Case cases[] = {
      {"Latin-1 bytes", latin1 + ".wav\r\n", latin1, ""},
      {"Latin-1 bytes, renamed in place", latin1 + ".wav\r\n", latin1, "_OLD"},
      {"Latin-1 bytes, LF only, no final line end", "\n" + latin1 + ".wav", latin1, "_OLD"},
      {"UTF-8 without a mark", utf8 + ".wav\n", utf8, "_OLD"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8 + ".wav\r\n", utf8, "_OLD"},
      {"UTF-16 with its mark", "\xFF\xFE" + EncodeTextFileBytes(utf8 + ".wav\n"), utf8, "_OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteProfileString(kSettingsSection, "Old File Suffix", c.oldSuffix);
    const fs::path source = dir / (c.name + ".wav");
    WriteBytes(source, MakeWav(1, 16, 2, 44100, 0.5));
    WriteRaw(dir / "list.txt", c.listBytes);
    CloseSettingsStore();  // only the program may hold the store while it runs
    int wait = 0;
    std::string output;
    ASSERT_TRUE(RunProgramWithin(BuiltProgramPath(), dir, {"/tbm", "/fl=list.txt"}, kRunLimit, wait, output))
        << output;
    EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << output;
    const fs::path kept = dir / (c.name + c.oldSuffix + ".wav");
    const fs::path made = dir / (c.name + "_NEW.wav");
    EXPECT_TRUE(fs::exists(kept)) << output;
    EXPECT_TRUE(fs::exists(made)) << output;
    EXPECT_EQ(output.find("No such file"), std::string::npos) << output;
    std::error_code ec;
    fs::remove(kept, ec);
    fs::remove(made, ec);
    fs::remove(dir / "velmarod4_log.txt", ec);
  }
}

}  // namespace
