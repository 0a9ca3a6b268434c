#pragma once
// What a source's header states that decides, before any decoder reads it,
// whether it may be decoded at all: a total of samples beyond the length
// limit (decoded, it would fill gigabytes for minutes only to be refused by
// its size), a sample rate that no recording has, a table of contents made
// to hold a decoder for minutes, or boxes and seek heads that lead a
// decoder round without end. Read from the first bytes of the file and
// its headers only, at once.
#include <cstdint>
#include <functional>
#include <string>

namespace velmarod {

struct SourceStatement {
  // Why no decoder may read the file ("its movie box holds 100000 tracks,
  // more than any recording has"); "" when nothing speaks against it.
  std::string refusal;
  // The total of samples (of each channel) a FLAC, WavPack, TTA, W64 or CAF
  // header states, with its rate and channels; false when it states none.
  bool totalStated = false;
  uint64_t samples = 0;
  uint32_t rate = 0;
  uint16_t channels = 0;
  // The reading ended early because stopRequested said yes: nothing above
  // was found, and nothing may be concluded from its absence.
  bool stopped = false;
};

// stopRequested is asked before every read from the disk: on a slow disk the
// first block alone takes many reads, and a run that was stopped waits for
// none of them.
SourceStatement ReadSourceStatement(const std::string& path, const std::function<bool()>& stopRequested = {});

// The most tracks, and boxes in all, an MP4 movie box may hold to be read:
// a real file holds a few tracks and some dozens of boxes (hundreds with
// many chapters or tags); a crafted one of a hundred thousand empty tracks
// holds the system's demuxer for minutes.
inline constexpr uint64_t kMostMovieTracks = 1024;
inline constexpr uint64_t kMostMovieBoxes = 65536;
// The most levels of boxes within boxes below the movie box: a real file
// has four (track, media, media information, sample table) or five; a
// crafted one of tens of thousands of user-data boxes, each in the one
// before, takes the system's demuxer past the end of its stack.
inline constexpr int kDeepestMovieBox = 16;

}  // namespace velmarod
