#include "core/EntryContext.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
  // Outside the scope a thread falls back on the foreground entry as before.
  std::thread([&decoding] { EXPECT_EQ(CurrentEntryContext(), &decoding); }).join();
  SetAudioErrorCode(kAudioErrorNone);
}
