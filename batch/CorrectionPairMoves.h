#pragma once
// A hybrid WavPack file and its correction file are one source, which goes
// to the trash as a pair: the file first, then its correction file. A run
// ended at once between the two moves (a kill, a power cut) would leave the
// correction file alone in its folder, of no use without its file and with
// nothing naming it. So the run notes the pair before the first move (a
// small file in the program's data folder, locked until both moves are
// over), and the next run finishes the move from the note of a run that
// ended: only when the file is in the trash, moved there from its name at
// the time of the note, and the correction file still holds the bytes that
// were decoded with it. Otherwise the correction file stays where it is,
// and the next run names it with the way out.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ContentChecksum.h"

namespace velmarod {

class CorrectionPairNote {
 public:
  // source and correction as the run names them; correctionContent: what
  // the correction file held when it was decoded; sourceBytes: the size of
  // the file about to go.
  CorrectionPairNote(const std::string& source, const std::string& correction, const FileContent& correctionContent,
                     int64_t sourceBytes);
  ~CorrectionPairNote();
  CorrectionPairNote(const CorrectionPairNote&) = delete;
  CorrectionPairNote& operator=(const CorrectionPairNote&) = delete;

 private:
  std::string note_;
  int fd_ = -1;
};

// What became of the correction file of a pair whose move a run that ended
// left half done.
struct CorrectionLeftBehind {
  std::string source;      // absolute
  std::string correction;  // absolute
  bool trashed = false;    // moved to the trash now
  std::string why;         // when not: why it stays
};

// Finishes the pair moves that the notes of runs that ended left half done,
// and removes those notes. Returns each correction file found left behind.
std::vector<CorrectionLeftBehind> FinishCorrectionMovesOfEndedRuns();

}  // namespace velmarod
