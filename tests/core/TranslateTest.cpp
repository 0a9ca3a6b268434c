/*
 * Tests the translation table: a language file in gSettings.languageDirectory is a list of line
 * pairs, source then translation, and Translate returns the translation of an exact,
 * case-sensitive match or the text unchanged. The fixture points the directory at a fresh
 * temporary folder and empties the tables before and after each test, since both are process-wide
 * state. A failed load keeps the earlier tables; a successful one replaces them.
 */
#include "core/Translate.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/AppFolders.h"
#include "core/LanguageFile.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "core/TextFile.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // InitializeCoreServices does its work only once, so the tables are also cleared here to drop
    // entries a previous test loaded.
    InitializeCoreServices();
    InitTranslationTables();
    // WriteLanguageFile joins paths by plain concatenation, so the folder keeps its trailing
    // slash, and GetLangFolder is expected to return this exact string.
    folder_ = test::MakeTempDir("lang").string() + "/";
    gSettings.languageDirectory = folder_;
  }
  void TearDown() override {
    // Resetting here leaves the shared setting and tables at their start state for tests outside
    // this fixture.
    gSettings.languageDirectory.clear();
    InitTranslationTables();
  }
  void WriteLanguageFile(const std::string& text, const std::string& name = "interface") {
    ASSERT_TRUE(WriteTextFile(folder_ + name + ".txt", text));
  }
  std::string folder_;
};

// With nothing loaded, Translate returns its argument as is, including the empty string and format
// marks like %s.
TEST_F(TranslateTest, EmptyTablesGiveTheTextBack) {
  EXPECT_EQ(GetTranslationCount(), 0u);
  EXPECT_EQ(Translate("Processing"), "Processing");
  EXPECT_EQ(Translate(""), "");
  EXPECT_EQ(Translate("100% %s"), "100% %s");
}

// Two pairs give a count of 2; a different case, an added trailing blank or a prefix finds no
// entry.
TEST_F(TranslateTest, LoadedEntriesTranslateWholeCaseSensitiveTexts) {
  WriteLanguageFile("Processing\nEn cours\nSTOP pressed\nARRET demande\n");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  EXPECT_EQ(GetTranslationCount(), 2u);
  EXPECT_EQ(Translate("Processing"), "En cours");
  EXPECT_EQ(Translate("STOP pressed"), "ARRET demande");
  EXPECT_EQ(Translate("processing"), "processing");
  EXPECT_EQ(Translate("Processing "), "Processing ");
  EXPECT_EQ(Translate("Process"), "Process");
}

// With a duplicate source, lookup gives the translation of the earlier pair.
TEST_F(TranslateTest, FirstMatchWins) {
  WriteLanguageFile("Source 1\nTranslation 1\nSource 1\nTranslation 2\n");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  EXPECT_EQ(Translate("Source 1"), "Translation 1");
}

// Three lines make one pair; the unpaired last line is no entry and comes back unchanged.
TEST_F(TranslateTest, OddLastLineIsDropped) {
  WriteLanguageFile("one\nun\ntwo");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  EXPECT_EQ(GetTranslationCount(), 1u);
  EXPECT_EQ(Translate("one"), "un");
  EXPECT_EQ(Translate("two"), "two");
}

// Trailing blanks and tabs are cut from file lines on load but not from the lookup key, so the
// untrimmed text finds nothing.
TEST_F(TranslateTest, TrailingWhiteSpaceIsCut) {
  WriteLanguageFile("Ok  \t\nD'accord   \n\nvide\n");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  EXPECT_EQ(Translate("Ok"), "D'accord");
  EXPECT_EQ(Translate("Ok  \t"), "Ok  \t");
  // An empty line is an entry like any other.
  EXPECT_EQ(Translate(""), "vide");
}

// Long lines are kept whole, so every later pair keeps its partner.
TEST_F(TranslateTest, LongLinesStayWholeAndThePairsAfterThemStayPaired) {
  // Lengths on both sides of 4096 and far above it: a line split in two would shift every later
  // line and pair A with the wrong partner.
  for (const size_t length : {size_t{4094}, size_t{4095}, size_t{4096}, size_t{5000}, size_t{9000}}) {
    SCOPED_TRACE(length);
    const std::string source(length, 'x');
    const std::string translation(length, 'y');
    WriteLanguageFile(source + "\n" + translation + "\nA\nB\nC\nD\n");
    ASSERT_TRUE(LoadLanguageFile("interface"));
    EXPECT_EQ(GetTranslationCount(), 3u);
    EXPECT_EQ(Translate(source), translation);
    EXPECT_EQ(Translate("A"), "B");
    EXPECT_EQ(Translate("C"), "D");
  }
}

// An empty directory setting makes the load fail without touching what was loaded before.
TEST_F(TranslateTest, EmptyLanguageDirectoryLeavesTheTablesAlone) {
  WriteLanguageFile("a\nb\n");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  gSettings.languageDirectory.clear();
  EXPECT_FALSE(LoadLanguageFile("interface"));
  EXPECT_EQ(Translate("a"), "b");
}

TEST_F(TranslateTest, MissingFileLeavesTheTablesAlone) {
  WriteLanguageFile("a\nb\n");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  EXPECT_FALSE(LoadLanguageFile("nosuchfile"));
  EXPECT_EQ(Translate("a"), "b");
}

// The second load drops the first file's pairs rather than merging them.
TEST_F(TranslateTest, ANewFileReplacesTheTables) {
  WriteLanguageFile("a\nb\n");
  WriteLanguageFile("c\nd\n", "other");
  ASSERT_TRUE(LoadLanguageFile("interface"));
  ASSERT_TRUE(LoadLanguageFile("other"));
  EXPECT_EQ(Translate("a"), "a");
  EXPECT_EQ(Translate("c"), "d");
}

TEST_F(TranslateTest, LangFolderIsTheSettingOrTheDocumentsFolder) {
  EXPECT_EQ(GetLangFolder(), folder_);
  gSettings.languageDirectory.clear();
  const std::string documents = GetDocumentsFolder();
  ASSERT_FALSE(documents.empty());
  // Without the setting, the folder is the documents folder plus a fixed subfolder path ending in
  // a slash.
  EXPECT_EQ(GetLangFolder(), documents + "Velmarod4 (64 bits)/Lang/");
}

// Start-up alone gives no language folder and no entries, so a report heading comes back as
// written.
TEST(TranslateStartupTest, StartUpLeavesTheTablesEmpty) {
  InitializeCoreServices();
  EXPECT_TRUE(gSettings.languageDirectory.empty());
  EXPECT_EQ(GetTranslationCount(), 0u);
  EXPECT_EQ(Translate("Final Report - Errors Found"), "Final Report - Errors Found");
}

}  // namespace
