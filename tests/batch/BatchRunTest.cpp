// The unattended batch end to end: generated WAV files of several sample
// types and MP3 files from LAME go through RunBatch in-process and through the
// built program with /tbm; destinations, headers, tags, logs, report lines,
// failures on bad input and the exit status are checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "BatchTestSupport.h"
#include "support/ChildProgram.h"
#include "support/ReadOnlyFolder.h"
#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "services/Shutdown.h"
#include "core/AppFolders.h"
#include "core/Paths.h"
#include "core/TextFile.h"
#include "platform/SettingsStore.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// A name that another program takes, writing these bytes under it, just
// before the run renames a file to it; null: none. Cleared once taken.
struct NameTakenAtRename {
  std::atomic<const char*> name{nullptr};
  std::vector<uint8_t> bytes;
};
NameTakenAtRename gNameTakenAtRename;

}  // namespace

// The program's libraries are linked into this test program: their renames
// come here first.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
  const char* taken = gNameTakenAtRename.name.load();
  if (taken != nullptr && fs::path(to).filename() == taken) {
    if (std::FILE* file = std::fopen(to, "wbx")) {
      std::fwrite(gNameTakenAtRename.bytes.data(), 1, gNameTakenAtRename.bytes.size(), file);
      std::fclose(file);
    }
    gNameTakenAtRename.name = nullptr;
  }
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace {

class BatchRunTest : public BatchTestBase {
 protected:
  void Run(const std::string& list) {
    SetMainFileList(list);
    RunBatch(ui->GetMainWindow());
  }
  std::string Report() { return GetFinalReport(); }
  std::string LogText() {
    std::string text;
    ReadTextFile((dir / "velmarod4_log.txt").string(), text);
    return text;
  }
};

struct TypeCase {
  const char* name;
  uint16_t tag, bits;
};

TEST_F(BatchRunTest, WavSourcesOfEverySampleTypeKeepTheirFormatAndGetTheFortySixByteHeader) {
  const TypeCase cases[] = {{"u8.wav", 1, 8},    {"s16.wav", 1, 16},   {"s24.wav", 1, 24},
                            {"s32.wav", 1, 32},  {"f32.wav", 3, 32},   {"f64.wav", 3, 64}};
  std::string list;
  for (const TypeCase& c : cases) {
    WriteBytes(dir / c.name, MakeWav(c.tag, c.bits, 2, 44100, 1.5));
    list += std::string(list.empty() ? "" : "\r\n") + c.name;
  }
  Run(list);
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_TRUE(outcome.started);
  EXPECT_FALSE(outcome.problem) << Report();
  EXPECT_EQ(outcome.succeeded, 6);
  for (const TypeCase& c : cases) {
    const std::string stem = fs::path(c.name).stem().string();
    const std::vector<uint8_t> d = ReadBytes(dir / (stem + "_NEW.wav"));
    ASSERT_GT(d.size(), 46u) << c.name;
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(d, 16), 18u) << c.name;  // the temporary WAV's own header, renamed
    EXPECT_EQ(Le16(d, 20), c.tag) << c.name;
    EXPECT_EQ(Le16(d, 22), 2) << c.name;
    EXPECT_EQ(Le32(d, 24), 44100u) << c.name;
    EXPECT_EQ(Le16(d, 34), c.bits) << c.name;
    EXPECT_EQ(Le32(d, 42), static_cast<uint32_t>(44100 * 1.5) * 2 * c.bits / 8) << c.name;
    EXPECT_EQ(Le32(d, 4), Le32(d, 42) + 38);
    EXPECT_FALSE(Exists(stem + "_TMP.WAV")) << c.name;
    EXPECT_EQ(ReadBytes(dir / c.name), MakeWav(c.tag, c.bits, 2, 44100, 1.5)) << "source changed: " << c.name;
    EXPECT_NE(Report().find("Success: " + stem + "_NEW.wav is the new file (00:00:"), std::string::npos) << Report();
  }
  EXPECT_TRUE(GetMainFileList().empty());
  // The unattended run leaves its log next to the sources.
  const std::string log = LogText();
  EXPECT_NE(log.find("========== Velmarod Log - Start Session =========="), std::string::npos);
  EXPECT_NE(log.find("-------- General Data"), std::string::npos);
  EXPECT_NE(log.find("Output format = \"WAV\""), std::string::npos);
  EXPECT_NE(log.find("*** Will process file \"s24.wav\" ("), std::string::npos);
  EXPECT_NE(log.find("Initial bytes from source file:"), std::string::npos);
  EXPECT_NE(log.find("_ParseDS(): wav output, should match input format"), std::string::npos);
  EXPECT_NE(log.find("Will minimize big clicks"), std::string::npos);
  EXPECT_NE(log.find("Before WAV Output (rename temporary file) - "), std::string::npos);
  EXPECT_EQ(CountOf(log, "Success: "), 6u);
  EXPECT_LT(log.find("-------- Resources Info"), log.find("Will process file"));
}

TEST_F(BatchRunTest, Mp3OutputCarriesTheSourcesTagsAroundFreshFrames) {
  const std::vector<uint8_t> v2 = MakeId3v2("Velmarod Test Title");
  const std::vector<uint8_t> v1 = MakeId3v1("Velmarod Test Title");
  std::vector<uint8_t> mp3 = v2;
  const std::vector<uint8_t> frames = MakeMp3Frames(44100, 2.0);
  mp3.insert(mp3.end(), frames.begin(), frames.end());
  mp3.insert(mp3.end(), v1.begin(), v1.end());
  WriteBytes(dir / "tagged.mp3", mp3);
  WriteBytes(dir / "plain.wav", MakeWav(1, 24, 2, 44100, 1.5));
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  Run("tagged.mp3\r\nplain.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  const std::vector<uint8_t> d = ReadBytes(dir / "tagged_NEW.mp3");
  ASSERT_GT(d.size(), v2.size() + v1.size() + 1000);
  EXPECT_TRUE(std::equal(v2.begin(), v2.end(), d.begin()));
  EXPECT_TRUE(std::equal(v1.begin(), v1.end(), d.end() - 128));
  EXPECT_EQ(d[v2.size()], 0xFF);  // a frame sync follows the tag
  EXPECT_EQ(d[v2.size() + 1] & 0xE0, 0xE0);
  const std::vector<uint8_t> p = ReadBytes(dir / "plain_NEW.mp3");
  ASSERT_GT(p.size(), 1000u);
  EXPECT_EQ(ReadBytes(dir / "tagged.mp3"), mp3);
  EXPECT_NE(Report().find("Success: tagged_NEW.mp3 is the new file"), std::string::npos);
  EXPECT_NE(Report().find("Success: plain_NEW.mp3 is the new file"), std::string::npos);
  EXPECT_NE(LogText().find("_ParseDS(): non-wav output"), std::string::npos);
}

TEST_F(BatchRunTest, Mp3SourceToWavOutputAndLegacyHeader) {
  WriteBytes(dir / "m.mp3", MakeMp3Frames(44100, 2.0));
  WriteProfileInt(kSettingsSection, "Output WAV Format", 0);
  Run("m.mp3");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report() << GetSessionLog();
  const std::vector<uint8_t> d = ReadBytes(dir / "m_NEW.wav");
  ASSERT_GT(d.size(), 44u);
  EXPECT_EQ(Le32(d, 16), 16u);
  EXPECT_EQ(Le16(d, 20), 1);
  EXPECT_EQ(Le16(d, 34), 16);
  EXPECT_EQ(Le32(d, 4), Le32(d, 40) + 36);
  EXPECT_EQ(d.size(), 44u + Le32(d, 40));
  EXPECT_FALSE(Exists("m_TMP.WAV"));
}

TEST_F(BatchRunTest, ExternalCommandOutputWithAHostileSourceName) {
  const std::string name = "it's \"a\" $(touch PWNED) `touch PWNED2`; x.wav";
  WriteBytes(dir / name, MakeWav(1, 16, 2, 44100, 1.5));
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "RAW");
  WriteProfileString(kSettingsSection, "Output External Command", "tail -c +47 \"%src\" | cat > %dst");
  Run(name);
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  const std::string dst = "it's \"a\" $(touch PWNED) `touch PWNED2`; x_NEW.raw";
  ASSERT_TRUE(Exists(dst)) << Report();
  EXPECT_EQ(ReadBytes(dir / dst).size(), static_cast<size_t>(44100 * 1.5) * 4);
  EXPECT_FALSE(Exists("PWNED"));
  EXPECT_FALSE(Exists("PWNED2"));
  EXPECT_FALSE(Exists("it's \"a\" $(touch PWNED) `touch PWNED2`; x_TMP.WAV"));
}

TEST_F(BatchRunTest, BadInputsFailWithTheSourceUntouchedAndNothingLeftBehind) {
  std::vector<uint8_t> truncated = MakeWav(1, 16, 2, 44100, 1.5);
  truncated.resize(30);
  std::vector<uint8_t> text(400, 'x');
  const std::string words = "This is a text file, not a recording.\n";
  std::copy(words.begin(), words.end(), text.begin());
  std::vector<uint8_t> noFrames = MakeId3v2("Only a tag");
  noFrames.resize(noFrames.size() + 2000, 0);
  WriteBytes(dir / "truncated.wav", truncated);
  WriteBytes(dir / "text.wav", text);
  WriteBytes(dir / "noframes.mp3", noFrames);
  WriteBytes(dir / "good.wav", MakeWav(1, 16, 2, 44100, 1.5));
  gSettings.deleteAfterProcessing = 1;
  Run("truncated.wav\r\ntext.wav\r\nnoframes.mp3\r\ngood.wav");
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_TRUE(outcome.problem);
  EXPECT_EQ(outcome.entries, 4);
  EXPECT_EQ(outcome.succeeded, 1);  // a later file still gets its own success line
  EXPECT_EQ(ReadBytes(dir / "truncated.wav"), truncated);
  EXPECT_EQ(ReadBytes(dir / "text.wav"), text);
  EXPECT_EQ(ReadBytes(dir / "noframes.mp3"), noFrames);
  EXPECT_TRUE(Exists("good.wav"));  // not deleted after an earlier problem
  for (const char* stem : {"truncated", "text", "noframes"}) {
    EXPECT_FALSE(Exists(std::string(stem) + "_NEW.wav")) << stem;
    EXPECT_FALSE(Exists(std::string(stem) + "_TMP.WAV")) << stem;
  }
  EXPECT_EQ(CountOf(Report(), "Success:"), 1u) << Report();
  EXPECT_NE(Report().find("Success: good_NEW.wav is the new file"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("was deleted"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("moved to the trash"), std::string::npos) << Report();
  // The fault is the source's, and the reason says so, not the temporary file's.
  EXPECT_EQ(LogText().find("Could not create temporary file"), std::string::npos);
  EXPECT_NE(LogText().find("Could not read from file text.wav.\nReason: \"text.wav\" does not seem to be a standard "
                           "wav file"),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("File good.wav was kept: an earlier file of this run had a problem"), std::string::npos)
      << LogText();
}

// Every file has its own line, in the report and in the log, in list order:
// the files after a failure are not left out.
TEST_F(BatchRunTest, EveryFileGetsItsOwnLineAfterAFailureToo) {
  WriteBytes(dir / "track1.wav", MakeWav(1, 16, 2, 44100, 1.0));
  WriteBytes(dir / "bad.wav", std::vector<uint8_t>(300, 'x'));
  WriteBytes(dir / "track3.wav", MakeWav(1, 16, 2, 44100, 1.0));
  Run("track1.wav\r\nbad.wav\r\ntrack3.wav");
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_TRUE(outcome.problem);
  EXPECT_EQ(outcome.entries, 3);
  EXPECT_EQ(outcome.succeeded, 2);
  EXPECT_TRUE(Exists("track3_NEW.wav"));
  for (const std::string& text : {Report(), LogText()}) {
    const size_t first = text.find("Success: track1_NEW.wav is the new file");
    const size_t third = text.find("Success: track3_NEW.wav is the new file");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(third, std::string::npos) << text;
    EXPECT_LT(first, third) << text;
  }
}

// A recording cut off by a crash or a full disk: its header announces more
// data than the file holds.
std::vector<uint8_t> CutOffWav(double announcedSeconds, double presentSeconds) {
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, announcedSeconds);
  wav.resize(44 + static_cast<size_t>(44100 * presentSeconds) * 4);
  return wav;
}

// A header whose RIFF and data sizes are set to what a writer that could not
// go back to it leaves there.
std::vector<uint8_t> WithSizes(std::vector<uint8_t> wav, uint32_t riffBytes, uint32_t dataBytes) {
  std::memcpy(&wav[4], &riffBytes, 4);
  std::memcpy(&wav[40], &dataBytes, 4);
  return wav;
}

// What is there is restored, but the report and the log say that the source
// ends early and how much of it is there, and the run has a problem: the
// source and the later sources are kept whatever "Delete After Processing"
// says.
TEST_F(BatchRunTest, ASourceThatEndsBeforeItsHeaderSaysIsRestoredAndReportedAsAProblem) {
  const std::vector<uint8_t> cut = CutOffWav(4.0, 2.0);
  WriteBytes(dir / "cut.wav", cut);
  WriteBytes(dir / "next.wav", MakeWav(1, 16, 2, 44100, 1.0));
  gSettings.deleteAfterProcessing = 1;
  Run("cut.wav\r\nnext.wav");
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_TRUE(outcome.problem);
  EXPECT_EQ(outcome.entries, 2);
  EXPECT_EQ(outcome.succeeded, 2);
  const std::vector<uint8_t> made = ReadBytes(dir / "cut_NEW.wav");
  ASSERT_GT(made.size(), 46u);
  EXPECT_EQ(Le32(made, 42), 2u * 44100 * 4);  // the two seconds that are there
  EXPECT_EQ(made.size(), 46u + 2 * 44100 * 4);
  EXPECT_EQ(ReadBytes(dir / "cut.wav"), cut);
  EXPECT_TRUE(Exists("next.wav"));
  EXPECT_TRUE(Exists("next_NEW.wav"));

  const std::string report = Report();
  EXPECT_NE(report.find("Success: cut_NEW.wav is the new file"), std::string::npos) << report;
  EXPECT_NE(report.find("cut.wav ends early: the file holds 2.0 s of the 4.0 s of audio that its header announces "
                        "(50.0%, 2.0 s short). What is there was restored.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Success: next_NEW.wav is the new file"), std::string::npos) << report;
  EXPECT_EQ(report.find("was deleted"), std::string::npos) << report;
  EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
  const std::string log = LogText();
  EXPECT_NE(log.find("Source file cut.wav ends early: its header announces 4.0 s of audio (705600 data bytes), the "
                     "file holds 2.0 s (352800 bytes, 50.0%)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("File cut.wav was kept: it ends before the length that its header announces"),
            std::string::npos);
  EXPECT_NE(log.find("File next.wav was kept: an earlier file of this run had a problem"), std::string::npos);
}

// A WAV behind an ID3v2 tag is decoded without the tag; when it is cut off,
// the report says so as for any other WAV.
TEST_F(BatchRunTest, ASourceBehindAnId3TagThatEndsEarlyIsReportedToo) {
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  tagged.resize(30, 0);
  const std::vector<uint8_t> cut = CutOffWav(4.0, 2.0);
  tagged.insert(tagged.end(), cut.begin(), cut.end());
  WriteBytes(dir / "tagged.wav", tagged);
  Run("tagged.wav");
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_TRUE(Exists("tagged_NEW.wav"));
  const std::string report = Report();
  EXPECT_NE(report.find("tagged.wav ends early: the file holds 2.0 s of the 4.0 s of audio that its header "
                        "announces (50.0%, 2.0 s short)"),
            std::string::npos)
      << report;
}

// Headers that announce no length (0 or 0xFFFFFFFF, as stream writers leave
// them) are not taken for a source that ends early: they go as they always
// went.
TEST_F(BatchRunTest, SourcesWithoutAnAnnouncedLengthAreNotSaidToEndEarly) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "stream.wav", WithSizes(wav, 0xFFFFFFFFu, 0xFFFFFFFFu));
  WriteBytes(dir / "streamdata.wav", WithSizes(wav, static_cast<uint32_t>(wav.size() - 8), 0xFFFFFFFFu));
  WriteBytes(dir / "zero.wav", WithSizes(wav, 0, 0));
  Run("stream.wav\r\nstreamdata.wav\r\nzero.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 3) << Report();
  for (const char* stem : {"stream", "streamdata", "zero"}) {
    const std::vector<uint8_t> made = ReadBytes(dir / (std::string(stem) + "_NEW.wav"));
    ASSERT_GT(made.size(), 46u) << stem;
    EXPECT_EQ(Le32(made, 42), 2u * 44100 * 4) << stem;
  }
  // A data size of 0 inside a RIFF size that counts the header only.
  WriteBytes(dir / "empty.wav", WithSizes(wav, 36, 0));
  Run("empty.wav");
  for (const std::string& text : {Report(), LogText()}) {
    EXPECT_EQ(text.find("ends early"), std::string::npos) << text;
  }
}

TEST_F(BatchRunTest, ReadOnlyDestinationFolderFailsAndKeepsTheSource) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "song.wav", wav);
  test::ReadOnlyFolder ro(dir / "ro");
  if (!ro.usable()) GTEST_SKIP() << "cannot make a read-only folder here";
  gSettings.destinationDirectory = (dir / "ro").string() + "/";
  Run("song.wav");
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / "song.wav"), wav);
  EXPECT_TRUE(fs::is_empty(dir / "ro"));
  EXPECT_NE(out.str().find("seems to be read only or full"), std::string::npos);
}

// "Minimize After Start" minimises the main window when the run starts;
// "Restore After Processing" brings it back when the run ends.
TEST_F(BatchRunTest, MainWindowIsMinimisedAtStartAndRestoredAfterwardsWhenAsked) {
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 1, 22050, 0.5));
  struct Case {
    int minimize, restore;
    bool minimizedAtTheEnd;
  };
  for (const Case c : {Case{0, 0, false}, Case{1, 0, true}, Case{1, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << "minimize " << c.minimize << " restore " << c.restore);
    RestoreMainWindow();
    gSettings.minimizeAfterStart = c.minimize;
    gSettings.restoreAfterProcessing = c.restore;
    Run("song.wav");
    EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
    EXPECT_EQ(ui->IsMainWindowMinimized(), c.minimizedAtTheEnd);
  }
}

TEST_F(BatchRunTest, DeleteAfterProcessingRemovesTheOldSuffixSourceOnlyAfterSuccess) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 1, 22050, 1.5);
  WriteBytes(dir / "song.wav", wav);
  gSettings.oldFileSuffix = "_OLD";
  gSettings.deleteAfterProcessing = 1;
  Run("song.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_FALSE(Exists("song.wav"));
  EXPECT_FALSE(Exists("song_OLD.wav"));
  EXPECT_TRUE(Exists("song_NEW.wav"));
  EXPECT_NE(Report().find("File song_OLD.wav was moved to the trash"), std::string::npos);
}

// "Old File Suffix" renames the listed file before it is processed. A file
// that already has that name (an older take) is never processed, nor deleted,
// in place of the listed one: the entry fails and both files stay as they
// were. Found before the entry begins, it stops the entry before anything is
// made in the folder; taken by another program between that check and the
// rename, the rename itself refuses to replace it, and it is not processed
// either. Only when the listed file is gone (a run stopped after the rename)
// is the file of the old-suffix name the one processed.
TEST_F(BatchRunTest, AnotherFileUnderTheOldSuffixNameIsNeverProcessedInPlaceOfTheListedOne) {
  const std::vector<uint8_t> listed = MakeWav(1, 16, 2, 44100, 1.5);
  const std::vector<uint8_t> older = MakeWav(1, 8, 1, 8000, 3.0);
  gSettings.oldFileSuffix = "_OLD";
  struct Case {
    const char* name;
    int32_t deleteAfter;
    bool takenAtTheRename;  // else there before the run
  };
  const Case cases[] = {
      {"there before the run, keeping sources", 0, false},
      {"there before the run, deleting sources", 1, false},
      {"taken just before the rename, keeping sources", 0, true},
      {"taken just before the rename, deleting sources", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFinalReport();
    fs::remove(dir / "song_OLD.wav");
    WriteBytes(dir / "song.wav", listed);
    if (c.takenAtTheRename) {
      gNameTakenAtRename.bytes = older;
      gNameTakenAtRename.name = "song_OLD.wav";
    } else {
      WriteBytes(dir / "song_OLD.wav", older);
    }
    gSettings.deleteAfterProcessing = c.deleteAfter;
    FolderWatch watch(dir);
    ASSERT_TRUE(watch.ok());
    Run("song.wav");
    if (c.takenAtTheRename) {
      EXPECT_EQ(gNameTakenAtRename.name.load(), nullptr) << "the listed file was never renamed to song_OLD.wav";
    }
    gNameTakenAtRename.name = nullptr;
    const BatchRunOutcome outcome = GetLastBatchOutcome();
    EXPECT_TRUE(outcome.problem) << Report();
    EXPECT_EQ(outcome.succeeded, 0) << Report();
    EXPECT_EQ(ReadBytes(dir / "song.wav"), listed);
    EXPECT_EQ(ReadBytes(dir / "song_OLD.wav"), older);
    EXPECT_FALSE(Exists("song_NEW.wav"));
    EXPECT_FALSE(Exists("song_TMP.WAV"));
    EXPECT_NE(Report().find("song.wav was not processed: another file, song_OLD.wav, already has the name that \"Old "
                            "File Suffix\" gives it. Nothing was renamed, processed or deleted."),
              std::string::npos)
        << Report();
    EXPECT_EQ(Report().find("Success"), std::string::npos) << Report();
    if (!c.takenAtTheRename) {
      // Refused before anything was touched: not even its temporary WAV was made.
      const std::vector<std::string> made = watch.Made();
      EXPECT_EQ(std::count(made.begin(), made.end(), "song_TMP.WAV"), 0) << "its temporary WAV was made";
    }
  }

  // The listed file already took the name in a run that was stopped.
  fs::remove(dir / "song.wav");
  gSettings.deleteAfterProcessing = 0;
  ClearFinalReport();
  Run("song.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_EQ(ReadBytes(dir / "song_OLD.wav"), older);
  const std::vector<uint8_t> d = ReadBytes(dir / "song_NEW.wav");
  ASSERT_GT(d.size(), 46u);
  EXPECT_EQ(Le32(d, 24), 8000u);
}

// After a problem in the run, the sources of later files that succeed are
// kept: the report says why once, at the first of them, in every run that
// deletes its sources.
TEST_F(BatchRunTest, SourcesKeptAfterAnEarlierProblemAreExplainedOnce) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 1, 22050, 1.0);
  const std::string kept = "File good1.wav and the source files of the later files of this run were kept, not "
                           "deleted: an earlier file of this run had a problem, and after a problem no source file is "
                           "deleted.";
  for (const int deleteAfter : {1, 1, 0}) {
    SCOPED_TRACE(deleteAfter);
    ClearFinalReport();
    for (const char* name : {"good1_NEW.wav", "good2_NEW.wav"}) fs::remove(dir / name);
    WriteBytes(dir / "bad.wav", std::vector<uint8_t>(300, 'z'));
    WriteBytes(dir / "good1.wav", wav);
    WriteBytes(dir / "good2.wav", wav);
    gSettings.deleteAfterProcessing = deleteAfter;
    Run("bad.wav\r\ngood1.wav\r\ngood2.wav");
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_EQ(ReadBytes(dir / "good1.wav"), wav);
    EXPECT_EQ(ReadBytes(dir / "good2.wav"), wav);
    EXPECT_NE(Report().find("Success: good2_NEW.wav is the new file"), std::string::npos) << Report();
    EXPECT_EQ(Report().find("was deleted"), std::string::npos) << Report();
    EXPECT_EQ(Report().find("moved to the trash"), std::string::npos) << Report();
    // Without "Delete After Processing" no source is deleted anyway.
    EXPECT_EQ(CountOf(Report(), kept), deleteAfter != 0 ? 1u : 0u) << Report();
    EXPECT_EQ(CountOf(Report(), "were kept, not deleted"), deleteAfter != 0 ? 1u : 0u) << Report();
  }
}

TEST_F(BatchRunTest, AListedFileWithoutExtensionKeepsItsName) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 1, 22050, 1.5);
  WriteBytes(dir / "take5", wav);
  Run("take5");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_EQ(ReadBytes(dir / "take5"), wav);
  EXPECT_FALSE(Exists("take5."));
  EXPECT_TRUE(Exists("take5_NEW.wav"));

  // With an old suffix the file takes it, and nothing more.
  gSettings.oldFileSuffix = "_OLD";
  WriteBytes(dir / "take6", wav);
  Run("take6");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_EQ(ReadBytes(dir / "take6_OLD"), wav);
  EXPECT_FALSE(Exists("take6"));
  EXPECT_FALSE(Exists("take6_OLD."));
  EXPECT_TRUE(Exists("take6_NEW.wav"));
}

TEST_F(BatchRunTest, TemporaryNameEqualToTheSourceIsRefusedBeforeAnythingIsDeleted) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "song.WAV", wav);
  gSettings.tmpFileSuffix = "";
  Run("song.WAV");
  EXPECT_FALSE(GetLastBatchOutcome().started);
  EXPECT_EQ(ReadBytes(dir / "song.WAV"), wav);
  EXPECT_FALSE(Exists("song_NEW.wav"));
  EXPECT_NE(Report().find("song.WAV was not processed: the file suffixes break the naming rules (You must specify a "
                          "suffix for temporary files)"),
            std::string::npos)
      << Report();
  EXPECT_NE(Report().find("1<tab>Tmp File Suffix<tab>_TMP"), std::string::npos) << Report();
}

TEST_F(BatchRunTest, AnOldDestinationIsKeptWhenTheEntryFails) {
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteBytes(dir / "bad_NEW.wav", old);
  WriteBytes(dir / "bad.wav", std::vector<uint8_t>(300, 'z'));
  Run("bad.wav");
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / "bad_NEW.wav"), old);
}

TEST_F(BatchRunTest, AnUnknownOutputFormatNeverPassesAnOldFileForItsOutput) {
  // No writer exists for these formats (the comparison is exact, and the
  // Output page stores an empty text when nothing is selected): the old file
  // of the destination's name is never this run's output. The run stops
  // before any file, naming the setting, its value and what to do, so that
  // no source is renamed and no temporary file is made for nothing.
  const std::vector<uint8_t> wav = MakeWav(1, 16, 1, 22050, 1.5);
  const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
  for (const char* format : {"FLAC", "wav", ""}) {
    SCOPED_TRACE(format);
    ClearFinalReport();
    WriteBytes(dir / "song.wav", wav);
    const std::string oldName = std::string("song_NEW.") + LowerCase(format);
    WriteBytes(dir / oldName, old);
    WriteProfileString(kSettingsSection, "Output Format", format);
    gSettings.oldFileSuffix = "_OLD";
    Run("song.wav");
    EXPECT_FALSE(GetLastBatchOutcome().started);
    EXPECT_EQ(GetLastBatchOutcome().succeeded, 0);
    EXPECT_EQ(ReadBytes(dir / "song.wav"), wav);
    EXPECT_EQ(ReadBytes(dir / oldName), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song.wav", oldName}));
    EXPECT_EQ(Report().find("Success"), std::string::npos) << Report();
    EXPECT_NE(Report().find(std::string("song.wav was not processed: the setting \"Output Format\" holds \"") + format +
                            "\", which is no output format of this program: it takes WAV, MP3 or EXT, written in "
                            "capitals. Put 1<tab>Output Format<tab>"),
              std::string::npos)
        << Report();
    fs::remove(dir / oldName);
  }
}

// The first file is taken and ended by the Stop at once, the second is never
// reached: neither was restored, and both stay in the list.
TEST_F(BatchRunTest, StopBeforeTheRunKeepsEveryNameInTheList) {
  WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 1.5));
  WriteBytes(dir / "b.wav", MakeWav(1, 16, 2, 44100, 1.5));
  SetUserAbort(1);
  Run("a.wav\r\nb.wav");
  EXPECT_EQ(GetMainFileList(), "a.wav\r\nb.wav");
  EXPECT_NE(Report().find("Aborted by user"), std::string::npos);
  EXPECT_FALSE(Exists("a_NEW.wav"));
  EXPECT_FALSE(Exists("a_TMP.WAV"));
  EXPECT_EQ(GetUserAbort(), 0);
}

TEST_F(BatchRunTest, EmptyLinesCountInTheIndexButAreSkipped) {
  WriteBytes(dir / "a.wav", MakeWav(1, 16, 1, 44100, 1.2));
  WriteBytes(dir / "b.wav", MakeWav(1, 16, 1, 44100, 1.2));
  // The progress window names every file only when the files run one after
  // another: beside an earlier one, a short file may be restored and written
  // between two looks of the window.
  gSettings.disableParallelProcessing = 1;
  Run("a.wav\r\n\r\nb.wav\r\n");
  EXPECT_EQ(GetLastBatchOutcome().entries, 2);
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 2);
  EXPECT_NE(out.str().find("Processing file 3 of 4"), std::string::npos) << out.str();
}

// A Start delivered while a run sets itself up only asks the run to stop.
class ReenteringUi : public HeadlessUi {
 public:
  explicit ReenteringUi(std::ostream& o) : HeadlessUi(o, 0) {}
  void OpenProgressWindow() override {
    HeadlessUi::OpenProgressWindow();
    if (!reentered) {
      reentered = true;
      RunBatch(GetMainWindow());
      abortAfterInnerCall = GetUserAbort();
    }
  }
  bool reentered = false;
  int abortAfterInnerCall = 0;
};

TEST_F(BatchRunTest, StartCannotReEnterARun) {
  ReenteringUi reentering(out);
  InstallUserInterface(&reentering);
  WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 1.5));
  SetMainFileList("a.wav");
  RunBatch(reentering.GetMainWindow());
  EXPECT_TRUE(reentering.reentered);
  EXPECT_EQ(reentering.abortAfterInnerCall, 1);
  EXPECT_NE(Report().find("Aborted by user"), std::string::npos);
  // One run, one header: the inner Start began nothing.
  EXPECT_EQ(CountOf(LogText(), "-------- General Data"), 1u);
  InstallUserInterface(ui.get());
}

TEST_F(BatchRunTest, ListFileAndFolderCollection) {
  WriteTextFile((dir / "list.txt").string(), "a.wav\nabs/b.wav\n*c.wav\nd e.wav\n");
  ASSERT_TRUE(LoadFileListFromListFile("list.txt"));
  EXPECT_EQ(GetMainFileList(), "a.wav\r\nd e.wav");
  EXPECT_NE(GetSessionLog().find("Illegal character \"/\" in line \"abs/b.wav\""), std::string::npos);
  WriteBytes(dir / "x.WAV", {1});
  WriteBytes(dir / "y.wav", {1});
  WriteBytes(dir / "z.mp3", {1});
  fs::create_directories(dir / "folder.wav");
  EXPECT_EQ(CollectFolderFiles("WAV"), "x.WAV\r\ny.wav");
  EXPECT_EQ(CollectFolderFiles("mp3"), "z.mp3");
  EXPECT_FALSE(LoadFileListFromListFile("missing-list.txt"));
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorOpenFile);
}

TEST_F(BatchRunTest, AListFileLineLongerThanAnyBufferIsOneName) {
  const std::string longName = std::string(300, 'n') + ".wav";
  WriteTextFile((dir / "long-list.txt").string(), longName + "\nshort.wav\n");
  ASSERT_TRUE(LoadFileListFromListFile("long-list.txt"));
  EXPECT_EQ(GetMainFileList(), longName + "\r\nshort.wav");
}

TEST_F(BatchRunTest, UnattendedNamesAreTakenInTheFolderTheCommandWasGivenIn) {
  // A remembered folder from an earlier run must not decide which file a
  // name given on the command line stands for.
  fs::create_directories(dir / "elsewhere");
  const std::vector<uint8_t> here = MakeWav(1, 16, 1, 22050, 1.5);
  const std::vector<uint8_t> there = MakeWav(1, 8, 1, 8000, 1.5);
  WriteBytes(dir / "song.wav", here);
  WriteBytes(dir / "elsewhere" / "song.wav", there);
  WriteProfileInt(kSettingsSection, "Remember Dir", 1);
  WriteProfileString(kSettingsSection, "Current Dir", (dir / "elsewhere").string());
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm", "song.wav"};
  const int status = RunFromCommandLine(3, const_cast<char**>(argv), err);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(fs::current_path(), dir);
  const std::vector<uint8_t> d = ReadBytes(dir / "song_NEW.wav");
  ASSERT_GT(d.size(), 46u) << err.str();
  EXPECT_EQ(Le32(d, 24), 22050u);
  EXPECT_FALSE(Exists("song.wav"));
  EXPECT_EQ(ReadBytes(dir / "elsewhere" / "song.wav"), there);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "song_NEW.wav"));
}

// An unattended run that ends in a shutdown tells its outcome before the
// program ends there: the report on its stream, and status 1 when a file
// failed, even where the machine may not be switched off.
TEST_F(BatchRunTest, AnUnattendedRunEndingInAShutdownReportsItsOutcomeFirst) {
  class Confirmed : public ShutdownCountdown {
   public:
    bool Run(int) override { return true; }
  } countdown;
  class NoRight : public PowerControl {
   public:
    bool EnableShutdownPrivilege() override { return false; }
    void RequestPowerOff() override { ADD_FAILURE() << "power-off asked without the right"; }
    void EndProcess(int exitCode) override { endStatus = exitCode; }
    int endStatus = -1;
  } power;
  InstallShutdownCountdown(&countdown);
  InstallPowerControl(&power);
  WriteProfileInt(kSettingsSection, "ShutDown After Processing", 1);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm", "missing.wav"};
  RunFromCommandLine(3, const_cast<char**>(argv), err);
  InstallShutdownCountdown(nullptr);
  InstallPowerControl(nullptr);
  EXPECT_EQ(power.endStatus, 1);
  const std::string said = err.str();
  EXPECT_NE(said.find("[Final Report]"), std::string::npos) << said;
  EXPECT_NE(said.find("missing.wav was not processed: the file does not exist"), std::string::npos) << said;
  EXPECT_NE(said.find("Not every file was processed."), std::string::npos) << said;
}

// A listed file that is not there is said to be missing, before anything
// else is said of it, instead of being called a file of the wrong type or
// one that could not be opened. Nothing of it failed: it raises no problem
// mark, so later sources of the run are still disposed of, and the run still
// ends with a report that not every file was processed.
TEST_F(BatchRunTest, AMissingFileIsReportedAsNotThere) {
  Run("missing.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem);
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 0);
  EXPECT_NE(Report().find("missing.wav was not processed: the file does not exist"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("does not seem to be a standard"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("Could not open file"), std::string::npos) << Report();
  EXPECT_NE(LogText().find("File missing.wav was not processed: it does not exist"), std::string::npos) << LogText();
}

// A "%s" in a file name is part of the name: the report and log lines keep
// the name whole.
TEST_F(BatchRunTest, APlaceholderInAFileNameStaysInTheNameInTheReportAndTheLog) {
  Run("miss%s.wav");
  EXPECT_NE(Report().find("miss%s.wav was not processed: the file does not exist"), std::string::npos) << Report();
  EXPECT_NE(LogText().find("File miss%s.wav was not processed: it does not exist"), std::string::npos) << LogText();
}

// "Create Log Files" decides whether an unattended run writes its log, and a
// destination folder stored with "/*" gets the log as it gets the files.
TEST_F(BatchRunTest, TheLogFollowsItsSettingAndTheTrimmedDestinationFolder) {
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 1, 22050, 0.5));
  gSettings.createLogFiles = 0;
  Run("song.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_FALSE(Exists("velmarod4_log.txt"));

  fs::create_directories(dir / "out");
  gSettings.createLogFiles = 1;
  gSettings.destinationDirectory = (dir / "out").string() + "/*";
  Run("song.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  EXPECT_TRUE(fs::exists(dir / "out" / "song_NEW.wav"));
  EXPECT_TRUE(fs::exists(dir / "out" / "velmarod4_log.txt"));
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_EQ(entry.path().string().find('*'), std::string::npos) << entry.path();
  }
}

// The built program, run as a user would.
struct ProgramResult {
  int status = -1;
  std::string err;
};

ProgramResult RunProgram(const fs::path& cwd, const std::vector<std::string>& args) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "velmarod";
  std::string cmd = "cd '" + cwd.string() + "' && '" + exe.string() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  ProgramResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) r.err.append(buffer.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST_F(BatchRunTest, HelpPrintsTheUsageOnStandardOutputAndTouchesNothing) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "velmarod";
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const fs::path logRoot = GetAppDataLogFolder();
  auto entries = [&logRoot] {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(logRoot, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  const int before = entries();
  for (const char* ask : {"--help", "-h"}) {
    SCOPED_TRACE(ask);
    // Standard error goes nowhere: the usage must come on standard output.
    const std::string cmd = "cd '" + dir.string() + "' && '" + exe.string() + "' " + ask + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    const int st = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_NE(out.find("Usage: velmarod /tbm"), std::string::npos) << out;
  }
  EXPECT_EQ(entries(), before);  // no session folder was made
}

TEST_F(BatchRunTest, TheProgramRunsUnattendedAndExitsWithTheOutcome) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "velmarod";
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteBytes(dir / "one.wav", MakeWav(1, 16, 2, 44100, 1.5));
  WriteBytes(dir / "two.WAV", MakeWav(3, 32, 1, 48000, 1.5));
  WriteBytes(dir / "skip.mp3", MakeMp3Frames(44100, 1.5));
  WriteProfileInt(kSettingsSection, "Create Log Files", 1);

  // Only the program may hold the store while it runs, to see what it leaves.
  CloseSettingsStore();
  const fs::path logRoot = GetAppDataLogFolder();
  auto sessionFolders = [&logRoot] {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(logRoot, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  const int foldersBefore = sessionFolders();
  ProgramResult ok = RunProgram(dir, {"/tbm", "/fl=*"});
  EXPECT_EQ(sessionFolders(), foldersBefore);  // the run removed its own session folder
  EXPECT_EQ(ok.status, 0) << ok.err;
  const std::string store = SettingsStore::PathFor(kRegistryKey, kProfileName);
  EXPECT_TRUE(fs::exists(store));
  EXPECT_FALSE(fs::exists(store + "-wal"));
  EXPECT_FALSE(fs::exists(store + "-shm"));
  EXPECT_NE(ok.err.find("Success: one_NEW.wav is the new file"), std::string::npos) << ok.err;
  EXPECT_NE(ok.err.find("Success: two_NEW.wav is the new file"), std::string::npos) << ok.err;
  EXPECT_NE(ok.err.find("[Processing] Processing file"), std::string::npos);
  EXPECT_FALSE(Exists("skip_NEW.wav"));
  std::string log;
  ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
  EXPECT_NE(log.find("Success: two_NEW.wav"), std::string::npos);

  WriteBytes(dir / "broken.wav", {'R', 'I', 'F', 'F'});
  ProgramResult bad = RunProgram(dir, {"/tbm", "broken.wav", "skip.mp3"});
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_TRUE(Exists("broken.wav"));

  ProgramResult usage = RunProgram(dir, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("Usage: velmarod /tbm"), std::string::npos);
}

// An unattended run over a source that ends early restores it and still
// ends with a failure status, naming the shortfall on standard error.
TEST_F(BatchRunTest, TheProgramEndsWithAFailureStatusAfterASourceThatEndsEarly) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "velmarod";
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteBytes(dir / "cut.wav", CutOffWav(6.0, 1.5));
  CloseSettingsStore();
  const ProgramResult r = RunProgram(dir, {"/tbm", "cut.wav"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Exists("cut_NEW.wav"));
  EXPECT_NE(r.err.find("Success: cut_NEW.wav is the new file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cut.wav ends early: the file holds 1.5 s of the 6.0 s of audio that its header announces "
                       "(25.0%, 4.5 s short)"),
            std::string::npos)
      << r.err;
}

// A terminate signal stops an unattended run the way Stop does: the source is
// untouched, no temporary or half-made destination is left, the log file
// tells why, and the program ends with status 1.
TEST_F(BatchRunTest, TerminateSignalStopsTheProgramLikeTheStopButton) {
  const fs::path exe = test::BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  // Long and slow enough that the run is still busy when the signal comes.
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 120.0);
  WriteBytes(dir / "long.wav", source);
  WriteProfileInt(kSettingsSection, "Create Log Files", 1);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  WriteProfileInt(kSettingsSection, "Small Pops Precision", 3);
  WriteProfileInt(kSettingsSection, "Disable Parallel Processing", 1);

  std::string output;
  bool signalled = false;
  const int status = test::RunUnattendedWatching(
      exe, dir, "long.wav",
      [&](pid_t pid, const std::string& said) {
        if (!signalled && said.find("[Processing]") != std::string::npos) {
          ::kill(pid, SIGTERM);
          signalled = true;
        }
      },
      output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(signalled) << output;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "long.wav"), source);
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "long.wav" || name == "velmarod4_log.txt") << name;
  }
  std::string log;
  ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
  EXPECT_NE(log.find("Aborted by user"), std::string::npos);
}

// A second stop signal, of any kind, ends the program at once (as the signal
// itself would) instead of waiting for the run to wind down, and the
// temporary WAV of the file being processed goes with it.
TEST_F(BatchRunTest, ASecondStopSignalEndsTheProgramAtOnceLeavingNoTemporaryWav) {
  const fs::path exe = test::BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 120.0);
  WriteBytes(dir / "long.wav", source);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  WriteProfileInt(kSettingsSection, "Small Pops Precision", 3);
  WriteProfileInt(kSettingsSection, "Disable Parallel Processing", 1);

  auto temporaryExists = [&] {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find("_TMP") != std::string::npos) return true;
    }
    return false;
  };
  std::string output;
  bool signalled = false;
  const int status = test::RunUnattendedWatching(
      exe, dir, "long.wav",
      [&](pid_t pid, const std::string& said) {
        if (signalled || said.find("[Processing]") == std::string::npos || !temporaryExists()) return;
        // Back to back: the run cannot have wound down between the two.
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGINT);
        signalled = true;
      },
      output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(signalled) << output;
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended by itself: " << output;
  // Pending together, the two may be taken in either order.
  EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
  EXPECT_EQ(ReadBytes(dir / "long.wav"), source);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string(), "long.wav");
  }
}

// Suffixes that break the naming rules (stored through a settings backup or
// the text-only pages) stop the run before any file is renamed or made.
TEST_F(BatchRunTest, SuffixesThatBreakTheNamingRulesStopTheRunBeforeAnyFile) {
  struct Case {
    const char* what;
    std::string oldSuffix, newSuffix, tmpSuffix, reason;
  };
  const Case cases[] = {
      {"old equals new", "_NEW", "_NEW", "_TMP", "Suffixes for old and new files must be different"},
      {"NUL in the new suffix", "", std::string("_A") + '\0' + "B", "_TMP", "control characters"},
      {"line break in the temporary suffix", "", "_NEW", "_T\nMP", "control characters"},
      {"slash in the old suffix", "x/", "_NEW", "_TMP", "cannot contain the character \"/\""},
  };
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "take.wav", wav);
    gSettings.oldFileSuffix = c.oldSuffix;
    gSettings.newFileSuffix = c.newSuffix;
    gSettings.tmpFileSuffix = c.tmpSuffix;
    gSettings.deleteAfterProcessing = 1;
    Run("take.wav");
    EXPECT_FALSE(GetLastBatchOutcome().started);
    EXPECT_EQ(ReadBytes(dir / "take.wav"), wav);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"take.wav"});
    EXPECT_NE(Report().find("take.wav was not processed: "), std::string::npos) << Report();
    EXPECT_NE(Report().find(c.reason), std::string::npos) << Report();
    EXPECT_EQ(Report().find("Nothing was done"), std::string::npos) << Report();
  }
}

// A listed file that is another entry's temporary file is never emptied or
// written over: that entry is refused before the run touches any file.
TEST_F(BatchRunTest, AListedFileIsNeverAnotherEntrysTemporaryFile) {
  const std::vector<uint8_t> a = MakeWav(1, 16, 2, 44100, 0.5);
  const std::vector<uint8_t> b = MakeWav(1, 16, 1, 22050, 0.7);
  WriteBytes(dir / "take.wav", a);
  WriteBytes(dir / "take_TMP.WAV", b);
  Run("take.wav\r\ntake_TMP.WAV");
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / "take.wav"), a);
  EXPECT_FALSE(Exists("take_NEW.wav"));
  EXPECT_NE(Report().find("take.wav was not processed: its temporary file take_TMP.WAV would overwrite take_TMP.WAV"),
            std::string::npos)
      << Report();
  // The other entry is processed as usual.
  EXPECT_TRUE(Exists("take_TMP_NEW.wav")) << Report();
  EXPECT_EQ(ReadBytes(dir / "take_TMP.WAV"), b);
}

}  // namespace
