// Two listed files whose destinations are one file: the second never
// replaces what the first made this run (whose source may already be in the
// trash). The run knows the file it made by its identity, so that a second
// name of it (here through a second name of its folder) is the same file,
// and by the name its folder holds, for a disk that numbers each spelling of
// a name apart (CaseFoldingDiskTest).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class MadeThisRunTest : public BatchTestBase {};

TEST_F(MadeThisRunTest, ADestinationMadeThisRunReachedByAnotherNameOfItsFolderIsNotReplaced) {
  // Lengths that tell which source a destination was made from.
  const std::vector<uint8_t> first = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> second = MakeWav(1, 16, 2, 44100, 2.0);
  fs::create_directories(dir / "music");
  fs::create_directory_symlink("music", dir / "here");
  WriteBytes(dir / "music" / "take.wav", first);
  WriteBytes(dir / "music" / "take.WAV", second);
  gSettings.oldFileSuffix = "";
  gSettings.newFileSuffix = "_NEW";
  gSettings.minimizeBigClicks = 1;
  gSettings.disableParallelProcessing = 1;
  for (const int deleteSources : {0, 1}) {
    SCOPED_TRACE(deleteSources != 0 ? "sources deleted" : "sources kept");
    fs::remove(dir / "music" / "take_NEW.wav");
    gSettings.deleteAfterProcessing = deleteSources;
    ClearFinalReport();
    SetMainFileList("music/take.wav\r\nhere/take.WAV");
    RunBatch(ui->GetMainWindow());
    const std::string report = GetFinalReport();
    EXPECT_NE(report.find("Success: music/take_NEW.wav is the new file"), std::string::npos) << report;
    EXPECT_NE(report.find("here/take.WAV: the destination file here/take_NEW.wav was already made from another file "
                          "of this run. Nothing was done."),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Success: here/take_NEW.wav"), std::string::npos) << report;
    // The destination holds the first recording's second of sound.
    const uintmax_t bytes = fs::file_size(dir / "music" / "take_NEW.wav");
    EXPECT_LT(bytes, second.size() - second.size() / 4) << report;
    EXPECT_EQ(ReadBytes(dir / "music" / "take.WAV"), second);
    if (deleteSources != 0) WriteBytes(dir / "music" / "take.wav", first);
  }
}

}  // namespace
