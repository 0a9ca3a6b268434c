#include "batch/SourceDeletionMeasures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "batch/RunBatch.h"
#include "batch/SourceFileKind.h"
#include "codec/SampleChecksums.h"
#include "codec/SourceLength.h"
#include "codec/StoredSampleFormat.h"
#include "codec/WavSourceLength.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "dsp/ClipCounters.h"
#include "dsp/WaveFile.h"
#include "dsp/WaveFormat.h"
#include "engine/ChunkScheduler.h"

namespace velmarod {

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  // By the name its folder holds: a disk that ignores letter case may
  // number each spelling of one file apart.
  if (!path.empty() && ::stat(SpellingOnDisk(path).c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino;
}

bool NamesSameFile(const std::string& a, const std::string& b) {
  return a == b || SameFile(IdentityOf(a), IdentityOf(b));
}

namespace {

// Nothing proves a source whole: its length cannot be read from its bytes
// (why says so). A reason to keep it when sources are deleted.
void MarkLengthUnchecked(const std::string& why, SourceShortfall& s) {
  s.lengthUnknown = true;
  s.lengthUnchecked = gSettings.deleteAfterProcessing != 0;
  s.uncheckedWhy = why;
}

// It decodes to more audio than its file states (s.decoded): what was
// decoded is not the recording the file states.
void NoteDecodedLong(const SourceLength& length, SourceShortfall& s) {
  s.decodedLong = true;
  s.decodedStated = FormatAudioLength(static_cast<double>(length.statedMost) / length.rate);
  s.statedBy = length.statedBy;
}

// Bytes follow the audio its file states that are neither tags nor pieces
// of its kind: plain samples of its own layout are audio its header does not
// announce, as a WAV file's are; after coded audio, bytes that no decoder
// reads as the recording. Fewer than a WAV file's stray bytes are none.
void NoteBytesBeyond(const SourceLength& length, SourceShortfall& s) {
  const uint64_t beyond = length.bytesBeyond;
  if (beyond < kFewestUnannouncedBytes) return;
  if (length.frameBytes == 0 || length.rate == 0 || !length.counted) {
    s.bytesBeyond = beyond;
    s.beyondKind = length.kind;
    return;
  }
  if (beyond < uint64_t{kFewestUnannouncedFrames} * length.frameBytes) return;
  s.holdsMore = true;
  const double bytesPerSecond = static_cast<double>(length.frameBytes) * length.rate;
  const double announced = static_cast<double>(length.samples) / length.rate;
  s.announced = FormatAudioLength(announced);
  s.present = FormatAudioLength(announced + static_cast<double>(beyond) / bytesPerSecond);
  // Less than a tenth of a second more shows as the same length: the extra
  // bytes say what the difference is.
  if (s.present == s.announced) s.present = s.announced + " and " + std::to_string(beyond) + " bytes more";
}

// A source that is no WAV file (whose header is weighed against its data
// elsewhere): its decoded audio against what its own bytes say of its
// length, and what its decoder reported.
void MeasureSourceBytes(const std::string& source, const DecodedSource& decoded, SourceShortfall& s) {
  // A run of one entry at a time reads here on its own thread: a Stop ends
  // the reading, and the source, proved whole by nothing, stays.
  s.length = ReadSourceLength(source, [] { return GetUserAbort() != 0; });
  const SourceLength& length = s.length;
  s.decodedFrames = decoded.frames;
  s.decodedRate = decoded.rate;
  // How much was read: the frames a decoder gave at its rate; of a file the
  // program's own readers took (W64, CAF), the samples they measured, at the
  // rate its header states.
  uint64_t framesRead = decoded.frames;
  uint32_t rate = std::max<uint32_t>(decoded.rate, 1);
  if (!decoded.coded && decoded.measured && decoded.levels.channels != 0 && length.rate != 0) {
    framesRead = decoded.levels.samples / decoded.levels.channels;
    rate = length.rate;
  }
  s.decoded = FormatAudioLength(static_cast<double>(framesRead) / rate);
  s.decodeErrors = decoded.decodeErrors;
  const auto unchecked = [&](const std::string& why) { MarkLengthUnchecked(why, s); };
  if (length.wavHeader) {
    unchecked(WavHeaderFault(source));
  } else if (!length.counted || length.rate == 0) {
    unchecked(length.uncounted);
  } else if (!decoded.coded && decoded.measured) {
    // Read by the program's own readers (W64, CAF, RF64), which read all
    // that its header says is there: whether it is there, its bytes say
    // below. A reader that gave more than the header states read past it.
    if (length.statedMost != 0 && framesRead > length.statedMost) NoteDecodedLong(length, s);
  } else if (!decoded.coded || decoded.rate == 0) {
    unchecked("what its decoder gave could not be counted");
  } else {
    // In time: decoded / rate < samples / length.rate. The products are
    // taken in 128 bits: a count read from a file's bytes times the rate a
    // decoder gave may pass 64.
    unsigned __int128 heard = static_cast<unsigned __int128>(decoded.frames) * length.rate;
    unsigned __int128 held = static_cast<unsigned __int128>(length.samples) * decoded.rate;
    // The decoder is no witness of the length where the file states it: a
    // decode longer than the most the file states is of more than its
    // recording (bytes decoded as sound that are none, a count that lies).
    if (length.statedMost != 0 && heard > static_cast<unsigned __int128>(length.statedMost) * decoded.rate) {
      NoteDecodedLong(length, s);
    }
    s.decodedShort = heard < held;
    if (s.decodedShort) {
      s.decodedOf = FormatAudioLength(static_cast<double>(length.samples) / length.rate);
      // In the file's own samples, rounded up; worked out before the
      // products are scaled down for the share.
      const unsigned __int128 missing = (held - heard + decoded.rate - 1) / decoded.rate;
      s.decodedMissingSamples = missing > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(missing);
      for (; (held >> 64) != 0; heard >>= 1, held >>= 1) {
      }
      s.decodedShare = FormatPresentShare(static_cast<uint64_t>(heard), static_cast<uint64_t>(held));
    }
  }
  NoteBytesBeyond(length, s);
  s.cutShort = length.cut;
  s.damagedInside = length.damaged;
  // The checksums of its samples were checked as it was decoded, where its
  // format's own library made the temporary WAV; else they are checked now.
  const SampleChecksums sums = decoded.samplesChecked ? decoded.checksums : CheckSampleChecksums(source, length.kind);
  if (!sums.stopped) s.checksumsChecked = sums.checked;
  if (!sums.damaged.empty()) s.damagedInside += (s.damagedInside.empty() ? "" : "; ") + sums.damaged;
  // Its checksums hold with its correction file, but what was restored was
  // decoded without it: the lossy part of the recording alone.
  if (!decoded.samplesChecked && !sums.correction.path.empty()) {
    s.damagedInside += (s.damagedInside.empty() ? "" : "; ") + Format(
                                                                   "it was decoded without its correction file %s, "
                                                                   "so only the lossy part of the "
                                                                   "recording was restored",
                                                                   GetFileNamePart(sums.correction.path));
  }
  s.damaged = s.decodedShort || s.decodedLong || !s.cutShort.empty() || !s.damagedInside.empty() || s.decodeErrors != 0;
}

// Whether the source stores samples of its own (PCM, floats, a lossless
// coding), rather than a coding only a decoder turns into samples: a WAV
// file by its format tag, a file of another kind by the header of a kind
// that stores them.
bool StoresItsOwnSamples(const std::string& source, const SourceShortfall& s) {
  if (s.wav) {
    const uint16_t tag = s.wavData.formatTag;
    return tag == kWaveFormatPcm || tag == kWaveFormatIeeeFloat || tag == kWaveFormatExtensible;
  }
  StoredSampleFormat stored;
  return ReadStoredSampleFormat(source, stored);
}

// The floor of the precision of a decoded source (SourceShortfall::
// precisionStep): float or fixed-point samples a decoder made of a file that
// stores no samples of its own are a lossy coding's.
double PrecisionStepOf(const std::string& source, const DecodedSource& decoded, const SourceShortfall& s) {
  if (!decoded.measured || !decoded.coded || !decoded.levels.unrounded) return 0.0;
  return StoresItsOwnSamples(source, s) ? 0.0 : kSixteenBitStep;
}

}  // namespace

void NoteSourcePrecision(SourceShortfall& s) {
  if (s.precisionStep > 0.0) s.levels.profile.NoteStep(s.precisionStep);
}

SourceShortfall MeasureSourceShortfall(const std::string& source, uint64_t nonFiniteSamples,
                                       const DecodedSource& decoded) {
  SourceShortfall s;
  s.taken = true;
  s.coded = decoded.coded;
  s.nonFiniteSamples = nonFiniteSamples;
  s.measured = decoded.measured;
  s.levels = decoded.levels;
  WavDataExtent& extent = s.wavData;
  s.wav = MeasureWavData(source, extent);
  s.precisionStep = PrecisionStepOf(source, decoded, s);
  if (!s.wav) {
    MeasureSourceBytes(source, decoded, s);
    return s;
  }
  if (decoded.coded) {
    // A WAV file that holds MPEG audio or another codec: what its decoder
    // could not decode.
    s.decoded = FormatAudioLength(static_cast<double>(decoded.frames) / std::max<uint32_t>(decoded.rate, 1));
    s.decodeErrors = decoded.decodeErrors;
    s.damaged = s.decodeErrors != 0;
  }
  // A header written before its data was (to a pipe, or by a recording
  // that could not finish it) says nothing of the length: the data runs to
  // the end of the file, wherever that is.
  if (const std::string unstated = WavHeaderStatesNoLength(source); !unstated.empty()) {
    MarkLengthUnchecked(unstated, s);
    return s;
  }
  s.endsEarly = WavEndsEarly(extent);
  s.holdsMore = WavHoldsMoreThanAnnounced(extent);
  if (!s.endsEarly && !s.holdsMore) return s;
  const uint64_t held = s.holdsMore ? extent.announcedBytes + extent.unannouncedBytes : extent.presentBytes;
  const double rate = extent.bytesPerSecond;
  if (rate > 0) {
    s.present = FormatAudioLength(static_cast<double>(held) / rate);
    s.announced = FormatAudioLength(extent.announcedBytes / rate);
    // Less than a tenth of a second more shows as the same length: the
    // extra bytes say what the difference is.
    if (s.holdsMore && s.present == s.announced) {
      s.present = s.announced + " and " + std::to_string(extent.unannouncedBytes) + " bytes more";
    }
  } else {
    // No byte rate to turn the sizes into time: the sizes themselves.
    s.present = std::to_string(held) + " bytes";
    s.announced = std::to_string(extent.announcedBytes) + " bytes";
  }
  if (s.holdsMore) return s;
  s.share = FormatPresentShare(extent.presentBytes, extent.announcedBytes);
  return s;
}

SourceSnapshot SnapshotOf(int fd) {
  SourceSnapshot snap;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return snap;
  snap.taken = true;
  snap.dev = st.st_dev;
  snap.ino = st.st_ino;
  snap.size = st.st_size;
  snap.modified = st.st_mtim;
  return snap;
}

// Another recording saved under the name, or a file still being copied in
// when it was read, must never be deleted as if its audio were in the
// destination.
std::string SourceChangeSinceDecoding(const std::string& source, const SourceSnapshot& decoded) {
  if (!decoded.taken) return "it could not be told what the file was when it was read";
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    // A link whose file went is still there: it is named as what it is.
    const std::string link = WhyNoRegularFile(source);
    return link.empty() ? "it is no longer there" : link;
  }
  if (st.st_dev != decoded.dev || st.st_ino != decoded.ino) {
    return "its name now stands for another file than the one that was "
           "processed";
  }
  if (st.st_size != decoded.size) {
    return Format(
        "it changed while it was processed (%I64u bytes when it was "
        "read, %I64u bytes now)",
        static_cast<uint64_t>(decoded.size), static_cast<uint64_t>(st.st_size));
  }
  if (st.st_mtim.tv_sec != decoded.modified.tv_sec || st.st_mtim.tv_nsec != decoded.modified.tv_nsec) {
    return "it was modified while it was processed";
  }
  return "";
}

std::string ContentChangeSinceDecoding(const std::string& path, const FileContent& decoded) {
  if (!decoded.known) return "what it held when it was read is not known";
  // Through a link too, as it was opened for the decoding.
  FileContent now;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    now = ContentOfFile(fd, [] { return GetUserAbort() != 0; });
    ::close(fd);
  }
  if (!now.known) return "what it holds now could not be read";
  if (!SameContent(now, decoded)) return "it holds other bytes than when it was read";
  return "";
}

std::string DestinationFolderSyncFault(const std::string& destination) {
  if (SyncFolderOf(destination)) return "";
  return GetSystemErrorText(errno);
}

RaisedBeyond RaisedBeyondOfRestoration() {
  return {Clips().volNormBeyond.load(), Clips().freqNormBeyond.load()};
}

RunShape ShapeOfRun() {
  RunShape run;
  run.raised = RaisedBeyondOfRestoration();
  run.output = GetOutputFormat();
  run.normalizeVolume = gSettings.normalizeVolume != 0;
  run.balanceChannels = gSettings.balanceChannels != 0;
  run.stereoModifiers = gSettings.stereoModifiers != 0;
  run.centerOnly = gSettings.stereoModifiersCenterOnly != 0;
  run.filterFrequencies = gSettings.filterFrequencies != 0;
  run.normalizeVolDb = gSettings.normalizeVolDB;
  run.gainFrequencyDb = gSettings.gainFrequency;
  return run;
}

void NoteSamplesEncoded(const std::string& output, double handedStep, ReadBackResult& back) {
  if (!back.samplesKnown) return;
  if (output == "MP3") back.levels.profile.NoteStep(1.0 / 32767.0);
  if (output == "EXT") back.levels.profile.NoteStep(handedStep);
}

SoundComparison CompareWithSource(const SourceShortfall& source, const ReadBackResult& back) {
  if (!source.measured) return SoundComparison{};
  if (back.comparison) return *back.comparison;
  // The delay search is the comparison's work: the processors share it
  // when the run may use them all.
  const unsigned threads =
      gSettings.disableParallelProcessing != 0 ? 1u : static_cast<unsigned>(std::max(GetProcessorCount(), 1));
  return CompareSound(source.levels.profile, back.levels.profile, threads);
}

}  // namespace velmarod
