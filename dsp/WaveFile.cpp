#include "dsp/WaveFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/FileCopies.h"
#include "core/Format.h"
#include "core/RegularFile.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"

namespace velmarod {
namespace {

// The two callbacks of one open, kept together for its duration.
struct wioCallbackAdapter {
  const wioMessageCallback& log;
  const wioMessageCallback& abort;

  void Log(const std::string& text) const {
    if (log) log(text);
  }
  void Abort(const std::string& text) const {
    if (abort) abort(text);
  }
};

constexpr uint32_t kMinFormatBytes = sizeof(WaveFormatEx);

uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A search through a file looks at Stop: a file of gigabytes may hold no
// chunk where its header says.
void StopOnUserAbort(RiffReader& reader) {
  reader.SetStopCheck([] { return GetUserAbort() != 0; });
}

// What begins at pos in a file that ends at end: no chunk or tag, a chunk
// or tag that lies whole in the file, or a known trailing chunk cut off by
// the end of the file. A "data" chunk is audio, never a piece to skip.
struct TrailingPiece {
  enum Kind { kNone = 0, kCutOff = 1, kWhole = 2 } kind = kNone;
  int64_t payloadEnd = 0;  // where its payload ends (for kWhole)
  bool odd = false;        // a chunk of odd size, which a pad byte should follow
};

TrailingPiece TrailingPieceAt(const RiffReader& reader, int64_t pos, int64_t end) {
  TrailingPiece piece;
  uint8_t head[10] = {};
  if (pos + 8 > end || reader.ReadAt(pos, head, 10) < 8) return piece;
  const int64_t id3 = LeadingId3TagLength(head);
  if (id3 > 0 && pos + id3 <= end) {
    piece.kind = TrailingPiece::kWhole;
    piece.payloadEnd = pos + id3;
    return piece;
  }
  if (!IsChunkId(head) || std::memcmp(head, "data", 4) == 0) return piece;
  const uint32_t size = LittleEndian32(head + 4);
  if (pos + 8 + static_cast<int64_t>(size) <= end) {
    piece.kind = TrailingPiece::kWhole;
    piece.payloadEnd = pos + 8 + static_cast<int64_t>(size);
    piece.odd = (size & 1u) != 0;
  } else if (IsKnownTrailingChunk(head)) {
    piece.kind = TrailingPiece::kCutOff;
  }
  return piece;
}

// Where what follows a payload ending at payloadEnd begins. After an odd
// size the format asks for a pad byte, which several writers leave out: the
// next chunk is looked for both after the pad byte and right at the end of
// the payload. Where neither holds one, what follows starts at the end of
// the payload.
int64_t NextPieceAt(const RiffReader& reader, int64_t payloadEnd, bool odd, int64_t end) {
  if (!odd) return payloadEnd;
  const TrailingPiece padded = TrailingPieceAt(reader, payloadEnd + 1, end);
  const TrailingPiece unpadded = TrailingPieceAt(reader, payloadEnd, end);
  if (padded.kind != TrailingPiece::kNone && padded.kind >= unpadded.kind) return payloadEnd + 1;
  return payloadEnd;
}

// The bytes after the data that ends at dataEnd (of odd size when dataOdd)
// to the end of the file that are neither chunks (the LIST, cue and tag
// chunks writers put after the data) nor an ID3 tag, unless they are nothing
// but zeros, which is padding and no recording. A later "data" chunk is
// audio too: this program reads the first one only. False when the user
// stopped the scan for zeros, which may have gigabytes to read.
bool UnannouncedBytesFrom(const RiffReader& reader, int64_t dataEnd, bool dataOdd, uint64_t& bytes) {
  bytes = 0;
  int64_t end = reader.FileSize();
  uint8_t tail[3];
  if (end - dataEnd >= 128 && reader.ReadAt(end - 128, tail, 3) == 3 && std::memcmp(tail, "TAG", 3) == 0) end -= 128;
  int64_t pos = NextPieceAt(reader, dataEnd, dataOdd, end);
  while (pos < end) {
    const TrailingPiece piece = TrailingPieceAt(reader, pos, end);
    if (piece.kind == TrailingPiece::kNone) break;
    if (piece.kind == TrailingPiece::kCutOff) return true;
    pos = NextPieceAt(reader, piece.payloadEnd, piece.odd, end);
  }
  if (pos >= end) return true;
  uint8_t block[1 << 14];
  for (int64_t at = pos; at < end;) {
    if (GetUserAbort() != 0) return false;
    // The holes of a sparse file are zeros that need not be read.
    const off_t data = ::lseek(reader.Descriptor(), static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    if (data > at) {
      at = data;
      continue;
    }
    const int64_t got = reader.ReadAt(at, block, std::min<int64_t>(sizeof block, end - at));
    if (got <= 0) break;
    for (int64_t i = 0; i < got; ++i) {
      if (block[i] != 0) {
        bytes = static_cast<uint64_t>(end - pos);
        return true;
      }
    }
    at += got;
  }
  return true;
}

// A data chunk whose size says nothing (0xFFFFFFFF, as a writer to a pipe
// leaves it) runs to the end of the file; a tagger may have put tag chunks
// after it all the same. Only chunks that are tags through and through, in
// the last bytes of the file, are taken from the audio: anything less
// certain stays sound.
constexpr uint32_t kUnstatedDataBytes = 0xFFFFFFFFu;
constexpr int64_t kMostStreamedTagBytes = int64_t{64} << 20;
constexpr int kMostStreamedTagChunks = 8;
constexpr int kMostInfoFields = 4096;

// An ID3v2 tag begins at at and lies whole within room bytes.
bool HoldsId3v2Tag(const RiffReader& reader, int64_t at, uint32_t room) {
  uint8_t head[10];
  if (room < sizeof head || reader.ReadAt(at, head, sizeof head) != sizeof head) return false;
  if (std::memcmp(head, "ID3", 3) != 0 || head[3] < 2 || head[3] > 4 || head[4] == 0xFF) return false;
  if (((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0) return false;
  const uint32_t size = (uint32_t{head[6]} << 21) | (uint32_t{head[7]} << 14) | (uint32_t{head[8]} << 7) | head[9];
  const uint64_t footer = head[3] == 4 && (head[5] & 0x10) != 0 ? 10 : 0;
  return 10 + uint64_t{size} + footer <= room;
}

// The payload at at of size bytes is "INFO" and fields (four printable
// characters, a size, the text, a pad byte after an odd size) that fill it
// exactly; the last field's pad byte may be left out.
bool HoldsInfoFields(const RiffReader& reader, int64_t at, uint32_t size) {
  uint8_t head[8];
  if (size < 4 || reader.ReadAt(at, head, 4) != 4 || std::memcmp(head, "INFO", 4) != 0) return false;
  const int64_t end = at + size;
  int64_t pos = at + 4;
  for (int fields = 0; pos + 8 <= end && fields < kMostInfoFields; ++fields) {
    if (reader.ReadAt(pos, head, 8) != 8 || !IsChunkId(head)) return false;
    const uint32_t fieldBytes = LittleEndian32(head + 4);
    pos += 8 + static_cast<int64_t>(fieldBytes);
    if (pos == end) return true;
    pos += fieldBytes & 1u;
  }
  return pos == end;
}

// The start of a tag chunk ("id3 " or "ID3 " holding an ID3v2 tag, LIST of
// INFO fields) at or after from that ends at end (after its pad byte, when
// its size is odd and the pad byte is there), the lowest when there are
// several; -1 when none does or the user stopped.
int64_t TagChunkEndingAt(const RiffReader& reader, int64_t from, int64_t end) {
  constexpr int64_t kBlock = int64_t{1} << 20;
  std::vector<uint8_t> block(static_cast<size_t>(kBlock) + 8);
  uint8_t last = 0xFF;
  if (end > from && reader.ReadAt(end - 1, &last, 1) != 1) return -1;
  for (int64_t at = from; at + 8 <= end; at += kBlock) {
    if (GetUserAbort() != 0) return -1;
    const int64_t want = std::min<int64_t>(kBlock + 7, end - at);
    const int64_t got = reader.ReadAt(at, block.data(), want);
    if (got < 8) return -1;
    for (int64_t i = 0; i + 8 <= got && i < kBlock; ++i) {
      const uint8_t* p = block.data() + i;
      const bool id3 = std::memcmp(p, "id3 ", 4) == 0 || std::memcmp(p, "ID3 ", 4) == 0;
      if (!id3 && std::memcmp(p, "LIST", 4) != 0) continue;
      const uint32_t size = LittleEndian32(p + 4);
      const int64_t pos = at + i;
      const int64_t payloadEnd = pos + 8 + static_cast<int64_t>(size);
      if (payloadEnd != end && !((size & 1u) != 0 && payloadEnd + 1 == end && last == 0)) continue;
      if (id3 ? HoldsId3v2Tag(reader, pos + 8, size) : HoldsInfoFields(reader, pos + 8, size)) return pos;
    }
  }
  return -1;
}

}  // namespace

int64_t StreamedDataEnd(const RiffReader& reader, int64_t dataOffset) {
  const int64_t fileEnd = reader.FileSize();
  const int64_t from = std::max(dataOffset, fileEnd - kMostStreamedTagBytes);
  int64_t end = fileEnd;
  for (int chunks = 0; chunks < kMostStreamedTagChunks; ++chunks) {
    const int64_t chunk = TagChunkEndingAt(reader, from, end);
    if (chunk < 0) break;
    end = chunk;
  }
  return end;
}

namespace {

// Reads the sub-chunks of the RIFF form into the record; returns a wio code.
uint32_t WalkChunks(wioFile& record, const RiffChunk& riff) {
  RiffReader& reader = *record.hmmio;
  while (true) {
    RiffChunk chunk;
    const RiffStatus found = reader.Descend(chunk, &riff, RiffFind::Next);
    if (found == RiffStatus::NotFound) return kWioOk;
    if (found == RiffStatus::Stopped) return kWioAborted;
    if (found != RiffStatus::Ok) return kWioFileError;

    if (chunk.id == kFourCCFmt) {
      if (record.format == nullptr) {
        // A size running past the end of the file cannot be read whole;
        // refuse it before allocating for it.
        if (chunk.dataOffset + static_cast<int64_t>(chunk.size) > reader.FileSize()) return kWioFileError;
        const uint32_t blockBytes = chunk.size > kMinFormatBytes ? chunk.size : kMinFormatBytes;
        void* block = std::calloc(1, blockBytes);
        if (block == nullptr) return kWioNoMemory;
        record.format = static_cast<WaveFormatEx*>(block);
        record.formatBytes = blockBytes;
        if (reader.Read(block, chunk.size) != static_cast<int64_t>(chunk.size)) return kWioFileError;
      }
    } else if (chunk.id == kFourCCData) {
      if (record.dataBytes == 0) {
        // A file cut short keeps its header's size; only the bytes that are
        // really there can be read.
        const int64_t present = (chunk.size == kUnstatedDataBytes ? StreamedDataEnd(reader, chunk.dataOffset)
                                                                  : reader.FileSize()) -
                                chunk.dataOffset;
        uint32_t bytes = chunk.size;
        if (present < static_cast<int64_t>(bytes)) bytes = present > 0 ? static_cast<uint32_t>(present) : 0;
        record.dataBytes = bytes;
        record.dataOffset = chunk.dataOffset;
      }
    } else if (chunk.id == kFourCCFact) {
      if (record.frameCount == -1 && chunk.size >= 4) {
        uint8_t count[4];
        if (reader.Read(count, 4) != 4) return kWioFileError;
        record.frameCount = static_cast<int32_t>(static_cast<uint32_t>(count[0]) | (static_cast<uint32_t>(count[1]) << 8) |
                                                 (static_cast<uint32_t>(count[2]) << 16) |
                                                 (static_cast<uint32_t>(count[3]) << 24));
      }
    }
    if (reader.Ascend(chunk) != RiffStatus::Ok) return kWioFileError;
  }
}

uint32_t OpenInto(wioFile& record, const std::string& path, int32_t ignoreFact) {
  record.hmmio = new RiffReader();
  // A pipe, a socket or a folder under the name is passed over at once, and
  // named in the session log.
  const int fd = OpenRegularFile(path, FollowLinks::Yes);
  if (fd < 0 || !record.hmmio->Adopt(fd)) return kWioFileError;
  StopOnUserAbort(*record.hmmio);

  RiffChunk riff;
  riff.formType = kFourCCWave;
  const RiffStatus form = record.hmmio->Descend(riff, nullptr, RiffFind::Riff);
  if (form == RiffStatus::Stopped) return kWioAborted;
  if (form != RiffStatus::Ok) return kWioFileError;

  record.frameCount = -1;
  const uint32_t walked = WalkChunks(record, riff);
  if (walked != kWioOk) return walked;

  if (record.format == nullptr) return kWioGeneralError;
  // Everything that reads the record afterwards (the frame count below, the
  // sample-type choice, the conversion) knows tags 1 and 3 only; an
  // extensible PCM or float block is told apart here, once.
  record.format->wFormatTag = PlainFormatTag(*record.format, record.formatBytes);
  const uint16_t tag = record.format->wFormatTag;
  const bool pcmOrFloat = tag == kWaveFormatPcm || tag == kWaveFormatIeeeFloat;
  if (ignoreFact != 0 && pcmOrFloat) record.frameCount = -1;
  if (record.frameCount == -1) {
    // Without a block size no frame count can be had.
    if (!pcmOrFloat || record.format->nBlockAlign == 0) return kWioBadFile;
    record.frameCount = static_cast<int32_t>(record.dataBytes / record.format->nBlockAlign);
  }
  return kWioOk;
}

}  // namespace

uint32_t wioOpen(wioFile* record, const std::string& path, int32_t mode, int32_t ignoreFact,
                 const wioMessageCallback& logCallback, const wioMessageCallback& abortCallback) {
  const wioCallbackAdapter callbacks{logCallback, abortCallback};
  callbacks.Log("Opening file " + path + " with the RIFF reader");
  if (record == nullptr) {
    callbacks.Log("Error opening file " + path + " with the RIFF reader (" + wioErrorText(kWioBadParameter) + ")");
    return kWioBadParameter;
  }
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->mode = mode;

  const uint32_t code = OpenInto(*record, path, ignoreFact);
  if (code == kWioOk) {
    callbacks.Log("Opened file " + path + " with the RIFF reader (format check pending)");
    return kWioOk;
  }
  callbacks.Log("Error opening file " + path + " with the RIFF reader (" + wioErrorText(code) + ")");
  if (code == kWioAborted) callbacks.Abort("Aborted by user");

  wioClose(record);
  return code;
}

std::string WavHeaderDisagreement(const WaveFormatEx& format) {
  const unsigned channels = format.nChannels, bits = format.wBitsPerSample;
  if (channels == 0) return "0 channels";
  if (format.nSamplesPerSec == 0) return "sample rate 0";
  bool bitsRead;
  switch (format.wFormatTag) {
    case kWaveFormatPcm: bitsRead = bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
    case kWaveFormatIeeeFloat: bitsRead = bits == 32 || bits == 64; break;
    default: bitsRead = bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64; break;
  }
  if (!bitsRead) return Format("%u bits per sample", bits);
  const unsigned frameBytes = channels * bits / 8;
  if (format.nBlockAlign != frameBytes) {
    return Format("block align %u, while %u channels of %u bits take %u bytes", unsigned{format.nBlockAlign},
                        channels, bits, frameBytes);
  }
  return "";
}

bool MeasureWavData(const std::string& path, WavDataExtent& extent) {
  extent = WavDataExtent{};
  RiffReader reader;
  if (!reader.Open(path)) return false;
  StopOnUserAbort(reader);
  // A WAV behind an ID3v2 tag is decoded without the tag; it is measured so too.
  uint8_t head[10];
  if (reader.ReadAt(0, head, sizeof head) == sizeof head) {
    const int64_t tag = LeadingId3TagLength(head);
    if (tag > 0 && !reader.Seek(tag)) return false;
  }
  RiffChunk riff;
  riff.formType = kFourCCWave;
  if (reader.Descend(riff, nullptr, RiffFind::Riff) != RiffStatus::Ok) return false;
  bool haveFormat = false, haveData = false;
  while (!haveFormat || !haveData) {
    RiffChunk chunk;
    if (reader.Descend(chunk, &riff, RiffFind::Next) != RiffStatus::Ok) return false;
    if (chunk.id == kFourCCFmt && !haveFormat) {
      uint8_t head[16];
      if (chunk.size < sizeof head || reader.ReadAt(chunk.dataOffset, head, sizeof head) != sizeof head) return false;
      extent.sampleRate = LittleEndian32(head + 4);
      extent.bytesPerSecond = LittleEndian32(head + 8);
      extent.blockAlign = static_cast<uint16_t>(head[12] | (head[13] << 8));
      extent.formatTag = static_cast<uint16_t>(head[0] | (head[1] << 8));
      haveFormat = true;
    } else if (chunk.id == kFourCCData && !haveData) {
      extent.announcedBytes = chunk.size;
      extent.dataOffset = chunk.dataOffset;
      const int64_t inFile =
          (chunk.size == kUnstatedDataBytes ? StreamedDataEnd(reader, chunk.dataOffset) : reader.FileSize()) -
          chunk.dataOffset;
      extent.presentBytes = inFile <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(inFile), chunk.size);
      haveData = true;
    }
    if (reader.Ascend(chunk) != RiffStatus::Ok) return false;
  }
  if (extent.announcedBytes != 0xFFFFFFFFu && extent.presentBytes == extent.announcedBytes) {
    return UnannouncedBytesFrom(reader, extent.dataOffset + static_cast<int64_t>(extent.announcedBytes),
                                (extent.announcedBytes & 1u) != 0, extent.unannouncedBytes);
  }
  return true;
}

bool WavEndsEarly(const WavDataExtent& extent) {
  if (extent.announcedBytes == 0 || extent.announcedBytes == 0xFFFFFFFFu) return false;
  // Even a few bytes of the last frame: what the header announces counts.
  return extent.presentBytes < extent.announcedBytes;
}

bool WavHoldsMoreThanAnnounced(const WavDataExtent& extent) {
  if (extent.announcedBytes == 0xFFFFFFFFu) return false;
  return extent.unannouncedBytes >= kFewestUnannouncedBytes &&
         extent.unannouncedBytes >= uint64_t{kFewestUnannouncedFrames} * std::max<uint64_t>(extent.blockAlign, 1);
}

uint32_t wioClose(wioFile* record) {
  LogLine("Will close file with the RIFF reader");
  if (record == nullptr) return kWioBadParameter;
  delete record->hmmio;  // closes the file
  std::free(record->format);
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  LogLine("Success closing file with the RIFF reader");
  return kWioOk;
}

std::string wioErrorText(uint32_t code) {
  static const char* const kTexts[] = {
      "Unknown error", "General error", "Bad handle", "Bad flags",     "Bad parameter(s)",
      "Bad size",      "File error",    "Not enough memory", "Bad file", "No device",
      "Bad format",    "Allocated",     "Not supported",     "Disk full", "Aborted by user",
  };
  if (code < sizeof kTexts / sizeof kTexts[0]) return kTexts[code];
  return "Unexpected error";
}

bool IsChunkId(const uint8_t* id) {
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  }
  return true;
}

bool IsKnownTrailingChunk(const uint8_t* id) {
  static const char* const kKinds[] = {"LIST", "id3 ", "ID3 ", "JUNK", "junk", "PAD ", "FLLR", "bext", "cue ",
                                       "smpl", "inst", "acid", "iXML", "_PMX", "PEAK", "fact", "cart", "DISP",
                                       "levl", "umid", "plst", "labl", "note", "ltxt", "afsp"};
  for (const char* kind : kKinds) {
    if (std::memcmp(id, kind, 4) == 0) return true;
  }
  return false;
}

}  // namespace velmarod
