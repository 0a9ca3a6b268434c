// Which dropped items the main window lists, and the names All gathers.
#include "ui/app/FileListRules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// A path counts as a folder when it is not empty and holds ".wav" nowhere; the search is
// case-sensitive, so "/Music/Album" is a folder and "/Other/a.wav" is not.
bool IsFolderName(const std::string& path) { return !path.empty() && path.find(".wav") == std::string::npos; }

}  // namespace

// The predicate marks only ".../Sub" as a folder, so two names stay. They keep their drop order,
// and the 304-character name comes through unshortened. The folder keeps its trailing slash.
TEST(FileListRules, DroppedFilesOfOneFolderKeepTheirNamesAsTheyAre) {
  const std::string longName = std::string(300, 'L') + ".WAV";
  const DroppedFiles d = SortDroppedItems({"/Music/Side A/Track 1.wav", "/Music/Side A/" + longName,
                                           "/Music/Side A/Sub"},
                                          [](const std::string& p) { return p.ends_with("/Sub"); });
  EXPECT_FALSE(d.mixedFolders);
  EXPECT_EQ(d.folder, "/Music/Side A/");
  ASSERT_EQ(d.names.size(), 2u);
  EXPECT_EQ(d.names[0], "Track 1.wav");
  EXPECT_EQ(d.names[1], longName);
}

TEST(FileListRules, DroppedFilesFromTwoFoldersAreRefused) {
  // Folders that differ only in case are two folders here.
  const DroppedFiles d = SortDroppedItems({"/Music/a.wav", "/music/b.wav", "/Music/c.wav"}, IsFolderName);
  // A refused drop lists no names, yet the folder still holds the first file's folder, "/Music/".
  EXPECT_TRUE(d.mixedFolders);
  EXPECT_TRUE(d.names.empty());
  EXPECT_EQ(d.folder, "/Music/");
}

// A folder item sets no folder of its own. Here the first file, "/Other/a.wav", sets it.
TEST(FileListRules, AFolderDroppedFirstDecidesNothing) {
  const DroppedFiles d = SortDroppedItems({"/Music/Album", "/Other/a.wav"}, IsFolderName);
  EXPECT_FALSE(d.mixedFolders);
  EXPECT_EQ(d.folder, "/Other/");
  ASSERT_EQ(d.names.size(), 1u);
  // With only a folder dropped, both the folder and the names come back empty.
  const DroppedFiles none = SortDroppedItems({"/Music/Album"}, IsFolderName);
  EXPECT_TRUE(none.folder.empty());
  EXPECT_TRUE(none.names.empty());
}

TEST(FileListRules, OverlappingMasksListEachFileOnce) {
  std::vector<std::string> gathered;
  // AppendNewNames skips any name already gathered. Repeating the same batch adds nothing, and
  // "a.wav" in the third batch is skipped as well. That leaves three names in the order they first
  // appeared.
  AppendNewNames(gathered, {"a.wav", "B.WAV"});
  AppendNewNames(gathered, {"a.wav", "B.WAV"});
  AppendNewNames(gathered, {"c.mp3", "a.wav"});
  // JoinFileList puts CR LF between names, with none after the last, and an empty list gives an
  // empty string.
  EXPECT_EQ(JoinFileList(gathered), "a.wav\r\nB.WAV\r\nc.mp3");
  EXPECT_EQ(JoinFileList({}), "");
}

// Blanks, ';', '|', CR, LF, tab, '<' and '>' are stripped from both ends only. The inner "; " of "
// ;|wav; mp3|;..." survives, and a string of nothing but these characters becomes empty.
TEST(FileListRules, InputMasksLoseSeparatorsAndBlanksAtTheirEndsOnly) {
  const struct {
    const char* stored;
    const char* kept;
  } cases[] = {
      {"wav;mp3", "wav;mp3"},
      {" ;|wav; mp3|;\r\n\t<>", "wav; mp3"},
      {"<wav>", "wav"},
      {"; ;|\t", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimInputMasks(c.stored), c.kept) << c.stored;
}

TEST(FileListRules, TheCurrentFolderIsSearchedByExtensionWithoutCase) {
  // Only EXPECT checks follow, so the test always reaches the line that restores the working
  // folder.
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path dir = velmarod::test::MakeTempDir("search");
  for (const char* name : {"b.wav", "A.WAV", "c.Wav", "d.mp3", "e.wav.txt", "noext"}) {
    velmarod::test::WriteBytes(dir / name, "x");
  }
  std::filesystem::create_directories(dir / "folder.wav");
  std::filesystem::create_directories(dir / "only.ogg");
  std::filesystem::current_path(dir);

  // "WAV" matches "A.WAV", "b.wav" and "c.Wav" whatever their case. It skips "e.wav.txt", whose
  // last extension is txt, and the folder "folder.wav".
  const FolderSearch wav = SearchCurrentFolder("WAV");
  EXPECT_TRUE(wav.anyEntry);
  EXPECT_EQ(wav.files, (std::vector<std::string>{"A.WAV", "b.wav", "c.Wav"}));  // sorted, no folder

  // A folder alone is an entry found, but no file to list.
  const FolderSearch ogg = SearchCurrentFolder("ogg");
  EXPECT_TRUE(ogg.anyEntry);
  EXPECT_TRUE(ogg.files.empty());

  const FolderSearch flac = SearchCurrentFolder("flac");
  EXPECT_FALSE(flac.anyEntry);
  EXPECT_TRUE(flac.files.empty());

  // "*" takes every file, even one without an extension, but still no folder.
  const FolderSearch all = SearchCurrentFolder("*");
  EXPECT_EQ(all.files, (std::vector<std::string>{"A.WAV", "b.wav", "c.Wav", "d.mp3", "e.wav.txt", "noext"}));
  std::filesystem::current_path(before);
}

TEST(FileListRules, AllLeavesOutTheFilesOfRuns) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path dir = velmarod::test::MakeTempDir("search-runs");
  for (const char* name : {"a.wav", "a_TMP.WAV", "a_NEW.part-Ab12Cd.wav", "a_TMP-check-Ab12Cd.wav", "b.mp3",
                           "b_NEW.part-Zz99Yy.out.mp3"}) {
    velmarod::test::WriteBytes(dir / name, "x");
  }
  std::filesystem::current_path(dir);
  // tmpFileSuffix is a global setting, so it is saved here and put back after the checks for the
  // tests that follow.
  const std::string storedSuffix = gSettings.tmpFileSuffix;
  gSettings.tmpFileSuffix = "_TMP";
  // With "_TMP" as the suffix, "a_TMP.WAV" is left out. The "_NEW.part-" and "_TMP-check-" names
  // with a six-character tag are left out too.
  EXPECT_EQ(SearchCurrentFolder("wav").files, (std::vector<std::string>{"a.wav"}));
  EXPECT_EQ(SearchCurrentFolder("*").files, (std::vector<std::string>{"a.wav", "b.mp3"}));
  gSettings.tmpFileSuffix = storedSuffix;
  std::filesystem::current_path(before);
}

// A drop from a file manager names its files by addresses: each path comes
// out in the bytes its %XX escapes spell, a name that is not UTF-8 too;
// anything but a file of this machine is left out.
TEST(FileListRules, DroppedAddressesGiveThePathsTheirBytesSpell) {
  struct Case {
    const char* name;
    std::string uriList;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"two files, CR LF", "file:///music/a.wav\r\nfile:///music/caf%E9.wav\r\n",
       {"/music/a.wav", "/music/caf\xE9.wav"}},
      {"UTF-8 and blanks escaped, LF only, no final line end", "file:///music/Side%20A/caf%C3%A9.wav\nfile:///x",
       {"/music/Side A/caf\xC3\xA9.wav", "/x"}},
      {"this machine named, a comment, a trailing zero",
       "# from a file manager\r\nfile://localhost/m/b.wav\r\n" + std::string(1, '\0'), {"/m/b.wav"}},
      {"another machine, another scheme, a broken escape",
       "file://server/share/a.wav\r\nhttp://example.org/a.wav\r\nfile:///m/100%.wav", {"/m/100%.wav"}},
      {"nothing", "", {}},
  };
  // "%E9" becomes the single byte 0xE9, and "%C3%A9" the two UTF-8 bytes. A host of "localhost"
  // counts as this machine, while '#' lines and a trailing zero byte are ignored. "100%.wav" keeps
  // its broken escape as it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathsOfUriList(c.uriList), c.paths);
  }
}
