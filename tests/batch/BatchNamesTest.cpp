// Names of one list entry, the destination folder trim, the list walk, the
// processing-time text and the sample-type rule.
#include <gtest/gtest.h>

#include <utility>

#include "batch/EntryNames.h"
#include "batch/RunBatch.h"
#include "batch/SampleTypeChoice.h"
#include "core/AppFolders.h"

using namespace velmarod;

namespace {

struct NameCase {
  const char* entry;
  const char* format;
  const char* folder;
  const char* oldSuffix;
  const char* source;
  const char* destination;
  const char* temporary;
};

TEST(EntryNames, FollowTheSuffixesFormatAndFolderAndKeepTheEntrysCase) {
  const NameCase cases[] = {
      {"song.wav", "WAV", "", "", "song.wav", "song_NEW.wav", "song_TMP.WAV"},
      {"Song.Wav", "WAV", "", "_OLD", "Song_OLD.Wav", "Song_NEW.wav", "Song_TMP.WAV"},
      {"song.wav", "MP3", "", "", "song.wav", "song_NEW.mp3", "song_TMP.WAV"},
      {"song.wav", "EXT", "", "", "song.wav", "song_NEW.xyz", "song_TMP.WAV"},
      {"song.wav", "WAV", "/out", "", "song.wav", "/out/song_NEW.wav", "/out/song_TMP.WAV"},
      {"take5", "WAV", "", "", "take5", "take5_NEW.wav", "take5_TMP.WAV"},
      {"take5", "WAV", "", "_OLD", "take5_OLD", "take5_NEW.wav", "take5_TMP.WAV"},
      {"a.b.mp3", "WAV", "", "", "a.b.mp3", "a.b_NEW.wav", "a.b_TMP.WAV"},
      // A folder with a dot in its name: every name stays beside the source
      // and ends as the file's own name does.
      {"./take1", "WAV", "", "", "./take1", "./take1_NEW.wav", "./take1_TMP.WAV"},
      {"./take1", "WAV", "", "_OLD", "./take1_OLD", "./take1_NEW.wav", "./take1_TMP.WAV"},
      {"rec.d/take1", "WAV", "", "", "rec.d/take1", "rec.d/take1_NEW.wav", "rec.d/take1_TMP.WAV"},
      {"rec.d/take1", "MP3", "", "_OLD", "rec.d/take1_OLD", "rec.d/take1_NEW.mp3", "rec.d/take1_TMP.WAV"},
      {"rec.d/take1.wav", "WAV", "", "_OLD", "rec.d/take1_OLD.wav", "rec.d/take1_NEW.wav", "rec.d/take1_TMP.WAV"},
      {"rec.d/take1", "WAV", "/out", "", "rec.d/take1", "/out/take1_NEW.wav", "/out/take1_TMP.WAV"},
  };
  for (const NameCase& c : cases) {
    const EntryNames n = BuildEntryNames(c.entry, c.format, c.folder, c.oldSuffix, "_NEW", "_TMP", "WAV", "XYZ");
    EXPECT_EQ(n.source, c.source) << c.entry << " " << c.format;
    EXPECT_EQ(n.destination, c.destination) << c.entry << " " << c.format;
    EXPECT_EQ(n.temporary, c.temporary) << c.entry << " " << c.format;
  }
}

TEST(EntryNames, TemporaryExtensionSwitchNamesTemporaryAndWavDestination) {
  const EntryNames n = BuildEntryNames("song.wav", "WAV", "", "", "_NEW", "_TMP", "W64", "XYZ");
  EXPECT_EQ(n.temporary, "song_TMP.W64");
  EXPECT_EQ(n.destination, "song_NEW.w64");
  EXPECT_EQ(n.outputExtension, "W64");
}

// Two entries in flight at once must not share a name, whatever its letter
// case: on a FAT or exFAT disk "Take.wav" and "take.WAV" are one file, and
// an entry working on it beside another would take that entry's temporary
// WAV for another run's. The later entry waits instead.
TEST(EntryNames, EntriesThatShareANameInAnyLetterCaseAreNeverInFlightAtOnce) {
  struct Case {
    const char* first;
    const char* second;
    const char* oldSuffix;
    bool share;
  };
  const Case cases[] = {
      {"a.wav", "b.wav", "", false},
      {"a.wav", "a.wav", "", true},
      {"./a.wav", "a.wav", "", true},
      // Two listed names for one file on a disk that ignores letter case.
      {"Take.wav", "take.WAV", "", true},
      {"TAKE.WAV", "take.wav", "_OLD", true},
      // The second one's listed name is the first one's destination or
      // temporary file, in another letter case.
      {"take.wav", "take_new.WAV", "", true},
      {"take.wav", "Take_tmp.wav", "", true},
      // The second one's old-suffix name is the first one's listed name.
      {"Take_OLD.wav", "take.wav", "_OLD", true},
      {"take.wav", "take2.wav", "_OLD", false},
  };
  for (const Case& c : cases) {
    const EntryNames first = BuildEntryNames(c.first, "WAV", "", c.oldSuffix, "_NEW", "_TMP", "WAV", "XYZ");
    const EntryNames second = BuildEntryNames(c.second, "WAV", "", c.oldSuffix, "_NEW", "_TMP", "WAV", "XYZ");
    EXPECT_EQ(EntriesShareAName(c.first, first, c.second, second), c.share) << c.first << " " << c.second;
    EXPECT_EQ(EntriesShareAName(c.second, second, c.first, first), c.share) << c.second << " " << c.first;
  }
}

TEST(DestinationFolder, TrailingWildcardsLineEndsAndSeparatorsGoButRootStays) {
  EXPECT_EQ(TrimDestinationFolder("/out/"), "/out");
  EXPECT_EQ(TrimDestinationFolder("/out/*"), "/out");
  EXPECT_EQ(TrimDestinationFolder("/out//*?\r\n"), "/out");
  EXPECT_EQ(TrimDestinationFolder("/"), "/");
  EXPECT_EQ(TrimDestinationFolder("/*"), "/");
  EXPECT_EQ(TrimDestinationFolder(""), "");
  EXPECT_EQ(TrimDestinationFolder("/a*b/"), "/a*b");
}

// The list walk as the run once made it: the entry is the text before the
// first CR, and the remaining list is cut down to what follows the CR and
// the character after it.
std::string TakeFromRemaining(std::string& remaining) {
  const size_t cr = remaining.find('\r');
  if (remaining.empty() || cr == std::string::npos) {
    std::string entry = remaining;
    remaining.clear();
    return entry;
  }
  std::string entry = remaining.substr(0, cr);
  remaining = cr + 2 <= remaining.size() ? remaining.substr(cr + 2) : std::string();
  return entry;
}

TEST(FileList, EntriesAreTakenAtCrLfAndTheTrailingEmptyLineCounts) {
  const std::string list = "a.wav\r\n\r\nb.wav\r\n";
  EXPECT_EQ(CountListEntries(list), 4);
  size_t position = 0;
  EXPECT_EQ(TakeNextEntryAt(list, position), "a.wav");
  EXPECT_EQ(TakeNextEntryAt(list, position), "");
  EXPECT_EQ(TakeNextEntryAt(list, position), "b.wav");
  EXPECT_EQ(position, list.size());
  const std::string single = "only.wav";
  EXPECT_EQ(CountListEntries(single), 1);
  position = 0;
  EXPECT_EQ(TakeNextEntryAt(single, position), "only.wav");
  EXPECT_EQ(position, single.size());
}

// The run walks its list by position; entries and their ends are the same
// as when the remaining list is cut down after every entry.
TEST(FileList, WalkingByPositionTakesTheSameEntries) {
  for (const std::string& list : {std::string("a.wav\r\n\r\nb.wav\r\n"), std::string("only.wav"), std::string("\r\n"),
                                 std::string("x\ry"), std::string("a\r"), std::string("")}) {
    SCOPED_TRACE(list);
    std::string remaining = list;
    size_t position = 0;
    do {
      EXPECT_EQ(TakeNextEntryAt(list, position), TakeFromRemaining(remaining));
      EXPECT_EQ(list.substr(position), remaining);
    } while (!remaining.empty());
    EXPECT_EQ(position, list.size());
  }
}

TEST(ProcessingTime, HoursAreNotWrapped) {
  EXPECT_EQ(FormatProcessingTime(0), "00:00:00");
  EXPECT_EQ(FormatProcessingTime(3725999), "01:02:05");
  EXPECT_EQ(FormatProcessingTime(360000000u), "100:00:00");
}

// Lengths and shares in the line about a source that ends early are rounded
// down, so a file that misses anything never reads as whole.
TEST(SourceShortfallTexts, LengthsAndSharesAreRoundedDown) {
  const std::pair<double, const char*> lengths[] = {
      {0.0, "0.0 s"},    {-1.0, "0.0 s"},    {2.0, "2.0 s"},       {2.99, "2.9 s"},         {59.99, "59.9 s"},
      {60.0, "1:00"},    {245.7, "4:05"},    {3599.9, "59:59"},    {3723.0, "1:02:03"},     {360000.0, "100:00:00"},
  };
  for (const auto& [seconds, text] : lengths) EXPECT_EQ(FormatAudioLength(seconds), text) << seconds;
  struct Share {
    uint64_t present, announced;
    const char* text;
  };
  for (const Share c : {Share{50, 100, "50.0%"}, Share{0, 100, "0.0%"}, Share{9999, 10000, "99.9%"},
                        Share{1, 3, "33.3%"}, Share{2, 3, "66.6%"}, Share{4000000000u, 4294967294u, "93.1%"},
                        Share{100, 100, "100.0%"}}) {
    EXPECT_EQ(FormatPresentShare(c.present, c.announced), c.text) << c.present << "/" << c.announced;
  }
}

TEST(SampleTypeRule, EveryRowOfTheRule) {
  struct Row {
    const char* format;
    int match, isFloat, depth;
    bool read;
    uint16_t tag, bits;
    SampleType want;
  };
  const Row rows[] = {
      {"MP3", 1, 1, 64, true, 3, 64, SampleType::Short},
      {"EXT", 0, 1, 64, false, 0, 0, SampleType::Short},
      {"wav", 0, 0, 24, false, 0, 0, SampleType::Short},
      {"WAV", 1, 0, 16, true, 3, 64, SampleType::Double},
      {"WAV", 1, 0, 16, true, 3, 32, SampleType::Float},
      {"WAV", 1, 0, 16, true, 1, 8, SampleType::Byte},
      {"WAV", 1, 0, 16, true, 1, 16, SampleType::Short},
      {"WAV", 1, 0, 16, true, 1, 24, SampleType::Int24},
      {"WAV", 1, 0, 16, true, 1, 32, SampleType::Int},
      {"WAV", 1, 0, 16, true, 1, 20, SampleType::Short},
      {"WAV", 1, 1, 8, false, 0, 0, SampleType::Float},
      {"WAV", 1, 0, 8, false, 0, 0, SampleType::Short},
      {"WAV", 0, 1, 64, false, 0, 0, SampleType::Double},
      {"WAV", 0, 1, 24, false, 0, 0, SampleType::Float},
      {"WAV", 0, 0, 8, false, 0, 0, SampleType::Byte},
      {"WAV", 0, 0, 24, false, 0, 0, SampleType::Int24},
      {"WAV", 0, 0, 32, false, 0, 0, SampleType::Int},
      {"WAV", 0, 0, 64, false, 0, 0, SampleType::Short},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ChooseSampleType(r.format, r.match, r.isFloat, r.depth, r.read, r.tag, r.bits), r.want)
        << r.format << " match " << r.match << " float " << r.isFloat << " depth " << r.depth << " bits " << r.bits;
  }
}

}  // namespace
