#include "core/SessionLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/EntryContext.h"
#include "core/Settings.h"
#include "core/Startup.h"

using namespace velmarod;

namespace {

constexpr const char* kMirror = "Previous Session Log";

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    gSettings.logToRegistry = 0;
    WriteProfileString(kSettingsSection, kMirror, "");
    ClearSessionLog();
    ClearFinalReport();
  }
  void TearDown() override { gSettings.logToRegistry = 0; }
};

// The entry text after "\n" and the time stamp, checking the stamp's form.
std::string EntryText(const std::string& entry) {
  static const std::regex stamp("^\n[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
  EXPECT_TRUE(std::regex_search(entry, stamp)) << entry;
  return entry.size() >= 10 ? entry.substr(10) : std::string();
}

struct FillCase {
  const char* text;
  const char* a1;
  const char* a2;
  const char* a3;
  const char* expected;
};

class FillPlaceholdersTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillPlaceholdersTest, FillsInOrderAndStopsAtTheFirstEmptyArgument) {
  const FillCase& c = GetParam();
  EXPECT_EQ(FillPlaceholders(c.text, c.a1, c.a2, c.a3), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, FillPlaceholdersTest,
    ::testing::Values(
        FillCase{"open %s as %s", "a.wav", "", "", "open a.wav as %s"},
        FillCase{"open %s as %s", "", "b", "", "open %s as %s"},
        FillCase{"open %s as %s", "a", "b", "", "open a as b"},
        FillCase{"%s %s %s", "1", "2", "3", "1 2 3"},
        FillCase{"%s %s %s", "1", "", "3", "1 %s %s"},
        FillCase{"100%", "x", "", "", "100x"},
        FillCase{"no placeholder", "x", "y", "", "no placeholder"},
        FillCase{"", "x", "", "", ""},
        // any character after "%" goes with it
        FillCase{"a%db%xc%qd", "1", "2", "3", "a1b2c3d"},
        // "%ld" is one placeholder
        FillCase{"Could not allocate %ld bytes of memory when %s", "4096", "filtering file (L)", "",
                 "Could not allocate 4096 bytes of memory when filtering file (L)"},
        FillCase{"end %l", "x", "", "", "end x"},
        // a "%" brought in by an argument is never taken for a placeholder
        FillCase{"file %s.\nReason: %s", "50%off.wav", "disk full", "",
                 "file 50%off.wav.\nReason: disk full"},
        FillCase{"Could not open file %s.\nReason: %s", "miss%s.wav", "No such file", "",
                 "Could not open file miss%s.wav.\nReason: No such file"},
        FillCase{"%s then %s then %s", "%s", "%d", "x", "%s then %d then x"},
        // arguments are never interpreted
        FillCase{"[%s]", "%n%s%d", "", "", "[%n%s%d]"},
        // a multi-byte character after "%" is replaced whole
        FillCase{"x%\xC3\xA9y", "Z", "", "", "xZy"}));

TEST_F(SessionLogTest, LogLineAppendsNewlineTimeAndFilledText) {
  LogLine("Opening file %s (%d)", "a.wav", "2");
  const std::string log = GetSessionLog();
  EXPECT_EQ(EntryText(log), "Opening file a.wav (2)");
  EXPECT_EQ(log.size(), 10 + std::string("Opening file a.wav (2)").size());
}

TEST_F(SessionLogTest, EmptyTextLogsOnlyTheStamp) {
  LogLine("");
  const std::string log = GetSessionLog();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(EntryText(log), "");
  EXPECT_EQ(log.back(), ' ');
}

TEST_F(SessionLogTest, LogLineWithIntWritesSignedDecimal) {
  LogLineWithInt("value %d of %s", -42, "x");
  EXPECT_EQ(EntryText(GetSessionLog()), "value -42 of x");
}

TEST_F(SessionLogTest, OneArgumentFormServesAsCallback) {
  void (*callback)(const std::string&) = &LogLine;
  callback("from a callback");
  EXPECT_EQ(EntryText(GetSessionLog()), "from a callback");
}

TEST_F(SessionLogTest, AppendSessionLogReturnsTheWholeLog) {
  EXPECT_EQ(AppendSessionLog("\n-------- General Data\n"), "\n-------- General Data\n");
  EXPECT_EQ(AppendSessionLog("more"), "\n-------- General Data\nmore");
  EXPECT_EQ(AppendSessionLog(""), "\n-------- General Data\nmore");
  EXPECT_FALSE(IsSessionLogEmpty());
  ClearSessionLog();
  EXPECT_TRUE(IsSessionLogEmpty());
  EXPECT_EQ(AppendSessionLog(""), "");
}

TEST_F(SessionLogTest, MirrorFollowsLogToRegistry) {
  AppendSessionLog("before;");
  gSettings.logToRegistry = 1;
  AppendSessionLog("during;");
  LogLine("entry %s", "x");
  gSettings.logToRegistry = 0;
  AppendSessionLog("after;");

  const std::string mirror = GetProfileString(kSettingsSection, kMirror, "missing");
  const std::string log = GetSessionLog();
  ASSERT_EQ(log.rfind("before;during;", 0), 0u);
  // The mirror holds exactly what was appended while the setting was on.
  const std::string between = log.substr(7, log.size() - 7 - 6);
  EXPECT_EQ(mirror, between);
  EXPECT_EQ(EntryText(mirror.substr(7)), "entry x");
}

// The lines an entry holds back until it finishes reach the mirror as they
// are written: a session ended at once never finishes the entry, and its
// mirrored log still tells how far the entry came. Added to the log at the
// entry's end, they are not mirrored twice.
TEST_F(SessionLogTest, TheMirrorTakesTheLinesAnEntryHoldsBackAsTheyComeAndOnce) {
  gSettings.logToRegistry = 1;
  AppendSessionLog("header;");
  EntryContext entry;
  {
    EntryContextScope use(&entry);
    LogLine("Parsing input file 100%");
  }
  EXPECT_EQ(GetSessionLog(), "header;");
  const std::string mirror = GetProfileString(kSettingsSection, kMirror, "");
  ASSERT_EQ(mirror.rfind("header;", 0), 0u) << mirror;
  EXPECT_EQ(EntryText(mirror.substr(7)), "Parsing input file 100%");
  FlushEntryContext(entry);
  EXPECT_EQ(GetSessionLog(), mirror);
  EXPECT_EQ(GetProfileString(kSettingsSection, kMirror, ""), mirror);
}

TEST_F(SessionLogTest, MirrorKeepsGrowingAfterTheLogIsEmptied) {
  gSettings.logToRegistry = 1;
  AppendSessionLog("one;");
  ClearSessionLog();
  AppendSessionLog("two;");
  EXPECT_EQ(GetProfileString(kSettingsSection, kMirror, ""), "one;two;");
  EXPECT_EQ(GetSessionLog(), "two;");
}

TEST_F(SessionLogTest, EmptyAppendDoesNotTouchTheMirror) {
  gSettings.logToRegistry = 1;
  // An integer value would be replaced by a text if anything were written.
  WriteProfileInt(kSettingsSection, kMirror, 7);
  AppendSessionLog("");
  EXPECT_EQ(GetProfileInt(kSettingsSection, kMirror, -1), 7);
}

TEST_F(SessionLogTest, FinalReportCollectsLines) {
  EXPECT_TRUE(IsFinalReportEmpty());
  AppendToFinalReport("first problem");
  AppendToFinalReport("");
  AppendToFinalReport("second 100% problem %s");
  EXPECT_EQ(GetFinalReport(), "first problem\n\nsecond 100% problem %s\n");
  EXPECT_FALSE(IsFinalReportEmpty());
  ClearFinalReport();
  EXPECT_EQ(GetFinalReport(), "");
}

// A line an entry's later line says again is taken back out of the entry's
// own lines, held or written since it began, never out of an earlier
// entry's, and only a whole line.
TEST_F(SessionLogTest, AnEntryTakesBackOnlyItsOwnLine) {
  AppendToFinalReport("Disk full");
  StartEntryReportNames();
  AppendToFinalReport("Disk full or more");
  EXPECT_FALSE(DropEntryReportLine("Disk full or"));
  AppendToFinalReport("Disk full");
  AppendToFinalReport("last");
  EXPECT_TRUE(DropEntryReportLine("Disk full"));
  EXPECT_EQ(GetFinalReport(), "Disk full\nDisk full or more\nlast\n");
  EXPECT_FALSE(DropEntryReportLine("Disk full"));
  EntryContext entry;
  {
    EntryContextScope use(&entry);
    AppendToFinalReport("first");
    AppendToFinalReport("Disk full");
    EXPECT_TRUE(DropEntryReportLine("Disk full"));
    EXPECT_FALSE(DropEntryReportLine("Disk full"));
  }
  FlushEntryContext(entry);
  EXPECT_EQ(GetFinalReport(), "Disk full\nDisk full or more\nlast\nfirst\n");
}

TEST_F(SessionLogTest, CopiesDoNotFollowLaterAppends) {
  AppendSessionLog("a");
  const std::string copy = GetSessionLog();
  AppendSessionLog("b");
  EXPECT_EQ(copy, "a");
}

// Checks that text is exactly a sequence of whole entries
// "\nHH:MM:SS thread T line I end", each (T, I) once, kThreads x lines in all.
void ExpectWholeEntries(const std::string& text, int threads, int lines) {
  static const std::regex entry("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] thread ([0-9]+) line ([0-9]+) end");
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.front(), '\n');
  std::vector<char> seen(static_cast<std::size_t>(threads * lines), 0);
  std::size_t count = 0;
  std::size_t pos = 1;
  while (pos <= text.size()) {
    std::size_t next = text.find('\n', pos);
    if (next == std::string::npos) {
      next = text.size();
    }
    const std::string piece = text.substr(pos, next - pos);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(piece, m, entry)) << "torn entry: " << piece;
    const int t = std::stoi(m[1].str());
    const int i = std::stoi(m[2].str());
    ASSERT_TRUE(t < threads && i < lines) << piece;
    char& mark = seen[static_cast<std::size_t>(t * lines + i)];
    ASSERT_EQ(mark, 0) << "duplicate " << piece;
    mark = 1;
    ++count;
    pos = next + 1;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(threads * lines));
}

void LogFromThreads(int threads, int lines) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) {
        LogLine("thread %s line %s end", std::to_string(t), std::to_string(i));
        AppendToFinalReport("report " + std::to_string(t) + "-" + std::to_string(i));
        if (i % 50 == 0) {
          (void)AppendSessionLog("");  // readers take whole copies meanwhile
        }
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
}

void ExpectWholeReportLines(int threads, int lines) {
  std::istringstream report(GetFinalReport());
  std::set<std::string> seen;
  for (std::string line; std::getline(report, line);) {
    EXPECT_EQ(line.rfind("report ", 0), 0u) << line;
    EXPECT_TRUE(seen.insert(line).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines));
}

// Many threads log at once: every entry arrives once and whole, and the final
// report loses no line either.
TEST_F(SessionLogTest, ConcurrentWritersLoseAndTearNothing) {
  constexpr int kThreads = 8;
  constexpr int kLines = 5000;
  LogFromThreads(kThreads, kLines);
  ExpectWholeEntries(GetSessionLog(), kThreads, kLines);
  ExpectWholeReportLines(kThreads, kLines);
}

// The same with the registry mirror on: the mirror holds the same whole entries.
TEST_F(SessionLogTest, ConcurrentWritersKeepTheMirrorWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  gSettings.logToRegistry = 1;
  LogFromThreads(kThreads, kLines);
  gSettings.logToRegistry = 0;
  ExpectWholeEntries(GetSessionLog(), kThreads, kLines);
  ExpectWholeEntries(GetProfileString(kSettingsSection, kMirror, ""), kThreads, kLines);
  EXPECT_EQ(GetProfileString(kSettingsSection, kMirror, ""), GetSessionLog());
}

TEST_F(SessionLogTest, EntriesFromManyThreadsStayInTimeOrder) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        LogLine("tick");
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  const std::string log = GetSessionLog();
  // Stamps are taken under the lock, so they never go backwards (within one day).
  std::string previous = "00:00:00";
  std::size_t pos = 0;
  int count = 0;
  while ((pos = log.find('\n', pos)) != std::string::npos) {
    const std::string stamp = log.substr(pos + 1, 8);
    if (stamp < previous) {
      EXPECT_EQ(previous.substr(0, 2), "23") << "went back from " << previous << " to " << stamp;
    }
    previous = stamp;
    ++pos;
    ++count;
  }
  EXPECT_EQ(count, 800);
}

TEST(FormatStringTest, FormatsAndCutsAt1023Characters) {
  EXPECT_EQ(FormatString("Could not create file %s. Reason informed by the system: %s", "a%s.wav", "denied"),
            "Could not create file a%s.wav. Reason informed by the system: denied");
  EXPECT_EQ(FormatString("%.1lf%c samples", 4.25, '%'), "4.2% samples");
  const std::string longName(2000, 'n');
  EXPECT_EQ(FormatString("[%s]", longName), "[" + std::string(1022, 'n'));
  EXPECT_EQ(FormatString("%s", std::string(1023, 'n')).size(), 1023u);
  // Characters, not bytes: a two-byte character counts once and is never split.
  std::string accented;
  for (int i = 0; i < 1100; ++i) {
    accented += "\xC3\xA9";
  }
  EXPECT_EQ(FormatString("%s", accented), accented.substr(0, 2 * 1023));
}

TEST(LogTimeStampTest, HasTheFixedForm) {
  EXPECT_TRUE(std::regex_match(LogTimeStamp(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ")));
}

}  // namespace
