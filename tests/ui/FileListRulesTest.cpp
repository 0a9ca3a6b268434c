// Which dropped items the main window lists, and the names All gathers.
#include "ui/FileListRules.h"

#include <gtest/gtest.h>

using namespace velmarod;

namespace {

// A path counts as a folder when it has no ".wav" anywhere in it, matched with case; an empty path
// is never one.
bool IsFolderName(const std::string& path) { return !path.empty() && path.find(".wav") == std::string::npos; }

}  // namespace

TEST(FileListRules, DroppedFilesOfOneFolderKeepTheirNamesAsTheyAre) {
  // A 304-character name with an upper-case extension, which must come back whole and unchanged.
  const std::string longName = std::string(300, 'L') + ".WAV";
  // The lambda makes only "/Sub" a folder, so three items give two names.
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
  EXPECT_TRUE(d.mixedFolders);
  EXPECT_TRUE(d.names.empty());
  EXPECT_EQ(d.folder, "/Music/");
}

TEST(FileListRules, AFolderDroppedFirstDecidesNothing) {
  // The folder is passed over, so the first file's folder decides.
  const DroppedFiles d = SortDroppedItems({"/Music/Album", "/Other/a.wav"}, IsFolderName);
  EXPECT_FALSE(d.mixedFolders);
  EXPECT_EQ(d.folder, "/Other/");
  ASSERT_EQ(d.names.size(), 1u);
  const DroppedFiles none = SortDroppedItems({"/Music/Album"}, IsFolderName);
  EXPECT_TRUE(none.folder.empty());
  EXPECT_TRUE(none.names.empty());
}

TEST(FileListRules, OverlappingMasksListEachFileOnce) {
  std::vector<std::string> gathered;
  AppendNewNames(gathered, {"a.wav", "B.WAV"});
  // Names already gathered are skipped, so "c.mp3" is the only one this adds, in order of first
  // appearance.
  AppendNewNames(gathered, {"a.wav", "B.WAV"});
  AppendNewNames(gathered, {"c.mp3", "a.wav"});
  EXPECT_EQ(JoinFileList(gathered), "a.wav\r\nB.WAV\r\nc.mp3");
  EXPECT_EQ(JoinFileList({}), "");
}
