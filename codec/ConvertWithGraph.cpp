#include "codec/ConvertWithGraph.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/DecodeReport.h"
#include "codec/DecoderProcess.h"
#include "codec/OggLinks.h"
#include "codec/SourceLength.h"
#include "codec/WrittenWavMeasure.h"
#include "codec/graph/DecodeGraph.h"
#include "codec/graph/WavDestElement.h"
#include "core/FileOps.h"
#include "core/OwnFileMark.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RegularFile.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/SampleFormatCode.h"
#include "waveconv/SampleFormatConversion.h"

namespace velmarod {

namespace {
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

// Builds the graph for sourcePath, runs it into destPath (the WAV, or with
// countOnly the header of what was counted) and copies the build history
// into the session log. True when the run ended without an error.
bool RunDecodingGraphInThisProcess(const std::string& sourcePath, const std::string& destPath, bool countOnly,
                                   CountedSamples* samples, const OwnFileTokenBytes& token) {
  LogLine(FormatString("Will build graph, option %d", 1));
  bool result;
  {
    CDecodeGraph graph;
    graph.m_sourcePath = sourcePath;
    graph.m_destPath = destPath;
    graph.m_countOnly = countOnly;
    graph.m_ownFileToken = token;
    graph.Init();
    if (graph.m_error.text.empty() && graph.InsertNullRenderer() == 0) {
      graph.DumpToHistory("AFTER FAILING TO INSERT THE NULL RENDERER");
      graph.Destroy();
      graph.Init();
      graph.DumpToHistory("AFTER RESTART");
    }
    if (graph.m_error.text.empty()) {
      graph.DumpToHistory("BEFORE ENTERING THE LOOP");
      graph.Run();
      WavDestTally tally;
      if (samples != nullptr && graph.m_wavDest && !Failed(graph.m_wavDest->GetCountedSamples(tally))) {
        samples->known = true;
        samples->sound = tally.levels.sound;
        samples->nonFinite = tally.levels.nonFinite;
        samples->levels = tally.levels;
        samples->frames = tally.frames;
        samples->rate = tally.rate;
        samples->tags = std::move(tally.tags);
      }
      // Formatted by concatenation: the error text may hold a "%".
      if (!graph.m_error.text.empty()) AppendToSessionLog("\n" + LogTimeStamp() + graph.m_error.text);
      result = graph.m_error.text.empty();
      if (samples != nullptr && !result) samples->sourceDamaged = graph.m_sourceDamaged;
    } else {
      graph.DumpToHistory("BEFORE SKIPPING THE LOOP");
      AppendToSessionLog("\n" + LogTimeStamp() + graph.m_error.text);
      result = false;
      if (samples != nullptr) samples->sourceDamaged = graph.m_sourceDamaged;
    }
    if (!graph.m_history.text.empty()) {
      AppendToSessionLog("\n" + LogTimeStamp() + "=========== Begin Graph Build History =============");
      std::string history = "\n" + CDecodeGraph::GetHistory(graph.m_history);
      for (int pass = 0; pass < 3; ++pass) ReplaceAll(history, "\n\n", "\n");
      const std::string t = LogTimeStamp();
      ReplaceAll(history, "\n", "\n" + t);
      AppendToSessionLog(history);
      const std::string t2 = LogTimeStamp();
      AppendToSessionLog("\n" + t2 + "\n" + t2 + "============ End Graph Build History ==============\n");
    }
    graph.Destroy();
  }
  PumpPendingMessages();
  return result;
}

// The same, run in a decoder process of its own where there is one: a
// source's decoding writes its temporary WAV there, so that a demuxer or
// decoder that crashes or goes round without end costs that source alone.
// A count reads back the program's own output, and stays here.
bool RunDecodingGraph(const std::string& sourcePath, const std::string& destPath, bool countOnly,
                      CountedSamples* samples) {
  if (!countOnly) {
    if (const std::string decoder = DecoderProcessPath(); !decoder.empty()) {
      const bool decoded = RunDecodingGraphInProcessOfItsOwn(decoder, sourcePath, destPath, samples);
      PumpPendingMessages();
      return decoded;
    }
    NoteDecodingWithoutDecoderProcess();
  }
  // Known as the program's by its own bytes while it is written, should the
  // run be killed and its disk be mounted again.
  return RunDecodingGraphInThisProcess(sourcePath, destPath, countOnly, samples,
                                       countOnly ? OwnFileTokenBytes{} : OwnFileTokenBytesFor(destPath));
}

// ---------------------------------------------------------------- chained Ogg files

struct WrittenWav : WrittenWavHeader {
  SampleFormatCode code() const { return SampleFormatCodeOf(tag, bits, channels); }
};

constexpr long kWrittenHeaderBytes = kWrittenWavHeaderBytes;

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ReadWrittenWav(const std::string& path, WrittenWav& wav) {
  uint8_t h[kWrittenWavHeaderBytes];
  // Whatever the decoder left under the name: only a regular file is read.
  std::FILE* f = OpenRegularStream(path, FollowLinks::Yes, "rb");
  if (f == nullptr) return false;
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  return read && ParseWrittenWavHeader(h, wav);
}

// Copies bytes of the source from offset into a new file beside near (a
// fresh name ending in extension). Empty when it cannot be done or the user
// stopped; nothing is left behind then.
std::string CopyPartBeside(const std::string& source, uint64_t offset, uint64_t bytes, const std::string& near,
                           const std::string& extension) {
  const std::string part = CreateFreshFileBeside(near, extension);
  if (part.empty()) return part;
  std::FILE* in = std::fopen(source.c_str(), "rb");
  std::FILE* out = std::fopen(part.c_str(), "wb");
  bool ok = in != nullptr && out != nullptr && ::fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0;
  std::vector<uint8_t> block(1 << 16);
  for (uint64_t done = 0; ok && done < bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
    ok = std::fread(block.data(), 1, want, in) == want && std::fwrite(block.data(), 1, want, out) == want &&
         GetUserAbort() == 0;
    done += want;
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::remove(part.c_str());
    return std::string();
  }
  return part;
}

// Sets the sizes of the header of the WAV file out (as the writer wrote it)
// to dataBytes of audio, as the writer gives them: the data size's field
// cannot hold more.
bool WriteWrittenWavSizes(std::FILE* out, uint64_t dataBytes) {
  const uint32_t dataSize = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, 0xFFFFFFFFull - 38));
  uint8_t sizes[4];
  PutLe32(sizes, dataSize + 38);
  if (std::fseek(out, 4, SEEK_SET) != 0 || std::fwrite(sizes, 1, 4, out) != 4) return false;
  PutLe32(sizes, dataSize);
  return std::fseek(out, 42, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, out) == 4;
}

// An Ogg Vorbis stream ends where the granule position of its last page
// says, which may lie inside its last packet: the samples of that packet
// past it are the encoder's padding, no part of the recording, and
// GStreamer's decoder hands them over all the same. They are cut from the
// decode in wavPath, so that it ends where the stream does. A decode longer
// than the padding may be (a packet or more past the end) is left as it is:
// the check of the source's length names it. samples, when given, learns the
// frames that are left; what it measured of the samples keeps the padding.
// named: the stream, for the log ("source file take.ogg").
void CutOggEndPadding(const std::string& oggPath, const std::string& wavPath, const std::string& named,
                      CountedSamples* samples) {
  const SourceLength length = ReadSourceLength(oggPath, [] { return GetUserAbort() != 0; });
  if (!length.counted || length.endPadding == 0) return;
  WrittenWav wav;
  if (!ReadWrittenWav(wavPath, wav) || wav.rate != length.rate) return;
  const uint32_t frameBytes = GetFrameBytes(wav.code());
  if (frameBytes == 0 || wav.dataBytes % frameBytes != 0) return;
  const uint64_t frames = wav.dataBytes / frameBytes;
  if (frames <= length.samples || frames - length.samples > length.endPadding) return;
  // Only a file that is the header and its audio, as the writer makes it,
  // and the token of its record after them where it carries one.
  const uint64_t tailBytes = EndsWithOwnFileToken(wavPath) ? kOwnFileTokenTailBytes : 0;
  const uint64_t keptBytes = kWrittenHeaderBytes + length.samples * frameBytes;
  if (GetFileLength(wavPath) != static_cast<int64_t>(kWrittenHeaderBytes + uint64_t{wav.dataBytes} + tailBytes)) return;
  std::FILE* out = OpenRegularStream(wavPath, FollowLinks::Yes, "r+b");
  if (out == nullptr) return;
  const int fd = ::fileno(out);
  bool ok = true;
  if (tailBytes != 0) {
    // The token goes over the padding before the file is cut after it: the
    // file ends with it at every instant.
    char tail[kOwnFileTokenTailBytes];
    const off_t end = static_cast<off_t>(kWrittenHeaderBytes + uint64_t{wav.dataBytes});
    ok = ::pread(fd, tail, sizeof tail, end) == static_cast<ssize_t>(sizeof tail) &&
         ::pwrite(fd, tail, sizeof tail, static_cast<off_t>(keptBytes)) == static_cast<ssize_t>(sizeof tail);
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(keptBytes + tailBytes)) == 0 &&
       WriteWrittenWavSizes(out, length.samples * frameBytes) && std::fflush(out) == 0;
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    LogLine(Format("The encoder's padding at the end of %s could not be cut from %s", named, wavPath));
    return;
  }
  LogLine(Format("%s decodes to %I64u frames, %I64u past the end that %s states: the encoder's padding in its "
                 "last packet, cut from the decode",
                 named, frames, frames - length.samples, length.countedBy));
  if (samples != nullptr) samples->frames = length.samples;
}

// Appends the samples of the WAV file `part` (as the writer wrote it) to the
// WAV file `whole`, in the sample layout of `whole`, and sets the sizes of
// its header. Where a record stands for the program's mark on `whole`, the
// file carries its token at every instant, as its writer left it: the
// header holds the token's sizes while the samples go over the token at its
// end, which then goes after them again before the real sizes. False when
// it cannot be done.
bool AppendWrittenWav(const std::string& whole, const WrittenWav& into, const std::string& part,
                      const WrittenWav& from, uint64_t& wholeDataBytes) {
  const uint32_t toBytes = GetFrameBytes(into.code());
  const uint32_t fromBytes = GetFrameBytes(from.code());
  if (toBytes == 0 || fromBytes == 0) return false;
  std::FILE* in = OpenRegularStream(part, FollowLinks::Yes, "rb");
  std::FILE* out = OpenRegularStream(whole, FollowLinks::Yes, "r+b");
  uint32_t placeholderRiff = 0, placeholderData = 0;
  PlaceholderWavSizes(whole, placeholderRiff, placeholderData);
  uint8_t placeholder[4];
  bool ok = in != nullptr && out != nullptr;
  if (ok && (placeholderRiff != 0 || placeholderData != 0)) {
    PutLe32(placeholder, placeholderRiff);
    ok = std::fseek(out, 4, SEEK_SET) == 0 && std::fwrite(placeholder, 1, 4, out) == 4;
    PutLe32(placeholder, placeholderData);
    ok = ok && std::fseek(out, 42, SEEK_SET) == 0 && std::fwrite(placeholder, 1, 4, out) == 4 &&
         std::fflush(out) == 0;
  }
  ok = ok && std::fseek(in, kWrittenHeaderBytes, SEEK_SET) == 0 &&
       ::fseeko(out, static_cast<off_t>(kWrittenHeaderBytes + wholeDataBytes), SEEK_SET) == 0;
  constexpr uint32_t kBlockFrames = 16384;
  std::vector<uint8_t> read(static_cast<size_t>(kBlockFrames) * fromBytes);
  std::vector<uint8_t> converted(static_cast<size_t>(kBlockFrames) * toBytes);
  for (uint64_t left = from.dataBytes / fromBytes; ok && left > 0;) {
    const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(kBlockFrames, left));
    ok = std::fread(read.data(), fromBytes, frames, in) == frames;
    const uint8_t* data = read.data();
    if (ok && from.code() != into.code()) {
      ConvertSampleFormat(converted.data(), into.code(), read.data(), from.code(), frames, fromBytes);
      data = converted.data();
    }
    ok = ok && std::fwrite(data, toBytes, frames, out) == frames && GetUserAbort() == 0;
    left -= frames;
    wholeDataBytes += static_cast<uint64_t>(frames) * toBytes;
  }
  // Nothing of the token the samples went over stays after them; the token
  // goes there again.
  ok = ok && std::fflush(out) == 0 &&
       ::ftruncate(::fileno(out), static_cast<off_t>(kWrittenHeaderBytes + wholeDataBytes)) == 0;
  if (ok) PutOwnFileToken(::fileno(out));
  ok = ok && WriteWrittenWavSizes(out, wholeDataBytes);
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

// What the writer saw of one link, added to what it saw of those before.
void AddCounted(CountedSamples& total, const CountedSamples& link, bool firstLink) {
  total.known = firstLink ? link.known : total.known && link.known;
  total.sound = total.sound || link.sound;
  total.nonFinite += link.nonFinite;
  total.levels.Add(link.levels);
  total.frames += link.frames;
  if (firstLink) total.rate = link.rate;
  // The file's tags are those its first stream says; a later one adds only
  // what the first did not say.
  for (const SourceTag& tag : link.tags.items) {
    const bool said = std::any_of(total.tags.items.begin(), total.tags.items.end(), [&](const SourceTag& t) {
      return t.key == tag.key && (!t.key.empty() || t.name == tag.name);
    });
    if (!said) total.tags.items.push_back(tag);
  }
  total.tags.largePictures.insert(total.tags.largePictures.end(), link.tags.largePictures.begin(),
                                  link.tags.largePictures.end());
}

// A link whose rate or channels differ from the first link's: mixing or
// resampling it into the one temporary WAV would change the recording.
void ReportFormatChange(const std::string& sourcePath, size_t link, size_t links, const WrittenWav& first,
                        const WrittenWav& changed) {
  LogLine(Format("Source file %s holds %d streams one after another; stream %d has %u Hz and %u channels, the "
                 "first stream %u Hz and %u channels: the file is not decoded",
                 sourcePath, static_cast<int>(links), static_cast<int>(link + 1), changed.rate,
                 static_cast<unsigned>(changed.channels), first.rate, static_cast<unsigned>(first.channels)));
  const char* english =
      "Source file \"%s\" holds %d streams one after another, and its stream %d changes the format: %u Hz and %u "
      "channels after %u Hz and %u channels. It was not restored, and the source file was kept: split it into its "
      "streams, or convert it to one format, and process that.";
  ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(sourcePath), static_cast<int>(links),
                                   static_cast<int>(link + 1), changed.rate, static_cast<unsigned>(changed.channels),
                                   first.rate, static_cast<unsigned>(first.channels)),
                   sourcePath);
}

// Decodes each link of a chained Ogg file on its own, in order, into destPath:
// the first link's samples, then each next link's, in the first link's
// sample layout. Every link must have the first link's rate and channels.
bool ConvertLinkByLink(const std::string& sourcePath, const std::vector<OggLink>& links, const std::string& destPath,
                       CountedSamples* samples) {
  LogLine(Format("Source file %s holds %d streams one after another: each is decoded in turn", sourcePath,
                 static_cast<int>(links.size())));
  const std::string upper = GetExtensionUpper(sourcePath);
  const std::string extension = "." + (upper.empty() ? std::string("ogg") : LowerCase(upper));
  CountedSamples total;
  WrittenWav first;
  uint64_t dataBytes = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    if (GetUserAbort() != 0) return false;
    const std::string linkPath = CopyPartBeside(sourcePath, links[i].offset, links[i].bytes, destPath, extension);
    if (linkPath.empty()) {
      LogLine(Format("Could not copy stream %d of source file %s beside %s", static_cast<int>(i + 1), sourcePath,
                     destPath));
      return false;
    }
    const RemoveOnAbruptEnd linkGuard(linkPath);
    // The first link is decoded into the temporary WAV itself, each next one
    // beside it and then added to it.
    const std::string wavPath = i == 0 ? destPath : CreateFreshFileBeside(destPath, ".wav");
    RemoveOnAbruptEnd wavGuard;
    if (i > 0 && !wavPath.empty()) wavGuard.Register(wavPath);
    CountedSamples counted;
    bool ok = false;
    {
      // What the decoders say of the link is said of the file the user
      // listed, not of the copy they were handed.
      const DecodeReportCopyOf linkNamed(linkPath, sourcePath);
      ok = !wavPath.empty() && RunDecodingGraph(linkPath, wavPath, false, &counted);
    }
    if (ok) {
      CutOggEndPadding(linkPath, wavPath,
                       Format("Stream %d of source file %s", static_cast<int>(i + 1), sourcePath), &counted);
    }
    std::remove(linkPath.c_str());
    WrittenWav wav;
    ok = ok && ReadWrittenWav(wavPath, wav);
    if (!ok) {
      if (i > 0 && !wavPath.empty()) std::remove(wavPath.c_str());
      if (samples != nullptr) {
        samples->sourceDamaged = counted.sourceDamaged;
        samples->decoderStopped = counted.decoderStopped;
      }
      if (GetUserAbort() == 0)
        LogLine(Format("Stream %d of the %d streams of source file %s could not be decoded", static_cast<int>(i + 1),
                       static_cast<int>(links.size()), sourcePath));
      return false;
    }
    if (i == 0) {
      first = wav;
      dataBytes = wav.dataBytes;
    } else {
      if (wav.rate != first.rate || wav.channels != first.channels) {
        std::remove(wavPath.c_str());
        ReportFormatChange(sourcePath, i, links.size(), first, wav);
        return false;
      }
      ok = AppendWrittenWav(destPath, first, wavPath, wav, dataBytes);
      std::remove(wavPath.c_str());
      if (!ok) {
        if (GetUserAbort() == 0)
          LogLine(Format("Stream %d of source file %s could not be added to %s", static_cast<int>(i + 1),
                         sourcePath, destPath));
        return false;
      }
    }
    AddCounted(total, counted, i == 0);
  }
  if (samples != nullptr) *samples = total;
  return true;
}

}  // namespace

bool ConvertWithDirectShow(std::string sourcePath, std::string destPath, CountedSamples* samples) {
  if (samples != nullptr) *samples = CountedSamples{};
  const std::vector<OggLink> links = FindOggLinks(sourcePath);
  if (links.size() > 1) return ConvertLinkByLink(sourcePath, links, destPath, samples);
  const bool decoded = RunDecodingGraph(sourcePath, destPath, false, samples);
  if (decoded && links.size() == 1) CutOggEndPadding(sourcePath, destPath, "Source file " + sourcePath, samples);
  return decoded;
}

bool RunDecodingGraphHere(const std::string& sourcePath, const std::string& destPath, CountedSamples* samples,
                          const OwnFileTokenBytes& token) {
  if (samples != nullptr) *samples = CountedSamples{};
  return RunDecodingGraphInThisProcess(sourcePath, destPath, false, samples, token);
}

bool CountWithDecodingGraph(const std::string& sourcePath, const std::string& headerPath, CountedSamples* samples) {
  if (samples != nullptr) *samples = CountedSamples{};
  return RunDecodingGraph(sourcePath, headerPath, true, samples);
}

}  // namespace velmarod
