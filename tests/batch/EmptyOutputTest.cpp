// An output stage whose destination ends empty, whichever stage it is: never
// a success, the source is kept although it was to be deleted, and the
// unattended run ends with status 1.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/Unattended.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// From the moment the destination is being written, the file system takes
// no further byte from this process, as a disk that has just filled up: every
// write fails and a file made from then on stays empty. The limit goes when
// the object does.
class FullDiskAtOutputUi : public HeadlessUi {
 public:
  explicit FullDiskAtOutputUi(std::ostream& out) : HeadlessUi(out, 0) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FullDiskAtOutputUi() override {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  PendingMessage PeekPendingMessage() override {
    if (!full && GetProgressSnapshot().line2 == "Writing destination file") {
      rlimit none = before_;
      none.rlim_cur = 0;
      full = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    return HeadlessUi::PeekPendingMessage();
  }
  bool full = false;

 private:
  rlimit before_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

class EmptyOutputTest : public BatchTestBase {};

TEST_F(EmptyOutputTest, ADestinationThatEndsEmptyIsNoSuccessAndTheSourceIsKept) {
  struct Case {
    const char* stage;
    const char* format;
    int32_t wavFormat;
    int32_t alwaysCopy;
    const char* command;    // external command, for "EXT"
    bool diskFull;          // the disk fills up as the destination is written
    const char* destination;
    const char* reportSays;  // the report's line about the file
  };
  const Case cases[] = {
      // The program's own writers see their writes fail and say so.
      {"WAV copied with its own header", "WAV", 1, 1, "", true, "song_NEW.wav",
       "song.wav could not be processed: Could not write to file song_NEW.wav"},
      {"WAV with the 44-byte header", "WAV", 0, 0, "", true, "song_NEW.wav",
       "song.wav could not be processed: Could not write to file song_NEW.wav"},
      {"MP3", "MP3", 1, 0, "", true, "song_NEW.mp3",
       "song.wav could not be processed: Could not write to file song_NEW.mp3"},
      // An external command may end well and leave an empty file all the same.
      {"external command that makes an empty file", "EXT", 1, 0, ": > \"%dst\"", false, "song_NEW.xyz",
       "Could not create file song_NEW.xyz. Reason: The external command created an empty file"},
      {"external command on a full disk", "EXT", 1, 0, "cat \"%src\" > \"%dst\" 2>/dev/null || true", true,
       "song_NEW.xyz", "Could not create file song_NEW.xyz. Reason: The external command created an empty file"},
  };
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    WriteBytes(dir / "song.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    WriteProfileInt(kSettingsSection, "Output WAV Format", c.wavFormat);
    WriteProfileString(kSettingsSection, "Output External Command", c.command);
    gSettings.alwaysCopyTemporaryFiles = c.alwaysCopy;
    gSettings.deleteAfterProcessing = 1;
    gSettings.createLogFiles = 0;  // nothing else may want to write meanwhile
    // The disk fills from the window's message pump, which an output meets
    // at its first block only when it is written on the window's thread,
    // one file at a time.
    gSettings.disableParallelProcessing = c.diskFull ? 1 : 0;
    ClearFinalReport();
    ClearSessionLog();
    {
      FullDiskAtOutputUi disk(out);
      InstallUserInterface(c.diskFull ? static_cast<UserInterfaceService*>(&disk) : ui.get());
      SetMainFileList("song.wav");
      RunBatch(ui->GetMainWindow());
      InstallUserInterface(ui.get());
      EXPECT_EQ(disk.full, c.diskFull);
    }
    std::ostringstream err;
    EXPECT_EQ(ReportUnattendedRun(err), 1) << err.str();
    const std::string report = GetFinalReport();
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_NE(report.find(c.reportSays), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "song.wav"), wav) << "the source must be kept";
    EXPECT_FALSE(fs::exists(dir / c.destination)) << "nothing may stand under the destination's name";
    std::error_code ec;
    fs::remove(dir / c.destination, ec);
  }
}

}  // namespace
