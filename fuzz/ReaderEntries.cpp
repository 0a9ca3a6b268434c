#include "fuzz/ReaderEntries.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <type_traits>

#include "batch/Unattended.h"
#include "codec/ContainerTags.h"
#include "codec/ConvertWithGraph.h"
#include "codec/Mp3Tags.h"
#include "codec/SourceTags.h"
#include "codec/OggLinks.h"
#include "codec/SampleChecksums.h"
#include "codec/LosslessSource.h"
#include "codec/SourceLength.h"
#include "codec/StoredSampleFormat.h"
#include "codec/SourceStatement.h"
#include "codec/WavSourceLength.h"
#include "codec/graph/FilterGraph.h"
#include "codec/graph/MovieDuration.h"
#include "codec/length/Beyond.h"
#include "codec/length/ByteReader.h"
#include "codec/length/Readers.h"
#include "codec/length/OggPages.h"
#include "codec/length/Tags.h"
#include "core/CommitRecords.h"
#include "core/ContentChecksum.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/HeadlessUi.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/SettingsIo.h"
#include "core/SessionLog.h"
#include "core/TextFile.h"
#include "core/UserInterface.h"
#include "dsp/WaveFile.h"
#include "platform/RiffReader.h"
#include "platform/SettingsStore.h"
#include "tests/support/PrivateMountNamespace.h"

namespace velmarod::fuzz {

namespace {

namespace fs = std::filesystem;

// The readers take files: each input is written to a file of a folder of
// this process's own, which goes with the process.
class ScratchFolder {
 public:
  ScratchFolder() : path_(fs::temp_directory_path() / ("velmarod-fuzz-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The bytes as the file `name` of the folder; "" when it cannot be written.
  std::string Write(const std::string& name, const uint8_t* data, size_t size) const {
    const std::string path = (path_ / name).string();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return "";
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? path : "";
  }

  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

const ScratchFolder& TheScratchFolder() {
  static const ScratchFolder folder;
  return folder;
}

std::string Scratch(const std::string& name, const uint8_t* data, size_t size) {
  return TheScratchFolder().Write(name, data, size);
}

// Collects what is wrong with a reading, the first fault first. Checks made
// at every page or byte give a function that words the fault, so that
// nothing is worded while all is well.
class Faults {
 public:
  template <class What>
  void Add(bool fault, const What& what) {
    if (!fault || !text_.empty()) return;
    if constexpr (std::is_invocable_v<What>) {
      text_ = what();
    } else {
      text_ = what;
    }
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Whether a tag's text is longer than the file it was read of can make it:
// a text of a one-byte character set (Latin-1, a Windows code page), which
// is made UTF-8, takes up to three bytes for each of its bytes.
bool LongerThanTheFileHolds(const std::string& text, size_t fileBytes) { return text.size() > 3 * fileBytes; }

std::string ReadSourceLengthBytes(const uint8_t* data, size_t size) {
  // The name decides which streams are looked for past bytes that are no
  // frames; other readers go by the bytes alone.
  static const char* const kNames[] = {"source",     "source.mp3",  "source.mp2", "source.aac",
                                       "source.ac3", "source.eac3", "source.dts", "source.m4a"};
  const char* name = size == 0 ? kNames[0] : kNames[data[0] % 8];
  const std::string path = size == 0 ? Scratch(name, data, 0) : Scratch(name, data + 1, size - 1);
  if (path.empty()) return "the input could not be written to a file";
  const SourceLength l = ReadSourceLength(path);
  Faults f;
  f.Add(l.counted && l.samples > kMostCountedSamples,
        Format("%I64u samples counted, more than any check may multiply", l.samples));
  f.Add(l.counted && l.rate > kHighestCountedRate, Format("a rate of %u counted, higher than any check takes", l.rate));
  f.Add(l.counted && l.kind.empty(), "a length counted of a file of no kind");
  f.Add(!l.counted && !l.wavHeader && l.uncounted.empty(), "no length counted, and no reason why");
  // What follows the stated audio lies in the file, and the padding cut from
  // a decode's end is less than the longest packet a decoder gives.
  f.Add(l.bytesBeyond > size, Format("%I64u bytes said to follow the audio of a file of %I64u", l.bytesBeyond,
                                     uint64_t{size}));
  f.Add(l.endPadding >= 4096 || (l.endPadding != 0 && !l.counted),
        Format("%I64u samples of padding cut from the end of a decode", l.endPadding));
  // The samples it stores, read from the same header for a WAV file that is
  // to match it: a width that a WAV file is written in, or none.
  if (StoredSampleFormat stored; ReadStoredSampleFormat(path, stored)) {
    const bool integers = stored.formatTag == 1 && (stored.bits == 8 || stored.bits == 16 || stored.bits == 24 ||
                                                    stored.bits == 32);
    const bool floats = stored.formatTag == 3 && (stored.bits == 32 || stored.bits == 64);
    f.Add(!integers && !floats, [&] {
      return Format("stored samples read as format %u of %u bits", unsigned{stored.formatTag}, unsigned{stored.bits});
    });
    f.Add(stored.kind.empty(), "stored samples read of a file of no kind");
    f.Add(stored.storedBits == 0 || stored.storedBits > stored.bits, "stored samples wider than the width they are read in");
  }
  // What the header states, read before any decoder is given the file.
  const SourceStatement stated = ReadSourceStatement(path);
  f.Add(stated.totalStated && (stated.rate == 0 || stated.channels == 0), "a total stated without its rate or channels");
  f.Add(!stated.refusal.empty() && stated.totalStated, "a file refused whose total was read all the same");
  return f.Text();
}

// Every chunk of a form or list, and those inside its forms and lists (as
// deep as a WAV file's lists go and a little more), in one walk.
void WalkRiff(RiffReader& reader, const RiffChunk* parent, int depth, Faults& f) {
  const int64_t end = parent != nullptr ? parent->dataOffset + parent->size : reader.FileSize();
  for (;;) {
    const int64_t from = reader.Tell();
    RiffChunk chunk;
    if (reader.Descend(chunk, parent, RiffFind::Next) != RiffStatus::Ok) return;
    f.Add(chunk.dataOffset - 8 < from, "a chunk was found before the place its search began");
    f.Add(chunk.dataOffset > end, "a chunk was found outside the chunk it was looked for in");
    if ((chunk.id == kFourCCRiff || chunk.id == kFourCCList) && depth < 4) WalkRiff(reader, &chunk, depth + 1, f);
    reader.Ascend(chunk);
    if (reader.Tell() <= from) {
      f.Add(true, "the walk through the chunks went back or stood still");
      return;
    }
  }
}

std::string ReadRiffBytes(const uint8_t* data, size_t size) {
  const std::string path = Scratch("riff.wav", data, size);
  if (path.empty()) return "the input could not be written to a file";
  const int64_t fileBytes = static_cast<int64_t>(size);
  Faults f;
  {
    RiffReader reader;
    if (reader.Open(path)) WalkRiff(reader, nullptr, 0, f);
  }
  wioFile record{};
  if (wioOpen(&record, path, 0, 0, nullptr, nullptr) == kWioOk) {
    f.Add(record.format == nullptr || record.formatBytes < sizeof(WaveFormatEx), "an open WAV file without its format");
    // A file without a data chunk opens with no data, at offset 0.
    const bool noData = record.dataOffset == 0 && record.dataBytes == 0;
    f.Add(!noData && (record.dataOffset < 12 || record.dataOffset + int64_t{record.dataBytes} > fileBytes),
          "an open WAV file's data outside the file");
    wioClose(&record);
  }
  WavDataExtent extent;
  if (MeasureWavData(path, extent)) {
    f.Add(extent.presentBytes > extent.announcedBytes, "more data measured present than announced");
    f.Add(extent.dataOffset + static_cast<int64_t>(extent.presentBytes) > fileBytes,
          "data measured present past the end of the file");
  }
  WavSourceLength wav;
  if (ReadWavSourceLength(path, wav)) f.Add(wav.dataBytes > size, "a WAV header read as holding more than the file");
  // Tag chunks after data of unstated size end the audio inside the file.
  const int64_t audioEnd = StreamedWavAudioEnd(path);
  f.Add(audioEnd != 0 && (audioEnd < 12 || audioEnd >= fileBytes),
        Format("the audio of data of unstated size said to end at byte %I64d", audioEnd));
  const SourceTags wavTags = WavInfoTags(path);
  for (const SourceTag& tag : wavTags.items) {
    f.Add(LongerThanTheFileHolds(tag.value, size), "an INFO field or ID3 text read as longer than the file holds");
  }
  for (const UnreadTag& u : wavTags.unread) {
    f.Add(u.bytes > size, [&] { return "an unread " + u.what + " said to be larger than the file"; });
  }
  const int64_t stray = EndBeforeStrayBytes(path);
  f.Add(stray != 0 && (stray < 12 || stray >= fileBytes || fileBytes - stray >= 8),
        Format("stray bytes said to begin at byte %I64d", stray));
  return f.Text();
}

void AddTagFaults(const SourceTags& tags, size_t size, Faults& f);

std::string ReadTagBytes(const uint8_t* data, size_t size) {
  const std::string path = Scratch("tags.mp3", data, size);
  if (path.empty()) return "the input could not be written to a file";
  Faults f;
  {
    length::ByteReader bytes(path);
    const uint64_t start = length::AfterLeadingTags(bytes);
    const uint64_t end = length::BeforeTrailingTags(bytes, start);
    f.Add(start <= size && (end < start || end > size),
          Format("the stream from byte %I64u said to end at byte %I64u", start, end));
    // Asked at every byte that may begin a tag (ID3, TAG, APETAGEX,
    // LYRICSBEGIN), as a walk that lost its frames asks at every byte.
    length::TagsInStream tags(bytes);
    for (uint64_t at = 0; at < size;) {
      const uint8_t first = data[at];
      const uint64_t tag = first == 'I' || first == 'T' || first == 'A' || first == 'L' ? tags.BytesAt(at) : 0;
      f.Add(tag != 0 && tag < 10, [&] { return Format("a tag of %I64u bytes", tag); });
      at += tag != 0 ? tag : 1;
    }
  }
  Mp3Info info;
  OpenMp3Info(path, info);
  f.Add(info.id3v2.size() > size, "a leading tag kept larger than the file");
  // What the tags say, read for a destination that carries them.
  for (const SourceTag& tag : Mp3SourceTags(info).items) {
    f.Add(LongerThanTheFileHolds(tag.value, size), "a tag read as longer than the file holds");
  }
  // Those before the stream and after it, as a decoding reads them.
  const SourceTags around = StreamSourceTags(path);
  for (const UnreadTag& u : around.unread) {
    f.Add(u.bytes > size, [&] { return "an unread " + u.what + " said to be larger than the file"; });
  }
  AddTagFaults(around, size, f);
  return f.Text();
}

// The two forms a source's tags are written in, walked back: every frame
// or field lies inside its tag, and the tag's own size says where it ends.
std::string BuiltTagFault(const SourceTags& tags) {
  std::vector<std::string> notHeld;
  const std::vector<uint8_t> id3 = BuildId3v2Tag(tags, notHeld);
  if (!id3.empty()) {
    const auto syncsafe = [](const uint8_t* p) {
      return (uint64_t{p[0]} << 21) | (uint64_t{p[1]} << 14) | (uint64_t{p[2]} << 7) | p[3];
    };
    if (id3.size() < 10 || syncsafe(id3.data() + 6) != id3.size() - 10) return "an ID3v2 tag whose size is not its own";
    size_t at = 10;
    while (at + 10 <= id3.size()) at += 10 + syncsafe(id3.data() + at + 4);
    if (at != id3.size()) return "ID3v2 frames that do not end where their tag ends";
  }
  const std::vector<uint8_t> info = BuildInfoChunk(tags, notHeld);
  if (!info.empty()) {
    const auto le32 = [](const uint8_t* p) {
      return uint64_t{p[0]} | (uint64_t{p[1]} << 8) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 24);
    };
    if (info.size() % 2 != 0 || le32(info.data() + 4) != info.size() - 8) return "an INFO chunk whose size is not its own";
    size_t at = 12;
    while (at + 8 <= info.size()) {
      const uint64_t field = le32(info.data() + at + 4);
      if (field == 0 || info[at + 8 + field - 1] != 0) return "an INFO field that does not end in a zero";
      at += 8 + field + (field & 1);
    }
    if (at != info.size()) return "INFO fields that do not end where their chunk ends";
  }
  return "";
}

// What is wrong with the tags read of a file of size bytes: every tag named,
// a text or a picture, no longer than the file holds, UTF-8; then their forms in a
// destination.
void AddTagFaults(const SourceTags& tags, size_t size, Faults& f) {
  uint64_t held = 0;
  for (const SourceTag& tag : tags.items) {
    f.Add(tag.name.empty(), "a tag without a name");
    f.Add(tag.picture && !tag.value.empty(), "a picture read with a text");
    f.Add(!tag.picture && tag.value.empty(), [&] { return "a tag " + tag.name + " read without a value"; });
    f.Add(LongerThanTheFileHolds(tag.value, size), "a tag read as longer than the file holds");
    f.Add(!g_utf8_validate(tag.value.c_str(), static_cast<gssize>(tag.value.size()), nullptr) ||
              !g_utf8_validate(tag.name.c_str(), static_cast<gssize>(tag.name.size()), nullptr),
          [&] { return "a tag " + tag.name + " read as no UTF-8 text"; });
    f.Add(!tag.pictures.empty() && !tag.picture, "pictures read with a text");
    for (const TagPicture& picture : tag.pictures) {
      f.Add(picture.data.empty() || picture.mime.empty(), "a picture read without its bytes or media type");
      f.Add(picture.data.size() > size, "a picture read as larger than the file");
      f.Add(picture.mime.find('\0') != std::string::npos || picture.description.find('\0') != std::string::npos ||
                !g_utf8_validate(picture.description.c_str(), static_cast<gssize>(picture.description.size()), nullptr),
            "a picture's media type or description read as no text");
      held += picture.data.size();
    }
  }
  f.Add(held > kMostPictureBytes, "pictures read past their bound");
  for (const uint64_t bytes : tags.largePictures) f.Add(bytes > size, "a picture not read said to be larger than the file");
  const std::string built = f.Text().empty() ? BuiltTagFault(tags) : "";
  f.Add(!built.empty(), built);
}

// The walk through what follows a file's stated audio, in every layout: the
// input's first byte picks the layout (its low three bits) and whether a pad
// byte should follow what ends where the walk begins (the next bit), the
// next two where the walk begins (least significant first), the rest is the
// file. What it finds beyond lies between its start and the tags at the
// file's end, and is none where nothing but zeros follows.
std::string ReadBytesBeyondBytes(const uint8_t* data, size_t size) {
  static constexpr length::TrailingPieces kLayouts[] = {
      length::TrailingPieces::kNone, length::TrailingPieces::kRiff, length::TrailingPieces::kAiff,
      length::TrailingPieces::kCaf,  length::TrailingPieces::kW64,  length::TrailingPieces::kMp4,
      length::TrailingPieces::kAsf,  length::TrailingPieces::kMatroska};
  const size_t head = std::min<size_t>(size, 3);
  const length::TrailingPieces layout = kLayouts[size == 0 ? 0 : data[0] & 7];
  const bool fromOdd = size != 0 && (data[0] & 8) != 0;
  const uint64_t fileBytes = size - head;
  const uint64_t stated = size < 3 ? 0 : data[1] | (uint64_t{data[2]} << 8);
  // Mostly inside the file, now and then past its end.
  const uint64_t from = stated % (fileBytes + 2);
  const std::string path = Scratch("beyond", data + head, fileBytes);
  if (path.empty()) return "the input could not be written to a file";
  length::ByteReader bytes(path);
  const uint64_t beyond = length::BytesBeyond(bytes, from, layout, fromOdd);
  const uint64_t end = length::BeforeTrailingTags(bytes, std::min(from, fileBytes));
  Faults f;
  f.Add(beyond != 0 && (from >= end || beyond > end - from),
        [&] { return Format("%I64u bytes beyond, from byte %I64u to tags at byte %I64u", beyond, from, end); });
  const bool zeros = from >= fileBytes || std::all_of(data + head + from, data + size, [](uint8_t b) { return b == 0; });
  f.Add(zeros && beyond != 0, "bytes beyond found where nothing but zeros follows");
  return f.Text();
}

// The tags the program reads itself of kinds the decoding graph hands on of
// no file, or not as they stand (the info chunk of a CAF file, the
// annotation of an AU file, the tags stacked at the end of a stream, the
// list and ID3 chunks of a W64 file, the ID3 chunk of a CAF file, the INFO
// list and id3 chunk of an RF64 or WAV file, the tags and attached files of
// a Matroska file) and the leading ID3v2 tag around a FLAC file: the input's
// first byte picks the name it is read under.
std::string ReadContainerTagBytes(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"tags.caf", "tags.au", "tags.aac", "tags.flac", "tags.w64", "tags.mkv"};
  const char* name = kNames[size == 0 ? 0 : data[0] % 6];
  const uint8_t* body = size == 0 ? data : data + 1;
  const size_t bytes = size == 0 ? 0 : size - 1;
  const std::string path = Scratch(name, body, bytes);
  if (path.empty()) return "the input could not be written to a file";
  SourceTags tags;
  if (std::strcmp(name, "tags.flac") == 0) {
    tags = LosslessSourceTags(path, "FLAC");
  } else {
    AddTagsOfOwnReading(path, tags);
    AddMatroskaAttachments(path, tags);
  }
  Faults f;
  for (const UnreadTag& u : tags.unread) {
    f.Add(u.bytes > size, [&] { return "an unread " + u.what + " said to be larger than the file"; });
    f.Add(u.what.empty(), "an unread tag without a name");
  }
  AddTagFaults(tags, size, f);
  return f.Text();
}

std::string ReadSourceTagBytes(const uint8_t* data, size_t size) {
  // The first byte picks the kind: the tags of a FLAC, Ogg FLAC or WavPack
  // file as their libraries read them, or a Vorbis comment packet (of an Ogg
  // Vorbis or Opus stream, with its "\x03vorbis" or "OpusTags" start, or
  // without one) as a decoding hands its tags on.
  static const char* const kKinds[][2] = {
      {"FLAC", "tags.flac"}, {"Ogg FLAC", "tags.oga"}, {"WavPack", "tags.wv"}, {"Vorbis comments", ""}};
  const auto& kind = kKinds[size == 0 ? 0 : data[0] % 4];
  const uint8_t* body = size == 0 ? data : data + 1;
  const size_t bytes = size == 0 ? 0 : size - 1;
  // A call the tag library refuses (it says so as a critical message, and
  // does nothing) is a fault of the reader that made it.
  static std::string refused;
  static const guint handler = g_log_set_handler(
      "GStreamer-Tag", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
        if (refused.empty()) refused = message != nullptr ? message : "?";
      },
      nullptr);
  (void)handler;
  refused.clear();
  SourceTags tags;
  if (kind[1][0] != '\0') {
    const std::string path = Scratch(kind[1], body, bytes);
    if (path.empty()) return "the input could not be written to a file";
    tags = LosslessSourceTags(path, kind[0]);
  } else {
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return "";
    const char* id = bytes >= 7 && std::memcmp(body, "\x03vorbis", 7) == 0 ? "\x03vorbis"
                     : bytes >= 8 && std::memcmp(body, "OpusTags", 8) == 0 ? "OpusTags"
                                                                           : nullptr;
    GstTagList* list = gst_tag_list_from_vorbiscomment(body, bytes, reinterpret_cast<const guint8*>(id),
                                                       id != nullptr ? static_cast<guint>(std::strlen(id)) : 0, nullptr);
    tags.Add(list);
    if (list != nullptr) gst_tag_list_unref(list);
  }
  Faults f;
  f.Add(!refused.empty(), [&] { return "the tag library refused a call: " + refused; });
  AddTagFaults(tags, size, f);
  return f.Text();
}

// The tags of an MP4 file as the demuxer of the decoding graph reads them
// from its atoms and hands them on with the samples, and their forms in a
// destination. A file the program refuses before any decoder is given it (a
// movie box of more tracks or boxes than any recording) is not decoded, as
// in a run.
std::string ReadMp4TagBytes(const uint8_t* data, size_t size) {
  static std::ostringstream discarded;
  static HeadlessUi ui(discarded, 0);
  if (!EnsureGraphRuntime()) return "";
  InstallUserInterface(&ui);
  ClearSessionLog();
  ClearFinalReport();
  discarded.str("");
  const std::string path = Scratch("tags.m4a", data, size);
  const std::string headerPath = Scratch("counted.wav", data, 0);
  if (path.empty() || headerPath.empty()) return "the input could not be written to a file";
  Faults f;
  if (ReadSourceStatement(path).refusal.empty()) {
    CountedSamples samples;
    CountWithDecodingGraph(path, headerPath, &samples);
    f.Add(!samples.known && !samples.tags.empty(), "tags handed on by a decoding that handed on no samples");
    AddTagFaults(samples.tags, size, f);
  }
  InstallUserInterface(nullptr);
  return f.Text();
}

std::string ReadOggBytes(const uint8_t* data, size_t size) {
  const std::string path = Scratch("links.ogg", data, size);
  if (path.empty()) return "the input could not be written to a file";
  Faults f;
  {
    // The walk's steps lie end to end from the start to the end of the file.
    length::ByteReader bytes(path);
    length::OggPageWalk walk(bytes, size);
    length::OggPage page;
    uint64_t at = 0, lost = 0;
    bool runsPast = false;
    for (length::OggPageWalk::Step step; (step = walk.Next(page, lost)) != length::OggPageWalk::Step::End;) {
      f.Add(runsPast, "a step of the page walk after a page that runs past the end");
      if (step == length::OggPageWalk::Step::Page) {
        f.Add(page.offset != at || page.bytes < 27 || page.bytes > size - at,
              [&] {
                return Format("a page of %I64u bytes at byte %I64u, where the walk stood at byte %I64u", page.bytes,
                              page.offset, at);
              });
        at += page.bytes;
      } else if (step == length::OggPageWalk::Step::Lost) {
        f.Add(lost == 0 || lost > size - at, [&] { return Format("%I64u bytes lost at byte %I64u", lost, at); });
        at += lost;
      } else {
        runsPast = true;
      }
      if (!f.Text().empty()) break;
    }
    f.Add(!runsPast && at != size, Format("the page walk ended at byte %I64u", at));
  }
  const std::vector<OggLink> links = FindOggLinks(path);
  uint64_t next = 0;
  for (const OggLink& link : links) {
    f.Add(link.offset != next || link.bytes == 0 || link.bytes > size - link.offset,
          [&] { return Format("a link of %I64u bytes at byte %I64u", link.bytes, link.offset); });
    next = link.offset + link.bytes;
  }
  f.Add(!links.empty() && next != size, "the links do not reach the end of the file");
  return f.Text();
}

std::string ReadListFileBytes(const uint8_t* data, size_t size) {
  static std::ostringstream discarded;
  static HeadlessUi ui(discarded, 0);
  InstallUserInterface(&ui);
  // Each input starts from an empty log and report, as a run would.
  ClearSessionLog();
  ClearFinalReport();
  discarded.str("");
  SetMainFileList("");
  const std::string path = Scratch("list.txt", data, size);
  if (path.empty()) return "the input could not be written to a file";
  Faults f;
  const bool listed = LoadFileListFromListFile(path);
  const std::string list = GetMainFileList();
  f.Add(listed && list.empty(), "a list file taken that names no file");
  size_t names = 0;
  for (size_t at = 0; at <= list.size() && !list.empty();) {
    const size_t end = std::min(list.find("\r\n", at), list.size());
    const std::string name = list.substr(at, end - at);
    f.Add(name.find_first_not_of(" \t") == std::string::npos, "a listed name of blanks alone");
    f.Add(name.find_first_of(std::string("\r\n\0*/:\\?<>|\"", 12)) != std::string::npos,
          "a listed name holding a line end, a NUL, a path or a wildcard: " + name);
    ++names;
    at = end + 2;
  }
  f.Add(names > size, "more names listed than the list file has bytes");
  InstallUserInterface(nullptr);
  return f.Text();
}

std::string ReadMovieBytes(const uint8_t* data, size_t size) {
  std::vector<uint8_t> moov(data, data + size);
  const bool changed = LengthenMovieDurationOverEdits(moov.data(), moov.size());
  size_t differing = 0;
  for (size_t i = 0; i < size; ++i) differing += moov[i] != data[i] ? 1 : 0;
  Faults f;
  f.Add(!changed && differing != 0, "the movie box changed where nothing was said to change");
  f.Add(differing > 8, Format("%I64u bytes of the movie box changed, more than its duration", uint64_t{differing}));
  return f.Text();
}

// A hybrid WavPack file and its correction file in one input: the size of
// the WavPack file's bytes (four bytes, least significant first; what the
// input does not hold is not there), its bytes, then the correction file's.
struct WavPackPair {
  std::string path, correctionPath;
};

WavPackPair ScratchWavPackPair(const uint8_t* data, size_t size) {
  uint64_t lossy = 0;
  for (size_t i = 0; i < 4 && i < size; ++i) lossy |= uint64_t{data[i]} << (8 * i);
  const size_t head = std::min<size_t>(size, 4);
  const size_t lossyBytes = static_cast<size_t>(std::min<uint64_t>(lossy, size - head));
  WavPackPair pair;
  pair.path = Scratch("source.wv", data + head, lossyBytes);
  pair.correctionPath = Scratch("source.wvc", data + head + lossyBytes, size - head - lossyBytes);
  return pair;
}

std::string ReadSampleChecksumBytes(const uint8_t* data, size_t size) {
  // The kind as the length reading names it, which picks the library that
  // decodes the file into the temporary WAV while it checks its samples; the
  // fourth is a WavPack file with a correction file beside it.
  static const char* const kKinds[][2] = {
      {"WavPack", "source.wv"}, {"FLAC", "source.flac"}, {"Ogg FLAC", "source.oga"}, {"WavPack", "source.wv"}};
  const size_t pick = size == 0 ? 0 : data[0] % 4;
  const auto& kind = kKinds[pick];
  const bool withCorrection = pick == 3;
  // No correction file lies beside a file of another input.
  const std::string correctionPath = Scratch("source.wvc", data, 0);
  std::error_code removed;
  fs::remove(correctionPath, removed);
  std::string path;
  if (withCorrection) {
    const WavPackPair pair = ScratchWavPackPair(data + 1, size - 1);
    if (pair.correctionPath != correctionPath) return "the input could not be written to a file";
    path = pair.path;
  } else {
    path = size == 0 ? Scratch(kind[1], data, 0) : Scratch(kind[1], data + 1, size - 1);
  }
  const std::string wavPath = Scratch("decoded.wav", data, 0);
  if (path.empty() || wavPath.empty()) return "the input could not be written to a file";
  Faults f;
  if (std::strcmp(kind[0], "Ogg FLAC") == 0) {
    // The check made after the decoding graph decoded the file: every stream
    // of a chained file on its own.
    const SampleChecksums afterGraph = CheckSampleChecksums(path, kind[0]);
    f.Add(afterGraph.stopped || afterGraph.sinkEnded, "a check after the graph's decoding stopped that nobody stopped");
    f.Add(afterGraph.checked.empty() && !afterGraph.damaged.empty(), "damage was named where nothing was checked");
  }
  const LosslessResult decoded = DecodeLosslessSource(path, kind[0], wavPath);
  // The correction file named is the one beside the file, as it is.
  const CorrectionFile& correction = decoded.checksums.correction;
  f.Add(!withCorrection && !correction.path.empty(), "a correction file named where none lies");
  if (!correction.path.empty()) {
    std::error_code ec;
    const uint64_t bytes = fs::file_size(correctionPath, ec);
    f.Add(correction.path != correctionPath, "a correction file named that is not the one beside the file");
    f.Add(ec || static_cast<uint64_t>(correction.size) != bytes, "a correction file's size named that is not its own");
    f.Add(!correction.content.known || static_cast<uint64_t>(correction.content.size) != bytes,
          "a correction file decoded whose bytes were not weighed whole");
  }
  f.Add(decoded.outcome == LosslessDecode::kStopped, "a decoding stopped that nobody stopped");
  f.Add(decoded.outcome == LosslessDecode::kFailed, "the decoded samples could not be written");
  if (decoded.outcome != LosslessDecode::kDecoded) return f.Text();
  f.Add(decoded.checksums.checked.empty(), "a decoded file of a kind that carries checksums that says nothing was checked");
  std::error_code ec;
  const uint64_t written = fs::file_size(wavPath, ec);
  f.Add(ec || written < 46, "the decoded file holds no WAV header");
  f.Add(decoded.samples.frames == 0, "a decoding that wrote no samples was taken as one");
  // Whole frames of the same size each.
  f.Add(!ec && written >= 46 && decoded.samples.frames != 0 && (written - 46) % decoded.samples.frames != 0, [&] {
    return Format("%I64u bytes of samples written for %I64u frames", written - 46, decoded.samples.frames);
  });
  return f.Text();
}


// The settings store and the application-data folder (where the backup file
// is written) of this process alone, inside its scratch folder: the user's
// own settings are never read or written.
void UseScratchSettings() {
  static const bool done = [] {
    const fs::path root = TheScratchFolder().Path();
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    SetRegistryProfile(kRegistryKey, kProfileName);
    return true;
  }();
  (void)done;
}

bool SameValue(const ProfileValue& a, const ProfileValue& b) {
  return a.type == b.type && (a.type == kProfileTypeInt ? a.intValue == b.intValue : a.text == b.text);
}

// What of `before` the store does not hold again, as it was: "" when all.
std::string FirstValueLost(const std::vector<ProfileValue>& before, const std::vector<ProfileValue>& after) {
  for (const ProfileValue& v : before) {
    const auto again = std::find_if(after.begin(), after.end(), [&](const ProfileValue& a) { return a.name == v.name; });
    if (again == after.end()) return "\"" + v.name + "\" is missing";
    if (!SameValue(v, *again)) {
      return "\"" + v.name + "\" came back as " +
             (again->type == kProfileTypeInt ? std::to_string(again->intValue) : "\"" + again->text + "\"") +
             " instead of " + (v.type == kProfileTypeInt ? std::to_string(v.intValue) : "\"" + v.text + "\"");
    }
  }
  return std::string();
}

// Writes a backup file the way the program writes it at its end and copies
// it into the folder as two seeds: read back as written, and given with
// "/cfg=" (the first byte).
void KeepBackupAsSeeds(const std::string& folder, const std::string& name) {
  ExportSettingsBackup();
  std::string bytes;
  std::ifstream in(GetSettingsBackupPath(), std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  for (const char first : {'\0', '\1'}) {
    std::ofstream out(fs::path(folder) / (name + (first == '\0' ? ".rgk" : ".cfg")), std::ios::binary);
    out << first << bytes;
  }
}

// A settings file, as "/cfg=" imports a file a user wrote (the input's first
// byte odd) or as a backup file the program wrote is read back (even). What
// was imported is then written as the backup file and imported again, the
// way a user keeps and restores settings: every value comes back as it was,
// and a file the program wrote that a user gives with "/cfg=" is used whole.
std::string ReadSettingsFileBytes(const uint8_t* data, size_t size) {
  static std::ostringstream discarded;
  static HeadlessUi ui(discarded, 0);
  UseScratchSettings();
  InstallUserInterface(&ui);
  ClearSessionLog();
  ClearFinalReport();
  discarded.str("");
  const bool checkNames = size > 0 && (data[0] & 1) != 0;
  const std::string path = size == 0 ? Scratch("settings.rgk", data, 0) : Scratch("settings.rgk", data + 1, size - 1);
  if (path.empty()) return "the input could not be written to a file";
  DeleteSettingsKey();
  std::error_code ec;
  const fs::path folderBefore = fs::current_path(ec);
  const SettingsImportResult imported = ImportSettingsBackup(path, checkNames);
  Faults f;
  f.Add(!imported.read && imported.failure.empty(), "a file not read, and no reason why");
  f.Add(imported.read && !imported.failure.empty(), "a file read with a reason why it was not: " + imported.failure);
  std::vector<std::string> lines;
  const bool readAgain = ReadTextFileLines(path, lines);
  f.Add(imported.read && !readAgain, "a file imported that cannot be read as text");
  // A line used with another value than it gives is both used and named.
  f.Add(imported.linesUsedOtherwise < 0 ||
            static_cast<size_t>(imported.linesUsedOtherwise) > imported.linesNotUsed.size() ||
            imported.linesUsedOtherwise > imported.linesImported,
        [&] {
          return Format("%d lines used otherwise, of %d used and %I64u named", imported.linesUsedOtherwise,
                        imported.linesImported, uint64_t{imported.linesNotUsed.size()});
        });
  f.Add(imported.read && static_cast<size_t>(imported.linesImported) + imported.linesNotUsed.size() >
                             lines.size() + static_cast<size_t>(imported.linesUsedOtherwise),
        [&] {
          return Format("%d lines used and %I64u refused of a file of %I64u lines", imported.linesImported,
                        uint64_t{imported.linesNotUsed.size()}, uint64_t{lines.size()});
        });
  f.Add(!checkNames && imported.linesUsedOtherwise != 0, "a program's own backup had a value changed on import");
  for (const SettingsLineNotUsed& refused : imported.linesNotUsed) {
    f.Add(refused.english.rfind("Line ", 0) != 0, "a line refused without naming its number: " + refused.english);
  }
  const std::vector<ProfileValue> stored = EnumerateSettingsValues(kSettingsSection);
  f.Add(stored.size() > static_cast<size_t>(imported.linesImported), "more values stored than lines used");
  for (const ProfileValue& v : stored) {
    f.Add(FoldSettingName(v.name) == FoldSettingName("Active Instance"), "the crash marker was imported");
    f.Add(v.name.empty(), "a value stored without a name");
  }
  // The settings as a run reads them: each within its range.
  if (checkNames && imported.Usable()) {
    LoadGlobalSettings();
    GlobalSettings clamped = gSettings;
    ClampSettingsToValidRanges(clamped);
    for (const SettingDescriptor& row : SettingsTable()) {
      if (row.type != SettingType::Int) continue;
      f.Add(clamped.*row.intMember != gSettings.*row.intMember, [&] {
        return Format("\"%s\" was loaded as %d, outside its range", row.name, gSettings.*row.intMember);
      });
    }
    if (!folderBefore.empty()) fs::current_path(folderBefore, ec);
  }
  if (!stored.empty()) {
    ExportSettingsBackup();
    const std::string backup = GetSettingsBackupPath();
    DeleteSettingsKey();
    const SettingsImportResult again = ImportSettingsBackup(backup, checkNames);
    f.Add(!again.Usable(), "the backup file written of the imported settings could not be imported: " + again.failure);
    f.Add(checkNames && !again.linesNotUsed.empty(), [&] {
      return "a line of the backup file written of the imported settings was not used: " +
             again.linesNotUsed.front().english;
    });
    const std::string lost = FirstValueLost(stored, EnumerateSettingsValues(kSettingsSection));
    f.Add(!lost.empty(), [&] { return "a value did not survive the backup file: " + lost; });
    fs::remove(backup, ec);
  }
  DeleteSettingsKey();
  InstallUserInterface(nullptr);
  return f.Text();
}


// ---- the records of a run, and the token at a temporary WAV's end ----
//
// A record names its files by absolute names, which differ from one fuzzing
// process to the next: in an input (and in the seeds) the scratch file's
// name is written as @FILE@, a destination's as @DEST@, a source's as
// @SOURCE@.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::string ScratchName(const std::string& name) {
  std::error_code ec;
  const fs::path folder = fs::canonical(TheScratchFolder().Path(), ec);
  return ((ec ? TheScratchFolder().Path() : folder) / name).string();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The record of the regular file open on fd, as the program names it.
std::string OwnRecordPathOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || OwnFileRecordFolder().empty()) return "";
  char name[64];
  std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64, static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino));
  return OwnFileRecordFolder() + name;
}

// The temporary WAV of an own-file record: its bytes and, as its record,
// the text given.
struct RecordedFile {
  std::string path, record;
  int fd = -1;
  RecordedFile(const std::string& bytes, const std::string& recordText) : path(ScratchName("a_TMP.WAV")) {
    std::error_code ec;
    fs::remove_all(OwnFileRecordFolder(), ec);
    fs::create_directories(OwnFileRecordFolder(), ec);
    if (!WriteFileBytes(path, bytes)) return;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    record = fd >= 0 ? OwnRecordPathOf(fd) : "";
    if (record.empty() || !WriteFileBytes(record, ReplaceAll(recordText, "@FILE@", path))) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  ~RecordedFile() {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove_all(OwnFileRecordFolder(), ec);
  }
  RecordedFile(const RecordedFile&) = delete;
  RecordedFile& operator=(const RecordedFile&) = delete;
};

// A temporary WAV's bytes for the records' readers: a short header and a
// few samples, as the program's decoder writes one.
const std::string& RecordedFileBytes() {
  static const std::string bytes = [] {
    std::string b(46 + 8, '\0');
    const auto put = [&](size_t at, uint32_t v, int count) {
      for (int k = 0; k < count; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
    };
    std::memcpy(&b[0], "RIFF", 4);
    put(4, static_cast<uint32_t>(b.size() - 8), 4);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put(16, 18, 4);
    put(20, 1, 2);      // PCM
    put(22, 1, 2);      // one channel
    put(24, 8000, 4);
    put(28, 16000, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&b[38], "data", 4);
    put(42, 8, 4);
    for (size_t i = 46; i < b.size(); ++i) b[i] = static_cast<char>(i * 29);
    return b;
  }();
  return bytes;
}

// The reading of an own-file record (the input's first byte even) or of
// the record of a committed destination (odd), by every reader of the
// program that looks at one as a run begins and as it meets its files.
std::string ReadRunRecordBytes(const uint8_t* data, size_t size) {
  UseScratchSettings();
  const std::string text = size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  Faults f;
  if (size == 0 || (data[0] & 1) == 0) {
    const std::string bytes = RecordedFileBytes();
    RecordedFile file(bytes, text);
    if (file.fd < 0) return "the input could not be written as a record";
    const bool own = CarriesOwnFileMark(file.fd);
    const pid_t writer = OwnFileWriter(file.fd);
    f.Add(writer == ::getpid(), "this very process named as another run that writes the file");
    f.Add(writer != 0 && ::kill(writer, 0) != 0, "a process that does not run named as the file's writer");
    f.Add(writer != 0 && !own, "a writer named of a file that is not the program's own");
    const bool ends = EndsWithOwnFileToken(file.path);
    f.Add(ends && !own, "a file that is not the program's own ends with its record's token");
    uint32_t riffSize = 0, dataBytes = 0;
    PlaceholderWavSizes(file.path, riffSize, dataBytes);
    PruneOwnFileRecords();
    f.Add(FileBytes(file.path) != bytes, "the file a record names was changed by reading its record");
  } else {
    const std::string destination = ScratchName("take_NEW.wav");
    const std::string source = ScratchName("take.wav");
    const std::string folder = CommitRecordFolder();
    if (folder.empty()) return "no folder for the records";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    WriteFileBytes(destination, RecordedFileBytes());
    WriteFileBytes(source, RecordedFileBytes());
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIx64, ChecksumOfText(destination));
    if (!WriteFileBytes(folder + name,
                        ReplaceAll(ReplaceAll(text, "@DEST@", destination), "@SOURCE@", source))) {
      return "the input could not be written as a record";
    }
    const std::optional<CommitRecord> record = ReadCommitRecord(destination);
    if (record) {
      f.Add(record->destination != destination, "a record of another destination taken for this one's");
      f.Add(record->source.empty(), "a record read without its source");
      f.Add(!record->destinationContent.known || !record->sourceContent.known, "a record read without the bytes of its files");
      f.Add(record->destinationContent.size < 0 || record->sourceContent.size < 0, "a record read with a negative size");
      f.Add(CommitRecordRunIsLive(*record), "a record's run taken for a live one, while no run is");
    }
    PruneCommitRecords({destination});
    f.Add(FileBytes(destination) != RecordedFileBytes() || FileBytes(source) != RecordedFileBytes(),
          "a file a record names was changed by reading its record");
    fs::remove_all(folder, ec);
    fs::remove(destination, ec);
    fs::remove(source, ec);
  }
  return f.Text();
}

// The token at the end of a temporary WAV: the input holds the record's
// text (its length in its first two bytes, least significant first), then
// the file's bytes. The token is put on the file and taken off again, as a
// run does: the file is then what it was, byte for byte.
std::string ReadWavTokenBytes(const uint8_t* data, size_t size) {
  UseScratchSettings();
  const size_t recordBytes = size < 2 ? 0 : std::min<size_t>(size - 2, data[0] | (size_t{data[1]} << 8));
  const char* at = reinterpret_cast<const char*>(data) + std::min<size_t>(size, 2);
  const std::string record(at, recordBytes);
  const std::string bytes(at + recordBytes, size - std::min<size_t>(size, 2) - recordBytes);
  RecordedFile file(bytes, record);
  if (file.fd < 0) return "the input could not be written as a file and its record";
  Faults f;
  const bool endedWithToken = EndsWithOwnFileToken(file.path);
  f.Add(endedWithToken && bytes.size() < kOwnFileTokenTailBytes, "a file shorter than a token ends with one");
  uint32_t riffSize = 0, dataBytes = 0;
  PlaceholderWavSizes(file.path, riffSize, dataBytes);
  const bool put = PutOwnFileToken(file.fd);
  const std::string withToken = FileBytes(file.path);
  f.Add(put && !EndsWithOwnFileToken(file.path), "a token put at the end is not found there");
  f.Add(put && !endedWithToken && withToken.size() != bytes.size() + kOwnFileTokenTailBytes,
        "a token put at the end took another number of bytes than a token's");
  f.Add(!put && withToken != bytes, "a token not put changed the file");
  NoteOwnFileContent(file.fd);
  const bool off = TakeOffOwnFileToken(file.fd);
  f.Add(!off, "the token could not be taken off a file that can be written");
  f.Add(EndsWithOwnFileToken(file.path), "a file still ends with its token after it was taken off");
  const std::string after = FileBytes(file.path);
  f.Add(!endedWithToken && after != bytes, "putting the token and taking it off changed the file");
  f.Add(endedWithToken && after != bytes.substr(0, bytes.size() - kOwnFileTokenTailBytes),
        "taking the token off took more or less than the token");
  return f.Text();
}

// The CRC-32 elements of a Matroska file: a file that holds no byte 0xBF
// (the element's identity) has none, so nothing of it can fail its
// checksum; and a failure is always told with what failed. Its attached
// files are no more than are read, none larger than the file, their media
// types cut to their bound; its tags too.
std::string ReadMatroskaCrcBytes(const uint8_t* data, size_t size) {
  const std::string path = Scratch("source.mka", data, size);
  if (path.empty()) return "the input could not be written to a file";
  SourceLength length;
  std::vector<length::MatroskaAttachment> attached;
  length::MatroskaTags tags;
  try {
    length::ByteReader bytes(path);
    length::ReadMatroskaLength(bytes, length);
    attached = length::ReadMatroskaAttachments(bytes);
    tags = length::ReadMatroskaTags(bytes);
  } catch (const length::ReadingStopped&) {
    return "the reading stopped though nothing stopped it";
  }
  Faults f;
  f.Add(tags.fields.size() > static_cast<size_t>(length::kMostMatroskaTags), "more Matroska tags than are read");
  f.Add(tags.bytesRead > length::kMostMatroskaTagBytes, "Matroska tags read past their bound");
  for (const length::MatroskaTag& tag : tags.fields) {
    f.Add(tag.name.empty() || tag.name.size() > 256, "a Matroska tag of no name, or of a name past its bound");
    f.Add(tag.value.size() > size || tag.bytes > size, "a Matroska tag larger than the file that holds it");
    f.Add(tag.read && !tag.binary && tag.value.size() > tag.bytes, "a Matroska tag read longer than it is");
  }
  f.Add(attached.size() > static_cast<size_t>(length::kMostAttachedFiles), "more attached files than are read");
  for (const length::MatroskaAttachment& file : attached) {
    f.Add(file.bytes > size, "an attached file larger than the file that holds it");
    f.Add(file.mediaType.size() > 256, "a media type longer than its bound");
  }
  const bool anyCrc = std::find(data, data + size, 0xBF) != data + size;
  const bool told = length.damaged.find("checksum") != std::string::npos;
  f.Add(told && !anyCrc, "a checksum said to fail in a file that holds none: " + length.damaged);
  f.Add(LongerThanTheFileHolds(length.damaged, size + 200), "a damage told at more length than the file holds");
  return f.Text();
}

// Seeds of the records as the program writes them: in a child process, on a
// RAM disk of its own that keeps no extended attributes (so that the
// program keeps records of its files), the way a run makes a temporary WAV,
// puts its token, notes its bytes and renames it; and the record of a
// committed destination.
bool WriteRecordSeeds(const std::string& name, const std::string& folder) {
  UseScratchSettings();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path disk = TheScratchFolder().Path() / "disk";
  fs::create_directories(disk, ec);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!EnterPrivateMountNamespace() || ::mount("velmarod-seeds", disk.c_str(), "ramfs", 0, nullptr) != 0) {
      ::_exit(2);
    }
    const std::string canonicalDisk = fs::canonical(disk).string();
    int n = 0;
    const auto keep = [&](const std::string& seed, const std::string& recordPath, const std::string& file) {
      std::string record = ReplaceAll(FileBytes(recordPath), file, "@FILE@");
      record = ReplaceAll(record, canonicalDisk + "/", "/media/disk/");
      std::string bytes;
      if (name == "run_records") {
        bytes = std::string(1, '\0') + record;
      } else {
        const std::string wav = FileBytes(file);
        bytes = std::string(1, static_cast<char>(record.size() & 0xFF)) +
                std::string(1, static_cast<char>((record.size() >> 8) & 0xFF)) + record + wav;
      }
      WriteFileBytes((fs::path(folder) / (seed + "-" + std::to_string(++n))).string(), bytes);
    };
    const std::string temporary = canonicalDisk + "/a_TMP.WAV";
    const int fd = CreateOwnFile(temporary, true);
    if (fd < 0) ::_exit(3);
    uint32_t riffSize = 0, dataBytes = 0;
    PlaceholderWavSizes(temporary, riffSize, dataBytes);
    std::string wav = RecordedFileBytes();
    std::memcpy(&wav[4], &riffSize, 4);
    std::memcpy(&wav[42], &dataBytes, 4);
    if (::pwrite(fd, wav.data(), wav.size(), 0) != static_cast<ssize_t>(wav.size())) ::_exit(4);
    keep("made", OwnRecordPathOf(fd), temporary);
    const int named = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
    PutOwnFileToken(named);
    keep("token", OwnRecordPathOf(fd), temporary);
    NoteOwnFileContent(named);
    keep("noted", OwnRecordPathOf(fd), temporary);
    NoteOwnFileRename(temporary, canonicalDisk + "/a_NEW.wav");
    keep("renamed", OwnRecordPathOf(fd), temporary);
    ::close(named);
    std::string fresh = canonicalDisk + "/a.part-XXXXXX.mp3";
    const int partial = CreateOwnFileWithFreshName(fresh, 4, true);
    if (partial >= 0) keep("fresh", OwnRecordPathOf(partial), fresh);
    ::_exit(0);
  }
  int status = 0;
  const bool own = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (name != "run_records") return own;
  // The record of a committed destination, as a run that deletes its
  // sources writes it.
  const std::string destination = "/media/disk/take_NEW.wav";
  CommitRecordRun run;
  for (const bool going : {false, true}) {
    CommitRecord r;
    r.destination = destination;
    r.destinationContent = FileContent{true, 1058444, 0x8d1f0c3b5e2a9f41};
    r.source = "/media/disk/take.wav";
    r.sourceContent = FileContent{true, 1058444, 0x03b7e4d2c1a09f88};
    r.settings = 0x5be0a1c2d3e4f506;
    r.writtenFrames = 264600;
    r.writtenRate = 44100;
    r.sourceGoing = going;
    r.sourceTaken = going ? "trash" : "";
    if (!WriteCommitRecord(r)) return false;
    const std::optional<CommitRecord> back = ReadCommitRecord(destination);
    char recordName[32];
    std::snprintf(recordName, sizeof recordName, "%016" PRIx64, ChecksumOfText(destination));
    std::string text = FileBytes(CommitRecordFolder() + recordName);
    text = ReplaceAll(ReplaceAll(text, destination, "@DEST@"), r.source, "@SOURCE@");
    WriteFileBytes((fs::path(folder) / (going ? "committed-going" : "committed")).string(), std::string(1, '\1') + text);
    if (!back) return false;
  }
  return own;
}

}  // namespace

const std::vector<ReaderEntry>& ReaderEntries() {
  static const std::vector<ReaderEntry> kEntries = {
      {"source_length", ReadSourceLengthBytes}, {"riff", ReadRiffBytes},          {"tags", ReadTagBytes},
      {"ogg_links", ReadOggBytes},              {"list_file", ReadListFileBytes}, {"movie_duration", ReadMovieBytes},
      {"sample_checksums", ReadSampleChecksumBytes}, {"source_tags", ReadSourceTagBytes},
      {"settings_file", ReadSettingsFileBytes}, {"mp4_tags", ReadMp4TagBytes},
      {"container_tags", ReadContainerTagBytes},
      {"run_records", ReadRunRecordBytes},
      {"wav_token", ReadWavTokenBytes},
      {"matroska_crc", ReadMatroskaCrcBytes},
      {"bytes_beyond", ReadBytesBeyondBytes},
  };
  return kEntries;
}

bool WriteEntrySeeds(const std::string& name, const std::string& folder) {
  if (name == "run_records" || name == "wav_token") return WriteRecordSeeds(name, folder);
  if (name != "settings_file") return false;
  UseScratchSettings();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The settings at their defaults, which the file holds in full.
  DeleteSettingsKey();
  WriteProfileString(kSettingsSection, "Current Dir", "/home/user/Music/LP transfers");
  KeepBackupAsSeeds(folder, "defaults");
  // Settings a user has set: texts with blanks at their ends, an "@", line
  // breaks, a window's place, a notice shown once.
  WriteProfileString(kSettingsSection, "New File Suffix", " _new @B ");
  WriteProfileString(kSettingsSection, "Destination Directory", "/home/user/My Music/restored");
  WriteProfileString(kSettingsSection, "Snd Play After Processing", "first line\r\nsecond @ line\n");
  WriteProfileInt(kSettingsSection, "Normalize Volume", 1);
  WriteProfileInt(kSettingsSection, "Main Window Pos Left", -40);
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  KeepBackupAsSeeds(folder, "set");
  DeleteSettingsKey();
  return true;
}

const ReaderEntry* FindReaderEntry(const std::string& name) {
  for (const ReaderEntry& entry : ReaderEntries()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

}  // namespace velmarod::fuzz
