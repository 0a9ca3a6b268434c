/*
 * Exercises the audio error module: the template table indexed by error code, AppendAudioErrString
 * (which sets the shared error code and appends the filled template to the session log), the errno
 * reason texts with their disk-full side effects, and the graph error describer hook. The code,
 * log, final report and disk-full note are process-wide, so SetUp resets each of them after
 * starting core services, and every test sees only its own entries. Most tests read the log
 * through OnlyEntry, which expects exactly one entry.
 */
#include "core/AudioError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "core/EntryContext.h"
#include "core/SessionLog.h"
#include "core/Startup.h"

using namespace velmarod;

namespace {

class AudioErrorTest : public ::testing::Test {
 protected:
  // Core services are started before the resets so that the clear calls act on initialised state.
  void SetUp() override {
    InitializeCoreServices();
    SetAudioErrorCode(kAudioErrorNone);
    ClearSessionLog();
    ClearFinalReport();
    ClearDiskFullNote();
  }
  // GraphErrorTexts installs a describer that captures a local counter by reference, so removing
  // it here keeps a later test from calling into a finished test's stack.
  void TearDown() override { SetGraphErrorDescriber(nullptr); }

  // The text of the single entry in the log, without "\n" and time stamp.
  static std::string OnlyEntry() {
    const std::string log = GetSessionLog();
    // The log must start with the entry's newline; otherwise the fixed cut below would slice the
    // wrong text.
    EXPECT_EQ(log.rfind("\n", 0), 0u);
    // Skips the leading newline and the stamp, 10 characters in all. A log shorter than that gives
    // an empty string, so the comparison fails instead of substr throwing.
    return log.size() >= 10 ? log.substr(10) : std::string();
  }
};

TEST_F(AudioErrorTest, TableHoldsTheTemplatesInCodeOrder) {
  const char* expected[kAudioErrorTableSize] = {
      "No error",
      "Could not allocate %ld bytes of memory when %s",
      "Could not open file %s.\nReason: %s",
      "File %s has zero length",
      "Could not determine size of file %s",
      "Could not read from file %s.\nReason: %s",
      "Could not write to file %s.\nReason: %s",
      "Could not seek file %s.\nReason: %s",
      "Could not create file %s.\nReason: %s",
      "Could not close file %s.\nReason: %s",
      "Error in routine %s: source must be stereo",
      "Error in routine %s: source must be mono",
      "Null parameter %s in routine %s",
      "Wrong parameter value in routine %s",
      "Error in routine %s: both sources must be compatible",
      "nCode out of bounds",
  };
  for (int code = 0; code < kAudioErrorTableSize; ++code) {
    EXPECT_EQ(GetAudioErrorTemplate(code), expected[code]) << code;
  }
  // Both sides just outside the table, -1 and one past the last code, give an empty template.
  EXPECT_EQ(GetAudioErrorTemplate(-1), "");
  EXPECT_EQ(GetAudioErrorTemplate(16), "");
}

// The numbers are what the log and earlier logs know the codes by: each name
// keeps its number and stands for the template it is named after.
TEST_F(AudioErrorTest, EachNamedCodeKeepsItsNumberAndItsTemplate) {
  struct Named {
    AudioErrorCode code;
    int number;
    const char* text;
  };
  const Named named[] = {
      {kAudioErrorNone, 0, "No error"},
      {kAudioErrorOutOfMemory, 1, "Could not allocate %ld bytes of memory when %s"},
      {kAudioErrorOpenFile, 2, "Could not open file %s.\nReason: %s"},
      {kAudioErrorZeroLength, 3, "File %s has zero length"},
      {kAudioErrorFileSize, 4, "Could not determine size of file %s"},
      {kAudioErrorReadFile, 5, "Could not read from file %s.\nReason: %s"},
      {kAudioErrorWriteFile, 6, "Could not write to file %s.\nReason: %s"},
      {kAudioErrorSeekFile, 7, "Could not seek file %s.\nReason: %s"},
      {kAudioErrorCreateFile, 8, "Could not create file %s.\nReason: %s"},
      {kAudioErrorCloseFile, 9, "Could not close file %s.\nReason: %s"},
      {kAudioErrorNotStereo, 10, "Error in routine %s: source must be stereo"},
      {kAudioErrorNotMono, 11, "Error in routine %s: source must be mono"},
      {kAudioErrorNullParameter, 12, "Null parameter %s in routine %s"},
      {kAudioErrorWrongParameter, 13, "Wrong parameter value in routine %s"},
      {kAudioErrorIncompatibleSources, 14, "Error in routine %s: both sources must be compatible"},
      {kAudioErrorOutOfBounds, 15, "nCode out of bounds"},
  };
  // The list must cover the whole table, so a code added to the table cannot go unchecked here.
  ASSERT_EQ(std::size(named), static_cast<size_t>(kAudioErrorTableSize));
  for (const Named& n : named) {
    EXPECT_EQ(static_cast<int>(n.code), n.number) << n.text;
    EXPECT_EQ(GetAudioErrorTemplate(n.code), n.text) << n.number;
  }
}

TEST_F(AudioErrorTest, SetsTheCodeAndLogsTheFilledTemplate) {
  // Code 12 has two placeholders: the first argument fills the parameter slot and the second fills
  // the routine slot.
  AppendAudioErrString(12, "pSrc", "Add()");
  EXPECT_EQ(GetAudioErrorCode(), 12);
  EXPECT_EQ(OnlyEntry(), "Null parameter pSrc in routine Add()");
}

TEST_F(AudioErrorTest, IntegerFirstArgumentReplacesTheLongPlaceholder) {
  AppendAudioErrString(1, 4096, "filtering file (L)");
  EXPECT_EQ(GetAudioErrorCode(), 1);
  EXPECT_EQ(OnlyEntry(), "Could not allocate 4096 bytes of memory when filtering file (L)");
}

TEST_F(AudioErrorTest, IntegerFormKeepsLargeAndNegativeCountsWhole) {
  // 5000000000 does not fit in 32 bits; seeing it whole shows that the integer form carries at
  // least 64 bits into %ld.
  AppendAudioErrString(1, int64_t{5000000000}, "copying waves");
  EXPECT_EQ(OnlyEntry(), "Could not allocate 5000000000 bytes of memory when copying waves");
  ClearSessionLog();
  AppendAudioErrString(1, -3, "x");
  EXPECT_EQ(OnlyEntry(), "Could not allocate -3 bytes of memory when x");
}

TEST_F(AudioErrorTest, OneArgumentFormLeavesLaterPlaceholders) {
  // Only the first placeholder is filled, and the reason slot stays as a literal "%s" in the
  // entry.
  AppendAudioErrString(2, "a.wav");
  EXPECT_EQ(GetAudioErrorCode(), 2);
  EXPECT_EQ(OnlyEntry(), "Could not open file a.wav.\nReason: %s");
}

TEST_F(AudioErrorTest, EmptyFirstArgumentLeavesTheTemplateAsItIs) {
  // An empty first argument leaves both placeholders unfilled: the reason is not moved forward
  // into the file slot.
  AppendAudioErrString(2, "", "reason");
  EXPECT_EQ(GetAudioErrorCode(), 2);
  EXPECT_EQ(OnlyEntry(), "Could not open file %s.\nReason: %s");
}

// A file name is put in as it is and never scanned for placeholders: the
// reason takes the template's own second placeholder, in the log and in the
// text a report names as the reason.
TEST_F(AudioErrorTest, PercentInAFileNameStaysAndTheReasonTakesItsOwnPlace) {
  AppendAudioErrString(5, "100%done.wav", "Broken pipe");
  EXPECT_EQ(OnlyEntry(), "Could not read from file 100%done.wav.\nReason: Broken pipe");
  EXPECT_EQ(GetAudioErrorText(), "Could not read from file 100%done.wav.\nReason: Broken pipe");
}

TEST_F(AudioErrorTest, CodeAboveTheTableIsRecordedAs15) {
  // 16 is one past the table. The code is recorded as 15, and the entry quotes the call with its
  // string arguments in double quotes.
  AppendAudioErrString(16, "a", "b");
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorOutOfBounds);
  EXPECT_EQ(OnlyEntry(), "nCode out of bounds in AppendAudioErrString(16,\"a\",\"b\")");
}

TEST_F(AudioErrorTest, NegativeCodeWithIntegerIsRecordedAs15) {
  AppendAudioErrString(-1, 7, "x");
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorOutOfBounds);
  EXPECT_EQ(OnlyEntry(), "nCode out of bounds in AppendAudioErrString(-1,7,\"x\")");
}

TEST_F(AudioErrorTest, OutOfBoundsTextDoesNotInterpretUserText) {
  // Format directives in the arguments appear literally, so they are never passed to a formatter.
  AppendAudioErrString(99, "%s%n", "%d");
  EXPECT_EQ(OnlyEntry(), "nCode out of bounds in AppendAudioErrString(99,\"%s%n\",\"%d\")");
}

TEST_F(AudioErrorTest, CrtErrorTextsOfTheKnownNumbers) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {0, "Unknown error code 0"},
      // Permission denied, in the library's words: no lock is behind it here.
      {13, std::strerror(EACCES)},
      {18, "Cannot move file across devices"},
  };
  for (const auto& c : cases) {
    errno = c.code;
    EXPECT_EQ(GetCrtErrorText(), c.text) << c.code;
  }
  // An ordinary errno value adds no line to the final report and raises no disk-full mark.
  errno = ENOENT;
  EXPECT_EQ(GetCrtErrorText(), std::strerror(ENOENT));
  EXPECT_TRUE(IsFinalReportEmpty());
  EXPECT_FALSE(IsDiskFullNoted());
}

TEST_F(AudioErrorTest, FullDiskOrQuotaRaisesTheDiskFullMark) {
  for (int code : {ENOSPC, EDQUOT}) {
    ClearDiskFullNote();
    errno = code;
    GetCrtErrorText();
    EXPECT_TRUE(IsDiskFullNoted()) << code;
  }
  ClearDiskFullNote();
  EXPECT_FALSE(IsDiskFullNoted());
}

TEST_F(AudioErrorTest, FullDiskAddsOneReportLinePerCall) {
  // Each disk-full reason read adds one report line: here the plain text first, then the form with
  // a line number, for two lines in all.
  errno = 28;
  EXPECT_EQ(GetCrtErrorText(), "Disk full or disk quota exceeded");
  EXPECT_EQ(GetFinalReport(), "Disk full or disk quota exceeded\n");
  errno = 28;
  EXPECT_EQ(GetErrnoReasonWithLine(812), "Disk full or disk quota exceeded - Module Audio, line 812");
  EXPECT_EQ(GetFinalReport(), "Disk full or disk quota exceeded\nDisk full or disk quota exceeded\n");
}

// Which file a full disk stopped, for the entry being worked on: the first
// write that named it, by its path, or by the audio error of a write whose
// reason is the full disk (the temporary WAV's "(Tmp)" tag dropped). Other
// errors and other entries are untouched.
TEST_F(AudioErrorTest, AFullDiskWriteNamesItsFileForItsEntryOnly) {
  struct Case {
    const char* what;
    std::function<void()> write;
    bool full;
    const char* file;
  };
  // The read case shows that the full disk is still noted for the entry but names no file, because
  // only writes name one.
  const Case cases[] = {
      {"a write told by its error number", [] { NoteDiskFullWrite(ENOSPC, "/d/a_TMP.WAV"); }, true, "/d/a_TMP.WAV"},
      {"a quota", [] { NoteDiskFullWrite(EDQUOT, "/d/a_NEW.mp3"); }, true, "/d/a_NEW.mp3"},
      {"another error", [] { NoteDiskFullWrite(EIO, "/d/a_TMP.WAV"); }, false, ""},
      {"an audio error whose reason is the full disk",
       [] {
         errno = ENOSPC;
         // The "(Tmp)" tag is stripped from the name, so the recorded file is the bare path.
         AppendAudioErrString(kAudioErrorWriteFile, "(Tmp)/d/a_TMP.WAV", GetErrnoReasonWithLine(7));
       },
       true, "/d/a_TMP.WAV"},
      {"an audio error of a read", [] {
         errno = ENOSPC;
         AppendAudioErrString(kAudioErrorReadFile, "/d/a.wav", GetCrtErrorText());
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDiskFullNote();
    ClearFinalReport();
    // Two contexts: the disk-full note belongs to the entry active during the write, while the
    // run-wide IsDiskFullNoted mark stays raised afterwards.
    EntryContext entry, other;
    {
      const EntryContextScope use(&entry);
      c.write();
      // Preset to "?" so that the cases expecting an empty name prove DiskFullMet overwrites the
      // output.
      std::string file = "?";
      EXPECT_EQ(DiskFullMet(&file), c.full);
      EXPECT_EQ(file, c.file);
    }
    EXPECT_EQ(IsDiskFullNoted(), c.full);
    const EntryContextScope use(&other);
    EXPECT_FALSE(DiskFullMet());
  }
}

TEST_F(AudioErrorTest, AFullDiskWriteIsToldOnceARunAndKeepsErrno) {
  errno = EIO;
  EXPECT_TRUE(NoteDiskFullWrite(ENOSPC, "/d/a"));
  // Noting the write leaves the caller's errno as it was.
  EXPECT_EQ(errno, EIO);
  // A second full-disk write adds no report line and does not replace the first file, "/d/a".
  EXPECT_TRUE(NoteDiskFullWrite(ENOSPC, "/d/b"));
  EXPECT_EQ(GetFinalReport(), "Disk full or disk quota exceeded\n");
  std::string file;
  EXPECT_TRUE(DiskFullMet(&file));
  EXPECT_EQ(file, "/d/a");
  // Clearing the note resets the once-a-run state, so DiskFullMet reports false again.
  ClearDiskFullNote();
  EXPECT_FALSE(DiskFullMet());
}

TEST_F(AudioErrorTest, ReadingTheReasonKeepsErrno) {
  errno = 28;
  GetCrtErrorText();
  EXPECT_EQ(errno, 28);
  errno = ENOENT;
  GetErrnoReasonWithLine(1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(AudioErrorTest, ReasonWithLineNamesThePlace) {
  errno = 18;
  EXPECT_EQ(GetErrnoReasonWithLine(57), "Cannot move file across devices - Module Audio, line 57");
}

TEST_F(AudioErrorTest, ErrnoIsPerThread) {
  errno = 0;
  std::string other;
  // errno is per thread, so 18 set in the worker does not change the main thread's 0.
  std::thread([&] {
    errno = 18;
    other = GetCrtErrorText();
  }).join();
  EXPECT_EQ(other, "Cannot move file across devices");
  EXPECT_EQ(GetCrtErrorText(), "Unknown error code 0");
}

TEST_F(AudioErrorTest, SystemErrorTextIsTheSystemMessage) {
  EXPECT_EQ(GetSystemErrorText(ENOENT), std::strerror(ENOENT));
  EXPECT_FALSE(GetSystemErrorText(987654).empty());
}

TEST_F(AudioErrorTest, GraphErrorTexts) {
  int calls = 0;
  // The describer counts its calls and returns an empty string for codes it does not know, which
  // makes the caller fall back to the hex text.
  SetGraphErrorDescriber([&](int32_t hr) {
    ++calls;
    return hr == 5 ? std::string("described five") : std::string();
  });
  // Code 0 has its own text and never reaches the describer, so calls stays 0.
  EXPECT_EQ(GetDirectShowErrorText(0), "The system did not inform an error code");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(GetDirectShowErrorText(5), "described five");
  // The hex fallback keeps all eight digits of 0x80004005 and pads 5 to two digits, "0x05".
  EXPECT_EQ(GetDirectShowErrorText(static_cast<int32_t>(0x80004005u)),
            "The system reports error code 0x80004005");
  EXPECT_EQ(calls, 2);
  // With no describer, every nonzero code takes the hex fallback.
  SetGraphErrorDescriber(nullptr);
  EXPECT_EQ(GetDirectShowErrorText(5), "The system reports error code 0x05");
}

// Failures on many threads: the code is one of the codes set (the last write
// stays) and every failure's entry is in the log.
TEST_F(AudioErrorTest, ConcurrentFailuresAreAllLogged) {
  constexpr int kThreads = 6;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Codes 10 + t % 4 for t = 0..5 give 10, 11, 12, 13, 10, 11, so the last stored code lies
        // in 10..13. Each name is unique per thread and iteration.
        AppendAudioErrString(10 + t % 4, "T" + std::to_string(t) + "_" + std::to_string(i) + "()");
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  const int code = GetAudioErrorCode();
  EXPECT_GE(code, 10);
  EXPECT_LE(code, 13);
  const std::string log = GetSessionLog();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      // Each template puts a space before the first placeholder, and the leading space anchors the
      // search at the start of the name.
      EXPECT_NE(log.find(" T" + std::to_string(t) + "_" + std::to_string(i) + "()"), std::string::npos);
    }
  }
}

}  // namespace
