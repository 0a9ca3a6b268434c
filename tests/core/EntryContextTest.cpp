#include "core/EntryContext.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/AudioError.h"
#include "core/SessionLog.h"

using namespace velmarod;

// The entry being decoded is the foreground entry: the threads of its
// decoders, which name no entry, work for it. The thread that starts and
// finishes the entries names none either, and must not: clearing the error
// code for the next entry, or a line of its own, would land in the entry
// being decoded, which then carries on as if its failure never happened.
TEST(EntryContextTest, TheThreadThatStartsTheEntriesNeverWorksForTheForegroundEntry) {
  SetAudioErrorCode(kAudioErrorNone);
  EntryContext decoding;
  const ForegroundEntryContext foreground(&decoding);
  // A decoder's thread: its failure is the decoding entry's.
  std::thread([] { SetAudioErrorCode(kAudioErrorReadFile); }).join();
  ASSERT_EQ(decoding.errorCode.load(), kAudioErrorReadFile);

  std::thread([] {
    const NoForegroundEntryContext runThread;
    EXPECT_EQ(CurrentEntryContext(), nullptr);
    SetAudioErrorCode(kAudioErrorNone);
    LogLine("the run thread's own line");
    // The entry it starts is its own again.
    EntryContext next;
    {
      const EntryContextScope own(&next);
      EXPECT_EQ(CurrentEntryContext(), &next);
      SetAudioErrorCode(kAudioErrorWriteFile);
    }
    EXPECT_EQ(next.errorCode.load(), kAudioErrorWriteFile);
    EXPECT_EQ(CurrentEntryContext(), nullptr);
  }).join();
  EXPECT_EQ(decoding.errorCode.load(), kAudioErrorReadFile);
  EXPECT_EQ(decoding.log.find("the run thread's own line"), std::string::npos);
  // Outside the scope a thread falls back on the foreground entry again.
  std::thread([&decoding] { EXPECT_EQ(CurrentEntryContext(), &decoding); }).join();
  SetAudioErrorCode(kAudioErrorNone);
}

// A report line that names a file says so as it is written: the entry keeps
// the file's name as a value, held apart from every other entry's; an entry
// that has no context of its own (one file at a time) keeps it with the
// report's own lines until the next entry begins. A line that names no file
// adds no name.
TEST(EntryContextTest, AReportLineThatNamesAFileLeavesTheNameWithItsEntry) {
  ClearFinalReport();
  EntryContext first, second;
  {
    const EntryContextScope own(&first);
    StartEntryReportNames();
    AppendToFinalReport("Disk full or disk quota exceeded", "");
    AppendToFinalReport("Could not create file /out/song.wav. Reason informed by the system: no room",
                        "/out/song.wav");
    EXPECT_TRUE(EntryReportNamed("song.wav"));
    EXPECT_FALSE(EntryReportNamed("/out/song.wav"));
    EXPECT_FALSE(EntryReportNamed("song.WAV"));
    EXPECT_FALSE(EntryReportNamed("song"));
  }
  {
    const EntryContextScope own(&second);
    // A line that holds the name but says it names no file.
    AppendToFinalReport("song.wav", "");
    EXPECT_FALSE(EntryReportNamed("song.wav"));
  }
  EXPECT_EQ(first.report,
            "Disk full or disk quota exceeded\nCould not create file /out/song.wav. Reason informed by the system: "
            "no room\n");
  EXPECT_EQ(first.reportNamed, std::vector<std::string>{"song.wav"});
  EXPECT_TRUE(second.reportNamed.empty());
  EXPECT_EQ(GetFinalReport(), "");

  std::thread([&second] {
    const NoForegroundEntryContext runThread;
    StartEntryReportNames();
    AppendToFinalReport("The system did not allow writing to file /tmp/song.wav. Is disk full?", "/tmp/song.wav");
    EXPECT_TRUE(EntryReportNamed("song.wav"));
    {
      // An entry with a context of its own sees only its own names.
      const EntryContextScope own(&second);
      EXPECT_FALSE(EntryReportNamed("song.wav"));
    }
    // The next entry begins.
    StartEntryReportNames();
    EXPECT_FALSE(EntryReportNamed("song.wav"));
  }).join();
  EXPECT_EQ(GetFinalReport(), "The system did not allow writing to file /tmp/song.wav. Is disk full?\n");
  EXPECT_TRUE(second.reportNamed.empty());
  ClearFinalReport();
}
