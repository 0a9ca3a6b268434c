#include "codec/SourceLength.h"

#include <cstring>

#include "codec/length/ByteReader.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"
#include "core/Paths.h"

namespace velmarod {

namespace {

using length::ByteReader;

bool NameIsOneOf(const std::string& extension, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (extension == name) return true;
  }
  return false;
}

// What a file of a kind without a reading here is, by its first bytes, for
// the reason its length cannot be checked; "" when not even that is known.
std::string KindByMagic(ByteReader& bytes, uint64_t start) {
  struct Magic {
    uint64_t offset;
    const char* bytes;
    const char* kind;
  };
  static const Magic kMagics[] = {
      {0, "MAC ", "Monkey's Audio"}, {0, "MPCK", "Musepack"},  {0, "MP+", "Musepack"},
      {0, "#!AMR", "AMR"},             {0, "DSD ", "DSD (DSF)"},
      {0, "FRM8", "DSDIFF"},           {0, "MThd", "MIDI"},     {8, "AVI ", "AVI"},
      {0, "FLV", "Flash video"},       {0, "FORM", "IFF"},      {0, "ajkg", "Shorten"},
      {0, "OFR ", "OptimFROG"},        {0, "tBaK", "TAK"},      {0, "RIFF", "RIFF"},
  };
  for (const Magic& m : kMagics) {
    if (bytes.Holds(start + m.offset, m.bytes)) return m.kind;
  }
  return "";
}

// What the bytes say, read through bytes (which may end the reading by
// throwing ReadingStopped).
SourceLength ReadLengthOf(const std::string& path, ByteReader& bytes) {
  SourceLength length;
  if (!bytes.IsOpen()) {
    length.uncounted = "it could not be opened (" + bytes.ReadError() + ")";
    return length;
  }
  const uint64_t start = length::AfterLeadingTags(bytes);
  // A WAV file (also behind an ID3v2 tag) says its own length in its
  // header, which is checked against its data elsewhere.
  if (bytes.Holds(start, "RIFF") && bytes.Holds(start + 8, "WAVE")) {
    length.kind = "WAV";
    length.wavHeader = true;
    return length;
  }
  const std::string extension = LowerCase(GetExtensionUpper(path));
  bool read = length::ReadOggLength(bytes, length) || length::ReadMp4Length(bytes, length) ||
              length::ReadAiffLength(bytes, length) || length::ReadAuLength(bytes, length) ||
              length::ReadAsfLength(bytes, length) || length::ReadMatroskaLength(bytes, length) ||
              length::ReadPcmContainerLength(bytes, length);
  read = read || length::ReadRf64Length(bytes, start, length) || length::ReadFlacLength(bytes, start, length) ||
         length::ReadWavPackLength(bytes, start, length) || length::ReadTtaLength(bytes, start, length);
  // A stream without a container, by its first frame; then, where the name
  // says which kind it is, by the first frames found after whatever comes
  // before them.
  read = read || length::ReadMpegAudioLength(bytes, start, false, length) ||
         length::ReadAdtsLength(bytes, start, false, length) || length::ReadAc3Length(bytes, start, false, length) ||
         length::ReadDtsLength(bytes, start, false, length);
  read = read ||
         (NameIsOneOf(extension, {"mp3", "mp2", "mp1", "mpa", "mpga"}) &&
          length::ReadMpegAudioLength(bytes, start, true, length)) ||
         (NameIsOneOf(extension, {"aac", "adts"}) && length::ReadAdtsLength(bytes, start, true, length)) ||
         (NameIsOneOf(extension, {"ac3", "eac3", "ec3"}) && length::ReadAc3Length(bytes, start, true, length)) ||
         (NameIsOneOf(extension, {"dts"}) && length::ReadDtsLength(bytes, start, true, length));
  if (!bytes.ReadError().empty()) {
    length.counted = false;
    length.uncounted = "it could not be read (" + bytes.ReadError() + ")";
    return length;
  }
  if (read) {
    if (length.counted && (length.samples > kMostCountedSamples || length.rate > kHighestCountedRate)) {
      length.counted = false;
      length.uncounted = "its bytes give a length that no recording has";
    }
    return length;
  }
  const std::string kind = KindByMagic(bytes, start);
  length.kind = kind;
  length.uncounted = kind.empty() ? "this program cannot read the length of a file of its kind from its bytes"
                                  : "this program cannot read the length of a " + kind + " file from its bytes";
  return length;
}

}  // namespace

std::string UnstatedSizeText(const char* whose, uint64_t value) {
  return Format("its header gives %s a size of %s, as a program that writes to a pipe, or a recording that was not "
                "finished, leaves it: it does not say how much audio the file holds",
                whose, value < 0x10000 ? Format("%I64u", value) : Format("0x%I64X", value));
}

SourceLength ReadSourceLength(const std::string& path, const std::function<bool()>& stopRequested) {
  ByteReader bytes(path);
  bytes.SetStopCheck(stopRequested);
  try {
    return ReadLengthOf(path, bytes);
  } catch (const length::ReadingStopped&) {
    // What the walk had found so far (a cut, damage) is no finding: it
    // stopped before the end.
    SourceLength stopped;
    stopped.uncounted = "its reading was stopped";
    return stopped;
  }
}

}  // namespace velmarod
