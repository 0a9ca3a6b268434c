#pragma once
// What "Delete After Processing" weighs before it deletes a source, measured
// and nothing judged or said: which file a name stands for, what the source held
// as it was decoded (whole, cut short, damaged, its level and sound), whether
// it is still the very file that was decoded, and what the destination read
// back holds against it. The verdict (batch/SourceDeletionVerdict.h) judges
// these measures; its words (batch/SourceDeletionWords.h) tell the user.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "batch/DestinationReadBack.h"
#include "codec/DecodeSource.h"
#include "codec/SourceLength.h"
#include "core/ContentChecksum.h"
#include "dsp/SampleLevels.h"
#include "dsp/SoundProfile.h"
#include "dsp/WaveFile.h"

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
// and the report say so with the entry's other lines, once it is judged.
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
  bool taken = false;  // MeasureSourceShortfall measured the source

  // A WAV file whose header is weighed against its data: that data as
  // found (wavData), and whether it ends early or holds more.
  bool wav = false;
  WavDataExtent wavData;
  bool endsEarly = false;
  // Plain samples follow what its header announces: present and announced
  // say how much audio the file holds of how much announced.
  bool holdsMore = false;
  std::string present, announced, share;
  uint64_t nonFiniteSamples = 0;

  // A file of another kind: what its bytes say of its length, and what its
  // decoder handed over (frames at its rate).
  SourceLength length;
  uint64_t decodedFrames = 0;
  uint32_t decodedRate = 0;
  bool coded = false;  // decoded by a decoder, not read by the program's own WAV reader

  bool damaged = false;
  bool decodedShort = false;  // decoded, announced and share say how much
  std::string decoded;        // the audio decoded (always set for a damaged source)
  std::string decodedOf, decodedShare;
  uint64_t decodedMissingSamples = 0;  // how much less it decodes to, in samples at length.rate (rounded up)
  // It decodes to more audio than its file states of itself (a header's
  // frame count, a container's total): what was decoded is not the
  // recording the file states, and its decode is no proof of it.
  bool decodedLong = false;
  std::string decodedStated, statedBy;  // how much the file states ("10.0 s"), and what states it
  uint64_t decodeErrors = 0;            // stretches its decoder could not decode
  std::string cutShort;                 // how its bytes show it cut short ("its last frame runs
                                        // past ...")
  std::string damagedInside;            // how its bytes show it damaged inside
  // Bytes that are neither tags nor a part of its kind of file follow the
  // coded audio its file states (of beyondKind, "MP4"): no decoder reads
  // them as its recording.
  uint64_t bytesBeyond = 0;
  std::string beyondKind;
  std::string checksumsChecked;         // which checksums of its samples were checked to the end, or ""

  // Nothing proves this one whole: its length cannot be read from its
  // bytes (uncheckedWhy says why) or its decoded audio could not be counted.
  // lengthUnchecked: and sources are deleted.
  bool lengthUnknown = false;
  bool lengthUnchecked = false;
  std::string uncheckedWhy;

  bool measured = false;  // levels holds the measure of the decoded source
  SampleLevels levels;
  // The step on the program's scale below which its decoded samples hold
  // nothing of the recording: a lossy coding (Vorbis, Opus, MP3, AAC,
  // WMA...) decoded to float or fixed-point samples is vouched for by its
  // decoder to 16 bits and no finer, however fine the samples it hands over
  // (kSixteenBitStep). 0 where the samples decoded are those the file
  // stores: the step of an integer layout is noted by their measure. What a
  // destination lost is weighed above this floor, never below it
  // (NoteSourcePrecision).
  double precisionStep = 0.0;
};

// One step of 16-bit samples on the program's scale.
inline constexpr double kSixteenBitStep = 1.0 / 32767.0;

// The floor of the source's precision (precisionStep) noted in the profile
// of its sound, so that how far it stands above its own rounding noise is
// weighed there. The profile is handed over apart from the other measures:
// it is noted once it is in s.levels.
void NoteSourcePrecision(SourceShortfall& s);

// Measures a source (a WAV source's header against its data, a coded
// source's decoded audio against what its file announces). Writes no line:
// what it finds is told once the entry is judged (SourceMeasureLog of
// batch/SourceDeletionWords.h). nonFiniteSamples: the samples its decoding
// read as silence; decoded: what the decoder handed over.
SourceShortfall MeasureSourceShortfall(const std::string& source, uint64_t nonFiniteSamples,
                                       const DecodedSource& decoded);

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
// be done (the system's reason), or "".
std::string DestinationFolderSyncFault(const std::string& destination);

// How far the steps of an entry's restoration took its samples beyond full
// scale: the share of them (0 to 1) that Normalize Volume and Normalize
// Frequency took there, to be clipped or lowered by their limiters.
struct RaisedBeyond {
  double volume = 0.0;
  double frequency = 0.0;
};
// Of the restoration of the entry the calling thread works for.
RaisedBeyond RaisedBeyondOfRestoration();

// The settings of the run that a destination is weighed by: which output
// made it, and the operations that fold, raise or take out its channels and
// bands, with what they raised beyond full scale.
struct RunShape {
  std::string output;  // "WAV", "MP3", "EXT"
  bool normalizeVolume = false;
  bool balanceChannels = false;  // of Normalize Volume
  bool stereoModifiers = false;
  bool centerOnly = false;  // "Center channel only" of Stereo Modifiers
  bool filterFrequencies = false;
  int32_t normalizeVolDb = -24;  // "Normalize Vol dB"
  int32_t gainFrequencyDb = 0;   // "Gain Frequency" of Normalize Frequency
  RaisedBeyond raised;
};
// Of the entry the calling thread works for.
RunShape ShapeOfRun();

// What a destination holds below the steps its decoder gives back: an MP3
// is what its encoder made of the 16-bit samples it was handed, an external
// command's output what the command made of the WAV it was handed (one step
// of its samples: handedStep, WavSampleStep of the temporary WAV), whose
// rounding noise is in it however fine the decoded samples are. Noted in
// the profile of back (read back from a destination of the output format
// `output`), so that how far its sound stands above its own rounding noise
// is weighed on those samples, as a WAV's are on the samples written.
void NoteSamplesEncoded(const std::string& output, double handedStep, ReadBackResult& back);

// The profile of the destination's sound compared with its source's: the
// one made beside its commit, or made now (on the processors the run may
// use). Nothing is judged of a source that was not measured.
SoundComparison CompareWithSource(const SourceShortfall& source, const ReadBackResult& back);

}  // namespace velmarod
