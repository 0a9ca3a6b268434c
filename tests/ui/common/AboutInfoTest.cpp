// The About screens' texts and links.
#include "ui/common/AboutInfo.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/Startup.h"
#include "services/SystemInfo.h"
#include "services/UpdateCheck.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

// The expected line is the four parts joined by dots between fixed text; the second case shows
// that parts at 65535, the largest value the uint16_t parts from GetBuildVersion can hold, print
// in full.
TEST(AboutInfo, VersionLineHasTheFourFileVersionPartsAnd64Bits) {
  InitializeCoreServices();
  EXPECT_EQ(FormatVersionLine(4, 1, 2, 7), "Velmarod - Version 4.1.2.7 - 64 bits");
  EXPECT_EQ(FormatVersionLine(65535, 0, 0, 65535), "Velmarod - Version 65535.0.0.65535 - 64 bits");
}

TEST(AboutInfo, TheRunningProgramFindsItsOwnVersionWhateverItsFirstArgument) {
  // The test program was started under a name the tests give it, not a path
  // to its file; the version still comes from the file that runs.
  uint16_t a = 0, b = 0, c = 0, d = 0;
  // The expected parts are the build's own, read through GetBuildVersion, so the check needs no
  // fixed version number.
  GetBuildVersion(a, b, c, d);
  // With the path cleared, ProgramVersionLine must still give the build's version, so the line
  // cannot depend on the name the test program was started under.
  SetProgramFilePath("");
  EXPECT_EQ(ProgramVersionLine(), FormatVersionLine(a, b, c, d));
}

TEST(AboutInfo, AProgramFileWithoutVersionLeavesTheLineEmpty) {
  // A temporary file holding plain text, with no version data in it, is set as the program file.
  const fs::path plain = velmarod::test::MakeTempDir("about") / "plain";
  std::ofstream(plain) << "no version here";
  SetProgramFilePath(plain.string());
  // Only the version line is read from the program file: it comes back empty while the build and
  // maker lines keep their text.
  EXPECT_EQ(ProgramVersionLine(), "");
  EXPECT_FALSE(ProgramBuildLine().empty());
  EXPECT_FALSE(ProgramMakerLine().empty());
  // Clearing the path again returns later tests to the running program's own file.
  SetProgramFilePath("");
}

TEST(AboutInfo, BuildAndMakerLinesCarryTheBuildDateAndYear) {
  EXPECT_EQ(FormatBuildLine("7-Aug-2024 09:05:01"), "Built on 7-Aug-2024 09:05:01");
  EXPECT_EQ(BuildYear("7-Aug-2024 09:05:01"), "2024");
  EXPECT_EQ(BuildYear("17-Dec-2031 23:59:59"), "2031");
  const std::string maker = FormatMakerLine("2031");
  EXPECT_NE(maker.find("2031"), std::string::npos);
  EXPECT_NE(maker.find("Quillmark"), std::string::npos);
  // The live lines must agree with GetBuildDateTime, so the formatting helpers and the program's
  // own lines stay in step.
  EXPECT_EQ(ProgramBuildLine(), "Built on " + GetBuildDateTime());
  EXPECT_NE(ProgramMakerLine().find(BuildYear(GetBuildDateTime())), std::string::npos);
}

TEST(AboutInfo, LinksGoToTheDesktopOpener) {
  // A mail target gets the mailto: scheme in front and a fixed subject query behind.
  EXPECT_EQ(MailLinkTarget("support@velmarod.example"), "mailto:support@velmarod.example?subject=Velmarod");
  // A stand-in opener on the PATH records what it is handed.
  const fs::path bin = velmarod::test::MakeTempDir("opener");
  const fs::path record = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    // The script appends its first argument to the record as one line; appending keeps both calls'
    // targets in the order they were opened.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  // Without the execute bits, the lookup through PATH would not run the script.
  chmod((bin / "xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The temporary directory goes first on PATH, so an xdg-open looked up by name is this script.
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  OpenAboutLink(kAboutWebSite);
  OpenAboutLink(MailLinkTarget(kAboutMail1));
  setenv("PATH", oldPath.c_str(), 1);
  std::ifstream in(record);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // The record reads back in call order: the web site first, then the mail link.
  EXPECT_EQ(first, kAboutWebSite);
  EXPECT_EQ(second, std::string("mailto:") + kAboutMail1 + "?subject=Velmarod");
}
