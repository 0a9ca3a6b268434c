// FLAC: libFLAC checks the CRC of every frame it decodes and, with the MD5
// check asked for, compares the MD5 checksum of the decoded recording with
// the one in the STREAMINFO block (where the encoder set it). It is given the
// bytes of the stream alone: the tags a tagger put after the frames are no
// damage.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "codec/OggLinks.h"
#include "codec/SampleChecksums.h"
#include "codec/length/ByteReader.h"
#include "codec/length/Checksums.h"
#include "codec/length/Tags.h"
#include "core/Format.h"
#include "core/RunFlags.h"

namespace velmarod {

namespace {

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

struct FlacCheck {
  length::ByteReader bytes;
  uint64_t at = 0;
  uint64_t end = 0;
  CheckPace pace;
  bool stopped = false;
  uint32_t rate = 0;
  uint64_t total = 0;  // of STREAMINFO; 0 when not said
  bool md5Set = false;
  uint64_t next = 0;  // the sample after the last frame decoded
  bool afterError = false;
  uint64_t damagedPlaces = 0;  // stretches of errors with whole frames between them
  uint64_t firstError = 0;
  DecodedSamplesSink* sink = nullptr;
  uint16_t channels = 0;  // of STREAMINFO, which every frame handed on must have
  uint32_t bits = 0;
  bool sinkEnded = false;
  std::vector<int32_t> interleaved;

  explicit FlacCheck(const std::string& path) : bytes(path) {}
};

// The width a WAV file holds samples of bits in; FLAC gives each sample
// right-justified in its own bits.
uint16_t WavBitsFor(uint32_t bits) { return bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32; }

// A frame's samples, interleaved, to the sink. A frame whose layout is not
// the stream's would be read wrongly by the WAV file: the decoding ends.
bool HandOn(FlacCheck& c, const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
  const uint32_t n = frame->header.blocksize;
  const uint32_t channels = frame->header.channels;
  if (c.sinkEnded || channels != c.channels || frame->header.bits_per_sample != c.bits) return false;
  c.interleaved.resize(size_t{n} * channels);
  int32_t* out = c.interleaved.data();
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t ch = 0; ch < channels; ++ch) *out++ = buffer[ch][i];
  }
  return c.sink->Take(c.interleaved.data(), n);
}

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data) {
  FlacCheck& c = *static_cast<FlacCheck*>(data);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(*count, c.end - std::min(c.at, c.end)));
  size_t n = 0;
  const uint8_t* p = want != 0 ? c.bytes.At(c.at, want, &n) : nullptr;
  if (n == 0) {
    *count = 0;
    return c.bytes.ReadError().empty() ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                                       : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  std::copy(p, p + n, buffer);
  c.at += n;
  *count = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                     const FLAC__int32* const buffer[], void* data) {
  FlacCheck& c = *static_cast<FlacCheck*>(data);
  c.rate = frame->header.sample_rate;
  c.next = frame->header.number.sample_number + frame->header.blocksize;
  c.afterError = false;
  if (!c.pace.GoOn()) {
    c.stopped = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (c.sink != nullptr && !HandOn(c, frame, buffer)) {
    c.stopped = GetUserAbort() != 0;
    c.sinkEnded = !c.stopped;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
  FlacCheck& c = *static_cast<FlacCheck*>(data);
  if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
  c.rate = info.sample_rate;
  c.total = info.total_samples;
  c.md5Set = std::any_of(std::begin(info.md5sum), std::end(info.md5sum), [](FLAC__byte b) { return b != 0; });
  if (c.sink == nullptr || c.channels != 0) return;
  c.channels = static_cast<uint16_t>(info.channels);
  c.bits = info.bits_per_sample;
  DecodedLayout layout;
  layout.channels = c.channels;
  layout.rate = info.sample_rate;
  layout.bits = WavBitsFor(info.bits_per_sample);
  layout.shift = static_cast<int>(layout.bits - std::min<uint32_t>(info.bits_per_sample, layout.bits));
  layout.totalFrames = info.total_samples;
  if (!c.sink->Begin(layout)) c.sinkEnded = true;
}

// A frame that fails its CRC, or bytes where a frame should start: the
// damage begins after the last frame decoded. The errors until the next
// whole frame are one damaged place.
void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  FlacCheck& c = *static_cast<FlacCheck*>(data);
  if (c.afterError) return;
  c.afterError = true;
  if (c.damagedPlaces++ == 0) c.firstError = c.next;
}

// How one decoding of a stream went.
struct Decoding {
  bool begun = false;
  bool outOfMemory = false;
  bool decoded = false;
  FLAC__StreamDecoderState state = FLAC__STREAM_DECODER_UNINITIALIZED;
  bool md5Holds = true;  // false when the MD5 checksum of the audio was set and does not hold
};

// Decodes the stream that lies between check.at and check.end.
Decoding Decode(FlacCheck& check, bool inOgg) {
  Decoding d;
  const std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) {
    d.outOfMemory = true;
    return d;
  }
  FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
  const auto init = inOgg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
  if (init(decoder.get(), Read, nullptr, nullptr, nullptr, nullptr, Write, Metadata, Error, &check) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return d;
  }
  d.begun = true;
  d.decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  d.state = FLAC__stream_decoder_get_state(decoder.get());
  d.md5Holds = FLAC__stream_decoder_finish(decoder.get());
  return d;
}

bool DecodedToTheEnd(const Decoding& d) {
  return d.decoded && d.state != FLAC__STREAM_DECODER_ABORTED && d.state != FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
}

const char* CheckedText(bool md5) {
  return md5 ? "the CRCs of its frames and the MD5 checksum of its audio" : "the CRCs of its frames";
}

// Whether the Ogg page at offset opens a FLAC stream: its first packet
// begins with 0x7F "FLAC".
bool OpensFlacStream(length::ByteReader& bytes, uint64_t offset) {
  constexpr uint64_t kPageHeaderBytes = 27;
  const std::vector<uint8_t> head = bytes.Copy(offset, kPageHeaderBytes);
  if (head.size() != kPageHeaderBytes) return false;
  return bytes.Holds(offset + kPageHeaderBytes + head[26], "\x7F" "FLAC");
}

// A chained Ogg FLAC file: libFLAC reads the first stream of a file alone,
// so each stream is decoded and checked on its own. A place of damage is
// named by its time in the whole recording, after the streams before it; a
// stream that is no FLAC stream carries no checksum read here, and after it
// times are those of the stream they lie in.
SampleChecksums CheckChainedOggFlac(const std::string& path, const std::vector<OggLink>& links) {
  SampleChecksums result;
  std::vector<std::string> damage;
  bool md5Everywhere = true;
  bool anyChecked = false;
  bool timesKnown = true;
  std::vector<std::pair<uint64_t, uint32_t>> before;  // the samples and rate of each stream before
  for (size_t i = 0; i < links.size(); ++i) {
    FlacCheck check(path);
    if (!check.bytes.IsOpen()) {
      result.checked = "its frames";
      result.damaged = Format("its frames could not be read to check their checksums (%s)", check.bytes.ReadError());
      return result;
    }
    if (!OpensFlacStream(check.bytes, links[i].offset)) {
      timesKnown = false;
      continue;
    }
    check.at = links[i].offset;
    check.end = links[i].offset + links[i].bytes;
    const Decoding d = Decode(check, true);
    if (check.stopped) {
      result.stopped = true;
      return result;
    }
    anyChecked = true;
    md5Everywhere = md5Everywhere && check.md5Set;
    const std::string where =
        timesKnown ? std::string() : Format(" (in its stream %d of %d)", static_cast<int>(i + 1),
                                            static_cast<int>(links.size()));
    // The samples of the streams before, at this stream's rate.
    uint64_t offset = 0;
    if (timesKnown && check.rate != 0) {
      for (const auto& [samples, rate] : before) {
        if (rate != 0) offset += static_cast<uint64_t>(static_cast<unsigned __int128>(samples) * check.rate / rate);
      }
    }
    if (d.outOfMemory || !d.begun) {
      damage.push_back(Format("its stream %d of %d could not be read to check its checksums",
                              static_cast<int>(i + 1), static_cast<int>(links.size())));
    } else if (check.damagedPlaces != 0) {
      damage.push_back(length::FailedChecksumsInPlacesText(check.damagedPlaces, "frames",
                                                           offset + check.firstError, check.rate) +
                       where);
    } else if (!DecodedToTheEnd(d)) {
      damage.push_back(Format("its frames could not be decoded to the end to check their checksums (after %s)%s",
                              length::RecordingTimeText(offset + check.next, check.rate), where));
    } else if (!d.md5Holds && check.next >= check.total) {
      damage.push_back(Format("the audio of its stream %d of %d does not match the MD5 checksum of its STREAMINFO "
                              "block",
                              static_cast<int>(i + 1), static_cast<int>(links.size())));
    }
    before.emplace_back(std::max(check.total, check.next), check.rate);
  }
  if (!anyChecked) return result;
  result.checked = CheckedText(md5Everywhere);
  for (const std::string& d : damage) result.damaged += (result.damaged.empty() ? "" : "; ") + d;
  return result;
}

}  // namespace

SampleChecksums CheckFlacSamples(const std::string& path, bool inOgg, DecodedSamplesSink* sink) {
  // The decoding that makes the temporary WAV is only ever given a file of
  // one stream.
  if (inOgg && sink == nullptr) {
    const std::vector<OggLink> links = FindOggLinks(path);
    if (links.empty() && GetUserAbort() != 0) {
      SampleChecksums stopped;
      stopped.stopped = true;
      return stopped;
    }
    if (links.size() > 1) return CheckChainedOggFlac(path, links);
  }
  SampleChecksums result;
  FlacCheck check(path);
  check.sink = sink;
  if (!check.bytes.IsOpen()) {
    result.checked = "its frames";
    result.damaged = Format("its frames could not be read to check their checksums (%s)", check.bytes.ReadError());
    return result;
  }
  // libFLAC looks past the ID3v2 tags before a native stream itself.
  check.end = inOgg ? check.bytes.Size() : length::BeforeTrailingTags(check.bytes, length::AfterLeadingTags(check.bytes));
  const Decoding d = Decode(check, inOgg);
  if (d.outOfMemory || !d.begun) {
    result.checked = "its frames";
    result.damaged = d.outOfMemory ? "its frames could not be read to check their checksums (out of memory)"
                                   : "its frames could not be read to check their checksums";
    return result;
  }
  if (check.stopped || check.sinkEnded) {
    result.stopped = check.stopped;
    result.sinkEnded = !check.stopped;
    return result;
  }
  // A stream without a STREAMINFO block gave the sink no layout.
  if (sink != nullptr && check.channels == 0) {
    result.sinkEnded = true;
    return result;
  }
  result.checked = CheckedText(check.md5Set);
  if (check.damagedPlaces != 0) {
    result.damaged =
        length::FailedChecksumsInPlacesText(check.damagedPlaces, "frames", check.firstError, check.rate);
  } else if (!DecodedToTheEnd(d)) {
    result.damaged = Format("its frames could not be decoded to the end to check their checksums (after %s)",
                            length::RecordingTimeText(check.next, check.rate));
  } else if (!d.md5Holds && check.next >= check.total) {
    // A file cut short (told by its length) decodes to less than its
    // checksum is of.
    result.damaged = "its audio does not match the MD5 checksum of its STREAMINFO block";
  }
  return result;
}

}  // namespace velmarod
