#include "batch/DestinationReadBack.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/Mp3ReadBehind.h"
#include "codec/MpegDecoder.h"
#include "core/ContentChecksum.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/WavImage.h"
#include "dsp/WaveFile.h"
#include "engine/ChunkScheduler.h"

namespace velmarod {

namespace {

// One frame of the coded formats: an MPEG audio frame holds 1152 samples;
// what the decoding graph reads (FLAC, Vorbis, AAC and others) comes in
// blocks of at most 4096 samples in common use.
constexpr uint64_t kMpegFrameSamples = 1152;
constexpr uint64_t kCodedBlockSamples = 4096;

// The WAV file opened with the program's WAV reader; format and data as it
// reads them. False (nothing open) when it is no WAV file whose samples the
// program can read.
bool OpenReadableWav(const std::string& path, wioFile& record,
                     const wioMessageCallback& log = [](const std::string& text) { LogLine(text); }) {
  record = wioFile{};
  if (wioOpen(&record, path, 0, 1, log, nullptr) != kWioOk) return false;
  const WaveFormatEx& format = *record.format;
  const bool samples = format.wFormatTag == kWaveFormatPcm || format.wFormatTag == kWaveFormatIeeeFloat;
  if (!samples || !WavHeaderDisagreement(format).empty()) {
    wioClose(&record);
    return false;
  }
  return true;
}

// The bytes of data read at a time: whole samples, as many as fill 64 KiB.
// The sums of squares of each read are added to those before it, so the
// reads of a split file keep these very bounds.
uint64_t DataReadBytes(const WaveFormatEx& format) {
  const uint64_t sampleBytes = std::max<uint64_t>(1, (format.wBitsPerSample + 7u) / 8u);
  return (1 << 16) / sampleBytes * sampleBytes;
}

// The data bytes of an open WAV that can really be read: a disk that fails
// under the file shows here, not when the source is already gone. What the
// samples hold is measured on the way. The windows keep answering (and Stop
// is seen) every few megabytes.
uint64_t ReadDataInTurn(const wioFile& record, SampleLevels& levels) {
  const WaveFormatEx& format = *record.format;
  // The fold of two channels is asked of a source alone.
  levels.profile.Start(format.nSamplesPerSec, false);
  const uint64_t sampleBytes = std::max<uint64_t>(1, (format.wBitsPerSample + 7u) / 8u);
  std::vector<uint8_t> block(DataReadBytes(format));
  uint64_t done = 0;
  for (unsigned blocks = 0; done < record.dataBytes && GetUserAbort() == 0; ++blocks) {
    if (blocks % 64 == 63) PumpMessages();
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(block.size(), record.dataBytes - done));
    const int64_t got = record.hmmio->ReadAt(record.dataOffset + static_cast<int64_t>(done), block.data(), want);
    if (got <= 0) break;
    // Only whole samples are measured; the rest of one is read again with
    // the next block. A file whose data ends inside a sample has that part
    // counted, unmeasured.
    const uint64_t whole = static_cast<uint64_t>(got) / sampleBytes * sampleBytes;
    MeasureSamples(block.data(), static_cast<size_t>(whole), format.wFormatTag, format.wBitsPerSample,
                   format.nChannels, levels);
    done += whole != 0 ? whole : static_cast<uint64_t>(got);
  }
  return done;
}

// One part of the data, read and measured on a thread of its own.
struct DataPart {
  uint64_t from = 0, to = 0;  // data bytes, on the bounds of the reads
  SampleLevels levels;        // its sums of squares are those of each read, below
  std::vector<std::array<double, 1 + SampleLevels::kRunChannels>> squares;  // of each read: all, then each channel
  std::vector<uint8_t> head;  // the samples of its first read
  bool whole = false;         // every byte was read, and Stop was not asked
};

// Reads and measures part: its profile from half a block before it (the
// block that begins there and ends inside the part is the part's).
void ReadPart(const wioFile& record, uint64_t hopFrames, DataPart& part) {
  const WaveFormatEx& format = *record.format;
  const uint64_t sampleBytes = std::max<uint64_t>(1, (format.wBitsPerSample + 7u) / 8u);
  const uint64_t frameBytes = format.nBlockAlign;
  const auto measure = [&](const uint8_t* bytes, uint64_t count, SampleLevels& levels) {
    MeasureSamples(bytes, static_cast<size_t>(count / sampleBytes * sampleBytes), format.wFormatTag,
                   format.wBitsPerSample, format.nChannels, levels);
  };
  std::vector<uint8_t> block(DataReadBytes(format));
  if (part.from == 0) {
    part.levels.profile.StartPart(format.nSamplesPerSec, 0, false);
  } else {
    const uint64_t leadIn = hopFrames * frameBytes;
    SampleLevels lead;
    lead.profile.StartPart(format.nSamplesPerSec, part.from / frameBytes - hopFrames, false);
    std::vector<uint8_t> bytes(leadIn);
    const int64_t at = record.dataOffset + static_cast<int64_t>(part.from - leadIn);
    if (record.hmmio->ReadAt(at, bytes.data(), static_cast<int64_t>(leadIn)) != static_cast<int64_t>(leadIn)) return;
    measure(bytes.data(), leadIn, lead);
    part.levels.profile = std::move(lead.profile);
  }
  for (uint64_t done = part.from; done < part.to;) {
    if (GetUserAbort() != 0) return;
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(block.size(), part.to - done));
    if (record.hmmio->ReadAt(record.dataOffset + static_cast<int64_t>(done), block.data(), want) != want) return;
    SampleLevels& l = part.levels;
    measure(block.data(), static_cast<uint64_t>(want), l);
    std::array<double, 1 + SampleLevels::kRunChannels>& squares = part.squares.emplace_back();
    squares[0] = std::exchange(l.sumSquares, 0.0);
    for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) {
      squares[1 + r] = std::exchange(l.channel[r].sumSquares, 0.0);
    }
    if (done == part.from) part.head.assign(block.begin(), block.begin() + want / sampleBytes * sampleBytes);
    done += static_cast<uint64_t>(want);
  }
  part.whole = true;
}

bool SameRuns(const SampleLevels::Runs& a, const SampleLevels::Runs& b) { return a.at == b.at && a.reaching == b.reaching; }

// Adds part, measured from where it begins with no run of samples at full
// scale behind it, to joined, the parts before it: as if it had been
// measured after them. False when that cannot be told from its first read
// (a run at full scale as long as that read).
bool JoinPart(const WaveFormatEx& format, DataPart& part, SampleLevels& joined) {
  SampleLevels& p = part.levels;
  const auto running = [](const std::array<int64_t, SampleLevels::kRunChannels>& runs) {
    return std::any_of(runs.begin(), runs.end(), [](int64_t run) { return run != 0; });
  };
  if (part.from != 0 && (running(joined.runs.at) || running(joined.runs.reaching))) {
    // A run at full scale that goes on across the bound: its samples count
    // as a flat top that neither part saw whole. The first read measured
    // again, after the runs the parts before left and after none, tells
    // what the part missed, once the runs of both measures are the same.
    SampleLevels after, alone;
    after.runs = joined.runs;
    MeasureSamples(part.head.data(), part.head.size(), format.wFormatTag, format.wBitsPerSample, format.nChannels,
                   after);
    MeasureSamples(part.head.data(), part.head.size(), format.wFormatTag, format.wBitsPerSample, format.nChannels,
                   alone);
    if (!SameRuns(after.runs, alone.runs)) return false;
    p.atFlat += after.atFlat - alone.atFlat;
    p.reachingFlat += after.reachingFlat - alone.reachingFlat;
  }
  joined.samples += p.samples;
  joined.atFlat += p.atFlat;
  joined.reachingFlat += p.reachingFlat;
  // The reads' sums in the order of the reads.
  for (const std::array<double, 1 + SampleLevels::kRunChannels>& squares : part.squares) {
    joined.sumSquares += squares[0];
    for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) joined.channel[r].sumSquares += squares[1 + r];
  }
  joined.peak = std::max(joined.peak, p.peak);
  joined.nearFullScale += p.nearFullScale;
  joined.atFullScale += p.atFullScale;
  joined.beyondFullScale += p.beyondFullScale;
  joined.nonFinite += p.nonFinite;
  joined.sound = joined.sound || p.sound;
  for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) {
    joined.channel[r].samples += p.channel[r].samples;
    joined.channel[r].values.Add(p.channel[r].values);
    joined.channel[r].sixteenBitValues.Add(p.channel[r].sixteenBitValues);
  }
  joined.channels = std::max(joined.channels, p.channels);
  joined.unrounded = joined.unrounded || p.unrounded;
  joined.runs = p.runs;
  joined.nextChannel = p.nextChannel;
  joined.profile.JoinPart(std::move(p.profile));
  return true;
}

// The data read in parts on threads of their own and measured as
// ReadDataInTurn measures it, to the last rounding. Nothing when the file
// is too short to split, a read came short (the file changed, the disk
// failed: what the reads in turn find is what counts), Stop was asked, or
// the parts cannot be joined.
std::optional<uint64_t> ReadDataInParts(const wioFile& record, const WavReadBackSplit& split, SampleLevels& levels,
                                        unsigned& partsRead) {
  const WaveFormatEx& format = *record.format;
  const uint64_t sampleBytes = std::max<uint64_t>(1, (format.wBitsPerSample + 7u) / 8u);
  const uint64_t frameBytes = format.nBlockAlign;
  if (split.threads < 2 || frameBytes == 0 || frameBytes != sampleBytes * format.nChannels) return std::nullopt;
  SoundProfile probe;
  probe.Start(format.nSamplesPerSec);
  const uint64_t hopFrames = probe.BlockLength() / 2;
  if (hopFrames == 0) return std::nullopt;
  // A part begins where a read begins and where a block of the profile
  // begins.
  const uint64_t unit = std::lcm(DataReadBytes(format), hopFrames * frameBytes);
  const uint64_t partBytes = (std::max(unit, split.leastPartBytes) + unit - 1) / unit * unit;
  const uint64_t count = record.dataBytes / partBytes;
  if (count < 2) return std::nullopt;
  std::vector<DataPart> parts(count);
  for (uint64_t k = 0; k < count; ++k) {
    parts[k].from = k * partBytes;
    parts[k].to = k + 1 < count ? (k + 1) * partBytes : record.dataBytes;
  }
  // Each thread takes the next part to read; the parts are joined in order
  // as they are done, and let go. A thread waits while it would get too far
  // ahead of the join, so that few parts are held at once.
  const uint64_t threads = std::min<uint64_t>(split.threads, count);
  std::mutex lock;
  std::condition_variable changed;
  uint64_t next = 0, joinedParts = 0;
  std::vector<char> done(count, 0);
  bool failed = false;
  std::exception_ptr failure;  // what a thread's measure threw
  const auto work = [&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [&] { return failed || next >= count || next < joinedParts + 2 * threads; });
      if (failed || next >= count) return;
      DataPart& part = parts[next++];
      hold.unlock();
      std::exception_ptr thrown;
      try {
        ReadPart(record, hopFrames, part);
      } catch (...) {
        thrown = std::current_exception();
      }
      hold.lock();
      done[static_cast<size_t>(&part - parts.data())] = 1;
      if (thrown != nullptr && failure == nullptr) failure = thrown;
      if (!part.whole) failed = true;
      changed.notify_all();
    }
  };
  std::vector<std::future<void>> reading;
  reading.reserve(threads);
  const auto end = [&] {
    {
      const std::lock_guard<std::mutex> hold(lock);
      failed = failed || joinedParts < count;
    }
    changed.notify_all();
    for (std::future<void>& read : reading) read.wait();
  };
  SampleLevels joined;
  try {
    for (uint64_t t = 0; t < threads; ++t) reading.push_back(std::async(std::launch::async, work));
    for (uint64_t k = 0; k < count; ++k) {
      {
        std::unique_lock<std::mutex> hold(lock);
        // The windows keep answering meanwhile.
        const auto ready = [&] { return done[k] != 0 || (failed && k >= next); };
        while (!changed.wait_for(hold, std::chrono::milliseconds(50), ready)) {
          hold.unlock();
          PumpMessages();
          hold.lock();
        }
        if (done[k] == 0) break;
      }
      if (!parts[k].whole || !JoinPart(format, parts[k], joined)) break;
      parts[k] = DataPart{};
      const std::lock_guard<std::mutex> hold(lock);
      ++joinedParts;
      changed.notify_all();
    }
  } catch (...) {
    end();
    throw;
  }
  end();
  for (std::future<void>& read : reading) read.get();
  if (failure != nullptr) std::rethrow_exception(failure);
  if (joinedParts < count) return std::nullopt;
  levels = std::move(joined);
  partsRead = static_cast<unsigned>(count);
  return record.dataBytes;
}

uint64_t ReadableDataBytes(const wioFile& record, const WavReadBackSplit& split, SampleLevels& levels,
                           unsigned& parts) {
  if (const std::optional<uint64_t> done = ReadDataInParts(record, split, levels, parts)) return *done;
  parts = 1;
  if (GetUserAbort() != 0) return 0;
  return ReadDataInTurn(record, levels);
}

// The WAV file open in record, read back: its data read and measured.
ReadBackResult ReadBackOpenWav(const wioFile& record, const WavReadBackSplit& split) {
  ReadBackResult result;
  result.decoded = true;
  result.found.frames = ReadableDataBytes(record, split, result.levels, result.readParts) / record.format->nBlockAlign;
  result.found.rate = record.format->nSamplesPerSec;
  result.toleranceFrames = 1;
  result.samplesKnown = true;
  result.samplesAsWritten = true;
  result.bitsPerSample = record.format->wBitsPerSample;
  result.floatSamples = record.format->wFormatTag == kWaveFormatIeeeFloat;
  result.sound = result.levels.sound;
  result.nonFiniteSamples = result.levels.nonFinite;
  return result;
}

// A file of a fresh name in the system's temporary folder, removed when it
// goes (also when the process is ended at once). The decoding graph writes
// into it the header of the audio it counted, 46 bytes: the destination's
// disk, which may have room for the destination only, is not asked for any.
// Why it could not be made is said in the system's own words: trouble in the
// temporary folder is no full destination disk, and does not stop the run
// as one would.
class CountScratch {
 public:
  CountScratch() {
    errno = 0;
    path_ = MakeTempFileName();
    if (path_.empty()) {
      reason_ = errno != 0 ? std::string(std::strerror(errno)) : std::string("the temporary folder is not known");
      return;
    }
    guard_.Register(path_);
    // The header's room is taken now: a temporary folder without it is
    // told as what it is, not as a decode that failed.
    const char room[kWavHeaderBytes] = {};
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    const bool taken = file != nullptr && std::fwrite(room, sizeof room, 1, file) == 1 && std::fflush(file) == 0;
    if (!taken) reason_ = std::strerror(errno);
    if (file != nullptr && std::fclose(file) != 0 && taken) reason_ = std::strerror(errno);
    if (!reason_.empty()) {
      std::remove(path_.c_str());
      path_.clear();
      guard_.Forget();
    }
  }
  ~CountScratch() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  CountScratch(const CountScratch&) = delete;
  CountScratch& operator=(const CountScratch&) = delete;
  const std::string& path() const { return path_; }
  // Why no file could be made, when path() is empty.
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
  RemoveOnAbruptEnd guard_;
};

// What the built-in decoder counted of an MPEG audio file.
ReadBackResult ReadBackOfMpegCount(const MpegAudioCount& count) {
  ReadBackResult result;
  result.decoded = true;
  result.found.frames = count.frames;
  result.found.rate = count.rate;
  result.toleranceFrames = kMpegFrameSamples;
  result.samplesKnown = true;
  result.sound = count.sound;
  result.levels = count.levels;
  return result;
}

// The length that the header of a counted decode gives.
bool MeasureCountedHeader(const std::string& header, uint64_t tolerance, ReadBackResult& result) {
  WavDataExtent extent;
  if (!MeasureWavData(header, extent) || extent.blockAlign == 0 || extent.sampleRate == 0) return false;
  result.found.frames = extent.announcedBytes / extent.blockAlign;
  result.found.rate = extent.sampleRate;
  result.decoded = true;
  result.toleranceFrames = tolerance;
  return true;
}

}  // namespace

bool MeasureWavAudio(const std::string& path, AudioLength& length) {
  wioFile record{};
  if (!OpenReadableWav(path, record)) return false;
  length.frames = record.dataBytes / record.format->nBlockAlign;
  length.rate = record.format->nSamplesPerSec;
  wioClose(&record);
  return true;
}

double WavSampleStep(const std::string& path) {
  wioFile record{};
  if (!OpenReadableWav(path, record)) return 0.0;
  const WaveFormatEx& format = *record.format;
  const uint16_t bits = format.wBitsPerSample;
  const bool integer = format.wFormatTag == kWaveFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  wioClose(&record);
  // The largest magnitude of an integer sample is full scale: 127 for 8 bits.
  return integer ? 1.0 / (std::ldexp(1.0, bits - 1) - 1.0) : 0.0;
}

WavReadBackSplit DefaultWavReadBackSplit() {
  WavReadBackSplit split;
  split.threads = gSettings.disableParallelProcessing != 0 ? 1u : static_cast<unsigned>(GetProcessorCount());
  split.leastPartBytes = uint64_t{4} << 20;
  return split;
}

ReadBackResult ReadBackDestination(const std::string& destination) {
  return ReadBackDestination(destination, DefaultWavReadBackSplit());
}

ReadBackResult ReadBackDestination(const std::string& destination, const WavReadBackSplit& split) {
  ReadBackResult result;
  const std::string ext = GetExtensionUpper(destination);
  if (ext == "WAV") {
    wioFile record{};
    if (OpenReadableWav(destination, record)) {
      result = ReadBackOpenWav(record, split);
      wioClose(&record);
      return result;
    }
  }
  std::string readError;
  if (ext == "MP3" || ext == "MP2" || ext == "MPA") {
    MpegAudioCount count;
    if (CountMpegAudioInternal(destination, count) != 0) return ReadBackOfMpegCount(count);
    readError = count.readError;
  }
  if (GetUserAbort() != 0) {
    result.failure = "stopped by the user";
    return result;
  }
  if (!readError.empty()) {
    result.failure = "it could not be read: " + readError;
    return result;
  }
  if (gSettings.neverDirectShow != 0) {
    result.failure = "no decoder of this program reads it (decoding through the system's decoders is turned off)";
    return result;
  }
  CountScratch scratch;
  if (scratch.path().empty()) {
    result.failure = "no file could be made in the temporary folder to count its decoded audio: " + scratch.reason();
    return result;
  }
  CountedSamples samples;
  if (CountWithDecodingGraph(destination, scratch.path(), &samples) &&
      MeasureCountedHeader(scratch.path(), kCodedBlockSamples, result)) {
    result.samplesKnown = samples.known;
    result.sound = samples.sound;
    result.nonFiniteSamples = samples.nonFinite;
    result.levels = samples.levels;
    return result;
  }
  if (GetUserAbort() != 0) {
    result.failure = "stopped by the user";
    return result;
  }
  result.failure = "no decoder of this program could read audio from it";
  return result;
}

bool ReadBackBehindWriter(Mp3ReadBehind& behind, const std::string& destination, ReadBackResult& result) {
  if (GetExtensionUpper(destination) != "MP3" || !behind.Counted() || GetUserAbort() != 0) return false;
  const MpegAudioCount& count = behind.Result();
  if (!count.content.known) return false;
  // The bytes decoded are the file's only if it holds them now: what was
  // cut, damaged or replaced after the reader passed is read back again.
  const FileContent now = ContentOfName(destination, [] { return GetUserAbort() != 0; });
  if (!SameContent(now, count.content)) return false;
  result = ReadBackOfMpegCount(count);
  return true;
}

bool HoldsWrittenAudio(const AudioLength& written, const ReadBackResult& back) {
  if (!back.decoded || back.found.rate == 0 || written.rate == 0) return false;
  // In time: found / found.rate + tolerance / found.rate >= written / written.rate,
  // in whole numbers (a WAV holds fewer than 2^32 frames, rates are below 2^20).
  return (back.found.frames + back.toleranceFrames) * written.rate >= written.frames * back.found.rate;
}

}  // namespace velmarod

namespace velmarod {

namespace {

// The file a stat describes, its size and the last time its bytes changed.
bool SameFileAndBytesTime(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

struct WavReadBackAhead::Reading {
  wioFile record{};
  struct stat file {};           // of the file read, as it was opened
  std::vector<std::string> log;  // what opening it said, told when what it found counts
  WavReadBackSplit split;
  ReadBackResult result;
  bool whole = false;  // every byte of the data was read, and Stop was not asked
  std::future<void> done;
};

WavReadBackAhead::WavReadBackAhead(const std::string& path, const WavReadBackSplit& split, const SoundProfile* source,
                                   unsigned compareThreads) {
  auto r = std::make_unique<Reading>();
  r->split = split;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
  std::vector<std::string>& log = r->log;
  if (!OpenReadableWav(path, r->record, [&log](const std::string& text) { log.push_back(text); })) return;
  if (::fstat(r->record.hmmio->Descriptor(), &r->file) != 0 || !SameFileAndBytesTime(r->file, named)) {
    wioClose(&r->record);
    return;
  }
  Reading* at = r.get();
  try {
    r->done = std::async(std::launch::async, [at, source, compareThreads] {
      at->result = ReadBackOpenWav(at->record, at->split);
      at->whole = at->result.found.frames * at->record.format->nBlockAlign == at->record.dataBytes &&
                  GetUserAbort() == 0;
      if (at->whole && source != nullptr) {
        at->result.comparison = CompareSound(*source, at->result.levels.profile, compareThreads);
      }
    });
  } catch (const std::system_error&) {
    wioClose(&r->record);
    return;
  }
  reading_ = std::move(r);
}

WavReadBackAhead::~WavReadBackAhead() {
  if (!reading_) return;
  if (reading_->done.valid()) reading_->done.wait();
  if (reading_->record.hmmio != nullptr) wioClose(&reading_->record);
}

void WavReadBackAhead::Wait() {
  if (!reading_ || !reading_->done.valid()) return;
  while (reading_->done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) PumpMessages();
}

bool WavReadBackAhead::Take(const std::string& destination, ReadBackResult& result) {
  Wait();
  if (!reading_ || !reading_->done.valid()) return false;
  Reading& r = *reading_;
  try {
    r.done.get();
  } catch (...) {
    // Read again by ReadBackDestination, which says what fails.
    return false;
  }
  if (!r.whole || GetUserAbort() != 0) return false;
  // The name leads to the very file read, which was neither cut, nor grown,
  // nor written since.
  struct stat now {};
  if (::lstat(destination.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !SameFileAndBytesTime(now, r.file)) {
    return false;
  }
  // Said as reading the destination back says it: the open, then the close.
  for (const std::string& line : r.log) LogLine(line);
  wioClose(&r.record);
  result = std::move(r.result);
  return true;
}

}  // namespace velmarod
