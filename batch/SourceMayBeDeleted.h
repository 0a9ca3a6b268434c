#pragma once
// What decides whether "Delete After Processing" may delete a source: which
// file a name stands for, whether the source was whole, whether it is still
// the very file that was decoded, and whether the destination read back
// holds the audio written. Each check answers with the reason to keep the
// source, or nothing when it may go; the run does the deleting.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/DestinationReadBack.h"
#include "codec/DecodeSource.h"
#include "core/ContentChecksum.h"
#include "dsp/SampleLevels.h"
#include "dsp/SoundProfile.h"

namespace velmarod {

// Which file a name stands for at one moment, so that the run deletes only
// files it made itself and never mistakes one name for another.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

FileIdentity IdentityOf(const std::string& path);

// Both exist and are one file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Two names of the same file, or the same name.
bool NamesSameFile(const std::string& a, const std::string& b);

// A source cut short (a crash or a full disk while it was recorded) is
// restored as far as it goes, but never passed off as complete: the log
// says so when it is found, the report beside the file's success line.
// A header that announces less than the file holds (a recorder that stopped
// badly) is met in the same way: what the header announces is restored, the
// rest is said to be there, and the source stays.
// Samples that were no finite number (damage in a float file) were read as
// silence: the restored file is not all of the source either.
// A coded source that decodes to less audio than its own bytes say it holds
// (its container's count, or its frames walked to the end of the file),
// whose bytes show it cut short or damaged, or whose decoder could not
// decode all of it is damaged or cut short: what was decoded is restored,
// and the source stays. One whose length cannot be read from its bytes at
// all stays too when sources are deleted: nothing proves it whole.
// The measure of the source as its decoder gave it (its own channels and
// sample type) is what the destination read back is weighed against.
struct SourceShortfall {
  bool endsEarly = false;
  bool holdsMore = false;
  std::string present, announced, share;
  std::string missing;  // how much it ends early by ("3 bytes", "40 ms")
  uint64_t nonFiniteSamples = 0;

  bool damaged = false;
  bool decodedShort = false;        // decoded, announced and share say how much
  std::string decoded;              // the audio decoded (always set for a damaged source)
  std::string decodedOf, decodedShare;
  std::string decodedMissing;       // how much less it decodes to ("40 ms")
  uint64_t decodeErrors = 0;        // stretches its decoder could not decode
  std::string cutShort;             // how its bytes show it cut short ("its last frame runs past ...")
  std::string damagedInside;        // how its bytes show it damaged inside

  // Sources are deleted, and nothing proves this one whole: its length
  // cannot be read from its bytes (why says so) or its decoded audio could
  // not be counted.
  bool lengthUnchecked = false;
  std::string uncheckedWhy;

  bool measured = false;  // levels holds the measure of the decoded source
  SampleLevels levels;
};

// Measures a source (a WAV source's header against its data, a coded
// source's decoded audio against what its file announces) and logs what it
// finds. nonFiniteSamples: the samples its decoding read as silence;
// decoded: what the decoder handed over.
SourceShortfall MeasureSourceShortfall(const std::string& source, uint64_t nonFiniteSamples,
                                       const DecodedSource& decoded);

// The report lines that say how a source restored with success falls short
// of whole or of full scale (cut short, damaged, samples that were no number
// or go beyond full scale), each a complete line; none when it does not.
std::vector<std::string> SourceShortfallReport(const std::string& source, const SourceShortfall& shortfall);

// Whether what a source lacks keeps it from being deleted (it ends early,
// holds more than announced, was not decoded whole, had samples that were
// no number, or its length could not be checked).
bool ShortfallKeepsSource(const SourceShortfall& shortfall);

// "N samples of NAME were not numbers and were read as silence", untranslated
// (for the log) or translated (for the report).
std::string NonFiniteSamplesText(const std::string& source, uint64_t count, bool translated);

// What a source file was when it was opened for decoding: the file itself
// (device and inode), its size and its modification time.
struct SourceSnapshot {
  bool taken = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec modified {};
};

SourceSnapshot SnapshotOf(int fd);

// Why the name of a source no longer leads to the very file that was
// decoded, unchanged since; "" when it does.
std::string SourceChangeSinceDecoding(const std::string& source, const SourceSnapshot& decoded);

// Why the regular file under path no longer holds the bytes it held when it
// was read (decoded: their size and checksum then); "" when it holds them
// still. Its size and times may stay while its bytes change: a file written
// over in place, its times set back.
std::string ContentChangeSinceDecoding(const std::string& path, const FileContent& decoded);

// Writes the folder of the destination to the disk, so that the new name
// survives a power cut before the source may go. Returns why that could not
// be done (the system's reason, logged here), or "".
std::string DestinationFolderSyncFault(const std::string& destination);

// Why a source restored with success is kept instead of deleted; an empty
// reason when it may be deleted. reported: the reason is a problem of the
// run, said in the report too (otherwise only in the log).
// folderSyncFault: what DestinationFolderSyncFault said of the destination;
// sourceChange: what SourceChangeSinceDecoding said of the source.
struct SourceKept {
  std::string reason;
  bool reported = false;
  bool earlierProblem = false;  // kept only because an earlier file of the run had a problem
};
SourceKept ReasonToKeepSource(const SourceShortfall& shortfall, bool earlierProblem, const std::string& folderSyncFault,
                              const std::string& sourceChange);

// A run that deletes its sources reads each destination back before its
// success: it must hold the audio written, within a frame of its format,
// and only finite samples; and it must still hold the sound of its source
// as the source's decoder gave it (a setting that brings a recording to
// silence, clips it or raises its noise must not cost the source):
// - not only silence where its source holds sound;
// - the sound of its source, as CompareSound (dsp/SoundProfile.h) weighs
//   their profiles: its level over time following the source's in the
//   bands that carry most of the source's sound, their overall levels
//   matched (so that any gain holds it), and no such band taken out; the
//   report names what to look at (Filter Frequencies for bands taken out,
//   the output's channels or Stereo Modifiers for channels that cancelled);
// - in a WAV file, each channel holding at least kCoarseValues different
//   sample values where its source's channel holds kManyValues or more: a
//   recording far below the smallest step of the destination's samples
//   becomes a few steps of noise, however loud they are;
// - no more than kClippedShareLimit of its samples clipped beyond the share
//   of loud samples in its source: those cut flat at full scale, and those
//   of its source beyond full scale that it holds at full scale (a float
//   file holds them as they are; a gain or a limiter that brought them into
//   range leaves few at full scale);
// - after Normalize Volume with "Balance Channels", no channel raised more
//   than kChannelRiseLimitDb against the other: the hiss of a dead channel
//   would become noise louder than the music.
// - when the two channels of its source were folded into one (a mono output,
//   or "Center channel only" of Stereo Modifiers), their fold no more than
//   kFoldFallLimitDb below the mean of their levels, weighed as the ear
//   hears them (SoundProfile::FoldLevelDb): two channels that share the
//   music fold within a few dB (one channel stored twice: 0, channels that
//   share nothing: -3), one of them in reversed polarity cancels it and
//   leaves only what the channels do not share, such as the reverb, whose
//   level follows the music so well that the sound comparison passes it.
// written: the audio the run wrote, or null when it could not be measured;
// back: the destination as ReadBackDestination read it (unused without
// written). Touches no file and writes no line: the fault (translated, for
// the report; "" when the destination holds what it must) and the lines for
// the log are returned. soundLost: the destination is whole but does not
// hold the sound of its source; that file stays, and the fault is complete
// report lines, one for each measure that fails.
inline constexpr double kClippedShareLimit = 0.001;
inline constexpr uint32_t kCoarseValues = 8;
inline constexpr double kChannelRiseLimitDb = 40.0;
inline constexpr double kFoldFallLimitDb = 6.0;
struct DestinationCheck {
  std::string fault;
  bool soundLost = false;
  std::vector<std::string> log;
};
DestinationCheck CheckReadBack(const std::string& destination, const AudioLength* written,
                               const SourceShortfall& source, const ReadBackResult& back);

}  // namespace velmarod
