// A restored file carries the tags of its source, whatever kind of tags the
// source holds (Vorbis comments, APEv2, MP4 atoms, RIFF INFO, ID3): an MP3
// destination in its ID3v2 tag, a WAV destination in a LIST/INFO chunk after
// its data, which the read-back before the source goes still accepts. A tag a
// WAV file cannot hold is named in the report. Read back with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../codec/EncoderFixtures.h"
#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "core/SettingsIo.h"
#include "support/TagChunks.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Träumerei";
constexpr const char* kArtist = "The Night Orchestra";
constexpr const char* kAlbum = "Scenes of Childhood";
constexpr const char* kComposer = "R. Schumann";

// The tags ffprobe reads of a file's container: name (lower case) to value.
std::map<std::string, std::string> FfprobeTags(const fs::path& file) {
  std::string out;
  std::map<std::string, std::string> tags;
  if (!RunTool("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", file.string()},
               file.parent_path(), &out)) {
    return tags;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TAG:", 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(4, eq - 4);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    tags[name] = line.substr(eq + 1);
  }
  return tags;
}

std::vector<std::string> FfmpegMetadata(bool composer) {
  std::vector<std::string> args = {"-metadata", std::string("title=") + kTitle, "-metadata",
                                   std::string("artist=") + kArtist, "-metadata", std::string("album=") + kAlbum};
  if (composer) args.insert(args.end(), {"-metadata", std::string("composer=") + kComposer});
  return args;
}

bool FfmpegTagged(const fs::path& out, const std::vector<std::string>& codec, bool composer) {
  std::vector<std::string> args = codec;
  const std::vector<std::string> metadata = FfmpegMetadata(composer);
  args.insert(args.end(), metadata.begin(), metadata.end());
  return FfmpegTone(out, 44100, 2, 3.0, args);
}

// A plain 16-bit WAV of the tone, which the other encoders start from.
bool PlainWav(const fs::path& out) { return FfmpegTone(out, 44100, 2, 3.0, {"-map_metadata", "-1"}); }

// An ID3v2.4 frame of id holding body.
void AppendId3Frame(std::vector<uint8_t>& frames, const char* id, const std::vector<uint8_t>& body) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  frames.insert(frames.end(), id, id + 4);
  for (int shift : {21, 14, 7, 0}) frames.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  frames.insert(frames.end(), {0, 0});
  frames.insert(frames.end(), body.begin(), body.end());
}

void AppendId3Text(std::vector<uint8_t>& frames, const char* id, const std::string& text) {
  std::vector<uint8_t> body = {3};
  body.insert(body.end(), text.begin(), text.end());
  AppendId3Frame(frames, id, body);
}

// An ID3v2.4 tag of frames followed by padding zero bytes.
std::vector<uint8_t> Id3v2Tag(const std::vector<uint8_t>& frames, size_t padding) {
  const uint32_t size = static_cast<uint32_t>(frames.size() + padding);
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  tag.resize(tag.size() + padding, 0);
  return tag;
}

// The texts as a tagger writes them: title, artist, album, and a composer.
std::vector<uint8_t> Id3Texts(bool composer) {
  std::vector<uint8_t> frames;
  AppendId3Text(frames, "TIT2", kTitle);
  AppendId3Text(frames, "TPE1", kArtist);
  AppendId3Text(frames, "TALB", kAlbum);
  if (composer) AppendId3Text(frames, "TCOM", kComposer);
  return frames;
}

// A FLAC file of the tone without tags of its own, with tag before its "fLaC".
bool FlacAfterTag(const fs::path& f, const std::vector<uint8_t>& tag) {
  const fs::path plain = f.parent_path() / "plain.flac";
  if (!FfmpegTone(plain, 44100, 2, 3.0, {"-map_metadata", "-1", "-c:a", "flac"})) return false;
  std::vector<uint8_t> out = tag;
  const std::vector<uint8_t> flac = ReadBytes(plain);
  fs::remove(plain);
  out.insert(out.end(), flac.begin(), flac.end());
  WriteBytes(f, out);
  return true;
}

// A FLAC file whose leading ID3v2 tag holds the texts and a cover of
// coverBytes (a JPEG picture as taggers write it).
bool FlacWithCover(const fs::path& f, size_t coverBytes) {
  std::vector<uint8_t> frames = Id3Texts(false);
  std::vector<uint8_t> apic = {0};
  const std::string mime = "image/jpeg";
  apic.insert(apic.end(), mime.begin(), mime.end());
  apic.insert(apic.end(), {0, 3, 0, 0xFF, 0xD8});
  apic.resize(apic.size() + coverBytes, 0x5A);
  AppendId3Frame(frames, "APIC", apic);
  return FlacAfterTag(f, Id3v2Tag(frames, 0));
}

// A FLAC file of the tone without tags of its own, with an ID3 tag as
// taggers made for MP3 files put one on it: an ID3v2.4 tag before its
// "fLaC" (title, artist, album and composer, UTF-8), or an ID3v1 block after
// its last frame (title, artist and album, Latin-1).
bool FlacWithId3(const fs::path& f, bool leading) {
  if (leading) return FlacAfterTag(f, Id3v2Tag(Id3Texts(true), 0));
  const fs::path plain = f.parent_path() / "plain.flac";
  if (!FfmpegTone(plain, 44100, 2, 3.0, {"-map_metadata", "-1", "-c:a", "flac"})) return false;
  std::vector<uint8_t> out = ReadBytes(plain);
  fs::remove(plain);
  std::vector<uint8_t> block(128, 0);
  const auto field = [&](size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), block.begin() + at);
  };
  field(0, "TAG");
  field(3, "Tr\xE4umerei");
  field(33, kArtist);
  field(63, kAlbum);
  block[127] = 255;
  out.insert(out.end(), block.begin(), block.end());
  WriteBytes(f, out);
  return true;
}

// A plain WAV file of the tone with an ID3v2 tag of the texts (and a
// composer) in a chunk of id after its data, as taggers write one.
bool WavWithId3Chunk(const fs::path& f, const char* id) {
  if (!PlainWav(f)) return false;
  WriteBytes(f, WithRiffChunk(ReadBytes(f), id, Id3v2Tag(Id3Texts(true), 0)));
  return true;
}

// A W64 file of the tone with the title, artist and album in its list
// chunk and a composer in an ID3v2 tag in its "id3 " chunk, after its data.
bool W64WithTags(const fs::path& f) {
  if (!FfmpegTone(f, 44100, 2, 3.0, {"-map_metadata", "-1", "-c:a", "pcm_s16le", "-f", "w64"})) return false;
  std::vector<uint8_t> frames;
  AppendId3Text(frames, "TCOM", kComposer);
  const std::vector<uint8_t> list =
      InfoListBody({{"INAM", kTitle}, {"IART", kArtist}, {"IPRD", kAlbum}});
  WriteBytes(f, WithW64Chunk(WithW64Chunk(ReadBytes(f), W64ListGuid(), list), W64NamedGuid("id3 "),
                             Id3v2Tag(frames, 0)));
  return true;
}

// A CAF file of the tone with an ID3v2 tag of the texts (and a composer) in
// an "ID3 " chunk after its data, as some writers add one.
bool CafWithId3Chunk(const fs::path& f) {
  if (!FfmpegTone(f, 44100, 2, 3.0, {"-map_metadata", "-1", "-c:a", "pcm_s16le"})) return false;
  WriteBytes(f, WithCafChunk(ReadBytes(f), "ID3 ", Id3v2Tag(Id3Texts(true), 0)));
  return true;
}

// An AU file of the tone whose annotation holds the texts in Latin-1, as
// old writers wrote them.
bool AuInLatin1(const fs::path& f) {
  if (!FfmpegTone(f, 44100, 2, 3.0, {"-map_metadata", "-1", "-c:a", "pcm_s16be"})) return false;
  WriteBytes(f, WithAuAnnotation(ReadBytes(f), std::string("title=Tr\xE4umerei\nartist=") + kArtist +
                                                   "\nalbum=" + kAlbum));
  return true;
}

struct SourceKind {
  const char* name;
  const char* file;
  bool composer;  // the source holds a composer, which INFO has no field for
  bool (*make)(const fs::path& file);
  bool cover = false;  // the source holds a picture, which INFO cannot hold
};

const SourceKind kKinds[] = {
    {"FLAC", "take.flac", true, [](const fs::path& f) { return FfmpegTagged(f, {"-c:a", "flac"}, true); }},
    {"Ogg Vorbis", "take.ogg", true, [](const fs::path& f) { return FfmpegTagged(f, {"-c:a", "libvorbis"}, true); }},
    {"M4A", "take.m4a", true, [](const fs::path& f) { return FfmpegTagged(f, {"-c:a", "aac", "-b:a", "128k"}, true); }},
    {"FLAC with ID3v2", "take.flac", true, [](const fs::path& f) { return FlacWithId3(f, true); }},
    {"FLAC with ID3v1", "take.flac", false, [](const fs::path& f) { return FlacWithId3(f, false); }},
    // A tag of 20 kB, whose size takes the second and third of its size
    // bytes (a tagger's padding after the frames).
    {"FLAC with ID3v2 of 20 kB", "take.flac", true,
     [](const fs::path& f) { return FlacAfterTag(f, Id3v2Tag(Id3Texts(true), 20000)); }},
    // A cover a little over 16 MB: the texts before it are carried all the
    // same.
    {"FLAC with ID3v2 and a cover over 16 MB", "take.flac", false,
     [](const fs::path& f) { return FlacWithCover(f, (size_t{16} << 20) + 20000); }, true},
    // The info chunk of a CAF file, the annotation of an AU file, an APEv2
    // tag after raw AAC: as ffmpeg writes them (its AU writer keeps title,
    // artist and album only).
    {"CAF", "take.caf", true,
     [](const fs::path& f) {
       return FfmpegTagged(f, {"-c:a", "pcm_s16le"}, true);
     }},
    {"AU", "take.au", false,
     [](const fs::path& f) {
       return FfmpegTagged(f, {"-c:a", "pcm_s16be"}, false);
     }},
    {"ADTS with APEv2", "take.aac", true,
     [](const fs::path& f) {
       return FfmpegTagged(f, {"-c:a", "aac", "-b:a", "128k", "-f", "adts", "-write_apetag", "1"}, true);
     }},
    // Its muxer adds a language ("und") and a DURATION to every track: notes
    // of the container, not tags of the recording.
    {"Matroska FLAC", "take.mkv", true, [](const fs::path& f) { return FfmpegTagged(f, {"-c:a", "flac"}, true); }},
    // An ID3v2 tag in a chunk of its own ("id3 " or "ID3 "), after the data
    // of a WAV or W64 file; a W64 file's list chunk.
    {"WAV with an id3 chunk", "take.wav", true, [](const fs::path& f) { return WavWithId3Chunk(f, "id3 "); }},
    {"WAV with an ID3 chunk", "take.wav", true, [](const fs::path& f) { return WavWithId3Chunk(f, "ID3 "); }},
    {"W64 with list and id3 chunks", "take.w64", true, W64WithTags},
    {"CAF with an ID3 chunk", "take.caf", true, CafWithId3Chunk},
    // An RF64 file, whose form and data sizes stand in its ds64 chunk.
    {"RF64 with an id3 chunk", "take.wav", true,
     [](const fs::path& f) {
       if (!WavWithId3Chunk(f, "id3 ")) return false;
       WriteBytes(f, AsRf64(ReadBytes(f)));
       return true;
     }},
    {"AU with a Latin-1 annotation", "take.au", false, AuInLatin1},
    {"WAV with INFO", "take.wav", false,
     [](const fs::path& f) { return FfmpegTagged(f, {"-c:a", "pcm_s16le"}, false); }},
    {"WavPack", "take.wv", true,
     [](const fs::path& f) {
       const fs::path wav = f.parent_path() / "plain.wav";
       const bool ok = PlainWav(wav) &&
                       RunTool("wavpack", {"-q", "-y", "-w", std::string("Title=") + kTitle, "-w",
                                           std::string("Artist=") + kArtist, "-w", std::string("Album=") + kAlbum,
                                           "-w", std::string("Composer=") + kComposer, wav.string(), "-o",
                                           f.string()},
                               f.parent_path());
       fs::remove(wav);
       return ok;
     }},
    {"MP3", "take.mp3", false,
     [](const fs::path& f) {
       const fs::path wav = f.parent_path() / "plain.wav";
       const bool ok = PlainWav(wav) && RunTool("lame", {"--quiet", "--add-id3v2", "--tt", kTitle, "--ta", kArtist,
                                                         "--tl", kAlbum, wav.string(), f.string()},
                                                f.parent_path());
       fs::remove(wav);
       return ok;
     }},
};

struct TagsCase {
  SourceKind kind;
  const char* output;  // "WAV" or "MP3"
};

std::vector<TagsCase> AllCases() {
  std::vector<TagsCase> cases;
  for (const SourceKind& kind : kKinds) {
    cases.push_back({kind, "WAV"});
    cases.push_back({kind, "MP3"});
  }
  return cases;
}

class TagsRun : public BatchTestBase {
 protected:
  // Restores file to output ("WAV" or "MP3") with no operation on and
  // "Delete After Processing" on.
  void RestoreWithDeletion(const char* file, const char* output) {
    gSettings.deleteAfterProcessing = 1;
    gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
    gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
    gSettings.stereoModifiers = 0;
    WriteProfileString(kSettingsSection, "Output Format", output);
    WriteProfileString(kSettingsSection, "Old File Suffix", "");
    WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
    LoadGlobalSettings();
    gSettings.deleteAfterProcessing = 1;
    gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
    gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
    gSettings.stereoModifiers = 0;
    SetMainFileList(file);

    RunBatch(ui->GetMainWindow());
  }
};

class SourceTagsCarried : public TagsRun, public ::testing::WithParamInterface<TagsCase> {};

TEST_P(SourceTagsCarried, IntoTheDestinationAndTheSourceStillGoes) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe") || !HaveTool("wavpack") || !HaveTool("lame")) {
    GTEST_SKIP() << "this machine lacks ffmpeg, ffprobe, wavpack or lame";
  }
  const TagsCase& c = GetParam();
  const fs::path source = dir / c.kind.file;
  ASSERT_TRUE(c.kind.make(source));
  RestoreWithDeletion(c.kind.file, c.output);

  const std::string report = GetFinalReport();
  const std::string extension = std::string(c.output) == "WAV" ? ".wav" : ".mp3";
  const fs::path destination = dir / (fs::path(c.kind.file).stem().string() + "_NEW" + extension);
  ASSERT_TRUE(fs::exists(destination)) << report;
  // Read back whole, tags and all: the source went.
  EXPECT_FALSE(fs::exists(source)) << report;
  EXPECT_FALSE(GetLastBatchOutcome().problem) << report;

  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["title"], kTitle) << report;
  EXPECT_EQ(tags["artist"], kArtist) << report;
  EXPECT_EQ(tags["album"], kAlbum) << report;
  const bool composerHeld = std::string(c.output) == "MP3";
  if (c.kind.composer && composerHeld) {
    EXPECT_EQ(tags["composer"], kComposer) << report;
  }
  EXPECT_EQ(tags.count("duration"), 0u) << report;
  EXPECT_EQ(tags.count("language code"), 0u) << report;
  EXPECT_EQ(report.find("DURATION"), std::string::npos) << report;
  EXPECT_EQ(report.find("language code"), std::string::npos) << report;
  // A picture is no INFO field; an MP3 source's own ID3 tags (or those
  // around a FLAC file) go into an MP3 destination as they are, cover and all.
  const bool coverNamed = c.kind.cover && !composerHeld;
  EXPECT_EQ(report.find("The tag image of source file ") != std::string::npos, coverNamed) << report;
  EXPECT_EQ(report.find("was not read"), std::string::npos) << report;
  // Where two tags of a source give a field (an MP3 file's ID3v1 block
  // beside its ID3v2 tag), they give it the same value: none is named.
  EXPECT_EQ(report.find("in another tag of the source"), std::string::npos) << report;
  const std::string notHeld = "The tag composer of source file ";
  if (c.kind.composer && !composerHeld) {
    EXPECT_NE(report.find(notHeld), std::string::npos) << report;
    EXPECT_NE(report.find("a WAV file cannot hold it"), std::string::npos) << report;
  } else {
    EXPECT_EQ(report.find(notHeld), std::string::npos) << report;
  }
  if (std::string(c.output) == "WAV") {
    // The destination is the program's own WAV, its tags after the data, and
    // the RIFF size counting them.
    const std::vector<uint8_t> bytes = ReadBytes(destination);
    ASSERT_GT(bytes.size(), 46u);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    const size_t dataEnd = 46 + Le32(bytes, 42);
    ASSERT_LT(dataEnd + 12, bytes.size());
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(dataEnd), bytes.begin() + static_cast<long>(dataEnd) + 4),
              "LIST");
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(dataEnd) + 8,
                          bytes.begin() + static_cast<long>(dataEnd) + 12),
              "INFO");
  }
}

std::string CaseName(const ::testing::TestParamInfo<TagsCase>& info) {
  std::string name = std::string(info.param.kind.name) + "_to_" + info.param.output;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(SourceKinds, SourceTagsCarried, ::testing::ValuesIn(AllCases()), CaseName);

// Every field ffmpeg writes of a title, an artist, an album, a year, a
// genre and a comment, into files whose tags no decoder hands on whole (the
// content descriptions of a WMA file, the text chunks of an AIFF file, the
// user-defined comment frame of an MP3 file): each one the source holds is
// in the destination, WAV or MP3, and none is named as left out.
struct FieldsCase {
  const char* name;
  const char* file;
  std::vector<std::string> codec;  // ffmpeg's output options
  std::vector<std::string> held;   // the fields (ffprobe's names) the source holds
};

void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }

const std::map<std::string, std::string> kFieldValues = {
    {"title", kTitle},       {"artist", kArtist},     {"album", kAlbum},
    {"date", "1978"},        {"genre", "Romantic"},   {"comment", "From the 1978 pressing"}};

const std::vector<std::string> kAllFields = {"title", "artist", "album", "date", "genre", "comment"};

const std::vector<FieldsCase> kFieldsCases = {
    {"WMA", "take.wma", {"-c:a", "wmav2"}, kAllFields},
    // ffmpeg's AIFF writer keeps the title (NAME) and the comment (ANNO) of
    // these; with an ID3 chunk, all of them.
    {"AIFF", "take.aiff", {"-c:a", "pcm_s16be"}, {"title", "comment"}},
    {"AIFF with an ID3 chunk", "take.aiff", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}, kAllFields},
    {"MP3", "take.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, kAllFields},
};

// Each kind to WAV and to MP3; an MP3 source's own ID3 tags go into an MP3
// destination as they are, which Mp3SourceTags below shows.
std::vector<std::tuple<FieldsCase, const char*>> ToBothOutputs(const std::vector<FieldsCase>& kinds) {
  std::vector<std::tuple<FieldsCase, const char*>> cases;
  for (const FieldsCase& c : kinds) {
    cases.emplace_back(c, "WAV");
    if (fs::path(c.file).extension() != ".mp3") cases.emplace_back(c, "MP3");
  }
  return cases;
}

std::string FieldsCaseName(const ::testing::TestParamInfo<std::tuple<FieldsCase, const char*>>& info) {
  std::string name = std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class EveryField : public TagsRun, public ::testing::WithParamInterface<std::tuple<FieldsCase, const char*>> {};

TEST_P(EveryField, IsCarriedIntoTheDestination) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine lacks ffmpeg or ffprobe";
  const FieldsCase& c = std::get<0>(GetParam());
  const std::string output = std::get<1>(GetParam());
  std::vector<std::string> args = c.codec;
  for (const std::string& field : kAllFields) {
    args.insert(args.end(), {"-metadata", field + "=" + kFieldValues.at(field)});
  }
  ASSERT_TRUE(FfmpegTone(dir / c.file, 44100, 2, 3.0, args));
  // What the source holds, as ffprobe reads it, is what the row says.
  const std::map<std::string, std::string> source = FfprobeTags(dir / c.file);
  for (const std::string& field : c.held) ASSERT_EQ(source.count(field), 1u) << field;

  RestoreWithDeletion(c.file, output.c_str());

  const std::string report = GetFinalReport();
  const fs::path destination = dir / (fs::path(c.file).stem().string() + (output == "WAV" ? "_NEW.wav" : "_NEW.mp3"));
  ASSERT_TRUE(fs::exists(destination)) << report;
  EXPECT_FALSE(fs::exists(dir / c.file)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  for (const std::string& field : c.held) EXPECT_EQ(tags[field], kFieldValues.at(field)) << field << "\n" << report;
  EXPECT_EQ(report.find(" of source file "), std::string::npos) << report;
  EXPECT_EQ(report.find("was not read"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(SourceKinds, EveryField, ::testing::ValuesIn(ToBothOutputs(kFieldsCases)), FieldsCaseName);

// A WMA file whose comment is the description of its content description
// (where most writers put it; the decoding graph calls it a description):
// carried into a WAV file as the comment, not named as a description the
// WAV file cannot hold.
class WmaDescription : public TagsRun {};

TEST_F(WmaDescription, IsTheComment) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine lacks ffmpeg or ffprobe";
  const std::string comment = "Side B";
  // ffmpeg writes the title and the author there (and again as extended
  // fields); the author's text is made the description (same bytes, the
  // sizes moved).
  ASSERT_TRUE(FfmpegTone(dir / "take.wma", 44100, 2, 3.0,
                         {"-c:a", "wmav2", "-metadata", std::string("title=") + kTitle, "-metadata",
                          "artist=" + comment}));
  std::vector<uint8_t> bytes = ReadBytes(dir / "take.wma");
  const uint8_t guid[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const auto at = std::search(bytes.begin(), bytes.end(), guid, guid + 16);
  ASSERT_NE(at, bytes.end());
  const size_t sizes = static_cast<size_t>(at - bytes.begin()) + 24;
  ASSERT_EQ(bytes[sizes + 2], 2 * (comment.size() + 1));
  bytes[sizes + 6] = bytes[sizes + 2];
  bytes[sizes + 2] = 0;
  WriteBytes(dir / "take.wma", bytes);

  RestoreWithDeletion("take.wma", "WAV");

  const std::string report = GetFinalReport();
  const fs::path destination = dir / "take_NEW.wav";
  ASSERT_TRUE(fs::exists(destination)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["title"], kTitle) << report;
  EXPECT_EQ(tags["comment"], comment) << report;
  EXPECT_EQ(report.find(" of source file "), std::string::npos) << report;
}

// A field of a WMA or MP3 file that neither destination has a field of its
// own for (ffmpeg writes a mood as an extended field, and as a user-defined
// ID3v2 text): a WAV file names it by the source's name for it, an MP3 file
// holds it as a user-defined text.
class FieldOfItsOwnName : public TagsRun, public ::testing::WithParamInterface<std::tuple<FieldsCase, const char*>> {};

TEST_P(FieldOfItsOwnName, IsHeldOrNamedByWhatItIs) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine lacks ffmpeg or ffprobe";
  const FieldsCase& c = std::get<0>(GetParam());
  const std::string output = std::get<1>(GetParam());
  std::vector<std::string> args = c.codec;
  args.insert(args.end(), {"-metadata", std::string("title=") + kTitle, "-metadata", "mood=calm"});
  ASSERT_TRUE(FfmpegTone(dir / c.file, 44100, 2, 3.0, args));

  RestoreWithDeletion(c.file, output.c_str());

  const std::string report = GetFinalReport();
  const fs::path destination = dir / (fs::path(c.file).stem().string() + (output == "WAV" ? "_NEW.wav" : "_NEW.mp3"));
  ASSERT_TRUE(fs::exists(destination)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["title"], kTitle) << report;
  EXPECT_EQ(report.find("ID3v2 frame"), std::string::npos) << report;
  if (output == "WAV") {
    EXPECT_NE(report.find("The tag MOOD of source file " + std::string(c.file) + " is not in "), std::string::npos)
        << report;
    EXPECT_NE(report.find("a WAV file cannot hold it"), std::string::npos) << report;
  } else {
    EXPECT_EQ(tags["mood"], "calm") << report;
    EXPECT_EQ(report.find(" of source file "), std::string::npos) << report;
  }
}

const std::vector<FieldsCase> kOwnNameCases = {
    {"WMA", "take.wma", {"-c:a", "wmav2"}, {}},
    {"MP3", "take.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, {}},
};

INSTANTIATE_TEST_SUITE_P(SourceKinds, FieldOfItsOwnName, ::testing::ValuesIn(ToBothOutputs(kOwnNameCases)),
                         FieldsCaseName);

// A leading ID3v2 tag of more frames than any tagger writes (936,000 tiny
// user-defined texts, 16.8 MB) is not handed to the tag library, which
// would keep every frame: it is named in the report as not read, and so
// are its texts as not in the destination.
class SourceTagsNotRead : public TagsRun {};

TEST_F(SourceTagsNotRead, AnId3v2TagOfTooManyFramesIsNamed) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "this machine lacks ffmpeg";
  std::vector<uint8_t> frames = Id3Texts(false);
  const std::vector<uint8_t> body = {0, 'n', 0, 'v', 'a', 'l', 'u', 'e'};
  frames.reserve(frames.size() + 936000 * (10 + body.size()));
  for (int i = 0; i < 936000; ++i) AppendId3Frame(frames, "TXXX", body);
  ASSERT_TRUE(FlacAfterTag(dir / "take.flac", Id3v2Tag(frames, 0)));

  RestoreWithDeletion("take.flac", "WAV");

  const std::string report = GetFinalReport();
  ASSERT_TRUE(fs::exists(dir / "take_NEW.wav")) << report;
  EXPECT_NE(report.find("its ID3v2 tag of 16.8 MB was not read (it holds more "
                        "than 4096 frames): the tags in it "
                        "are not in "),
            std::string::npos)
      << report;
  EXPECT_EQ(FfprobeTags(dir / "take_NEW.wav").count("title"), 0u) << report;
}

// A FLAC PICTURE block's body holding picture as a front cover.
std::vector<uint8_t> PictureBlockBody(const std::vector<uint8_t>& picture) {
  std::vector<uint8_t> body;
  const auto be32 = [&body](uint32_t v) {
    for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<uint8_t>(v >> shift));
  };
  const std::string mime = "image/png";
  be32(3);
  be32(static_cast<uint32_t>(mime.size()));
  body.insert(body.end(), mime.begin(), mime.end());
  be32(0);
  for (int i = 0; i < 4; ++i) be32(0);
  be32(static_cast<uint32_t>(picture.size()));
  body.insert(body.end(), picture.begin(), picture.end());
  return body;
}

// A picture as a PICTURE metadata block holds it (a front cover, PNG).
std::vector<uint8_t> FlacPictureBlock(size_t pictureBytes, bool last) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(pictureBytes, 0xA5);
  const std::vector<uint8_t> body = PictureBlockBody(png);
  const uint32_t size = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> block = {static_cast<uint8_t>((last ? 0x80 : 0) | 6), static_cast<uint8_t>(size >> 16),
                                static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

// A FLAC file of the tone, its texts in its Vorbis comments, with the given
// PICTURE blocks after its STREAMINFO block (which ffmpeg never writes last).
bool FlacWithPictureBlocks(const fs::path& f, const std::vector<size_t>& pictures) {
  if (!FfmpegTagged(f, {"-c:a", "flac"}, false)) return false;
  std::vector<uint8_t> flac = ReadBytes(f);
  constexpr size_t kAfterStreamInfo = 4 + 4 + 34;
  if (flac.size() < kAfterStreamInfo || std::string(flac.begin(), flac.begin() + 4) != "fLaC" ||
      (flac[4] & 0x80) != 0) {
    return false;
  }
  std::vector<uint8_t> blocks;
  for (const size_t bytes : pictures) {
    const std::vector<uint8_t> block = FlacPictureBlock(bytes, false);
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  flac.insert(flac.begin() + kAfterStreamInfo, blocks.begin(), blocks.end());
  WriteBytes(f, flac);
  return true;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) v |= uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
  }
  return out;
}

// A FLAC file of the tone whose Vorbis comments hold the texts and a
// picture as an Ogg file's comments hold one: a PICTURE block in base64.
bool FlacWithPictureComment(const fs::path& f) {
  const std::vector<uint8_t> block = FlacPictureBlock(2000, true);
  const std::vector<uint8_t> body(block.begin() + 4, block.end());
  return FfmpegTagged(f, {"-c:a", "flac", "-metadata", "METADATA_BLOCK_PICTURE=" + Base64(body)}, false);
}

// An Ogg FLAC file of the tone with the texts and a front cover (a PNG
// picture), as the encoder writes one.
bool OggFlacWithCover(const fs::path& f) {
  const fs::path wav = f.parent_path() / "plain.wav";
  const fs::path cover = f.parent_path() / "cover.png";
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(3000, 0xA5);
  WriteBytes(cover, png);
  // Its type, media type and size given: the encoder reads no picture.
  const bool ok = PlainWav(wav) &&
                  RunTool("flac", {"-s", "-f", "--ogg", "-T", std::string("TITLE=") + kTitle, "-T",
                                   std::string("ARTIST=") + kArtist, "--picture=3|image/png||1x1x24|" + cover.string(),
                                   wav.string(), "-o", f.string()},
                          f.parent_path());
  fs::remove(wav);
  fs::remove(cover);
  return ok;
}

// A Matroska file of the tone (FLAC), its texts in its tags, with a cover
// of coverBytes attached (a PNG picture, as the muxer attaches one).
bool MatroskaWithCover(const fs::path& f, size_t coverBytes) {
  const fs::path cover = f.parent_path() / "cover.png";
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(coverBytes, 0xA5);
  WriteBytes(cover, png);
  const bool ok = FfmpegTagged(f,
                               {"-c:a", "flac", "-attach", cover.string(), "-metadata:s:t", "mimetype=image/png",
                                "-metadata:s:t", "filename=cover.png"},
                               false);
  fs::remove(cover);
  return ok;
}

// A picture that the source's decoding does not say (a FLAC file's PICTURE
// blocks beside its Vorbis comments, or one in a comment, a cover attached
// to a Matroska file larger than the demuxer takes) is named in the report
// as not in a WAV destination, which holds the texts; the source goes, as
// with a picture of any other kind. (An MP3 destination holds pictures: see
// TagsOfEveryKind below.)
struct PictureCase {
  const char* name;
  const char* file;
  bool (*make)(const fs::path& file);
  const char* output;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name << " to " << c.output; }

class SourcePictures : public TagsRun, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(SourcePictures, AreNamedBesideTheTextsCarried) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe") || !HaveTool("flac")) {
    GTEST_SKIP() << "this machine lacks ffmpeg, ffprobe or flac";
  }
  const PictureCase& c = GetParam();
  const fs::path source = dir / c.file;
  ASSERT_TRUE(c.make(source));
  RestoreWithDeletion(c.file, c.output);

  const std::string report = GetFinalReport();
  const std::string extension = std::string(c.output) == "WAV" ? ".wav" : ".mp3";
  const fs::path destination = dir / (fs::path(c.file).stem().string() + "_NEW" + extension);
  ASSERT_TRUE(fs::exists(destination)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["title"], kTitle) << report;
  EXPECT_EQ(tags["artist"], kArtist) << report;
  EXPECT_NE(report.find("The tag image of source file "), std::string::npos) << report;
  EXPECT_NE(report.find("a WAV file cannot hold it"), std::string::npos) << report;
  EXPECT_EQ(report.find("METADATA_BLOCK_PICTURE"), std::string::npos) << report;
  EXPECT_EQ(tags.count("metadata_block_picture"), 0u) << report;
  EXPECT_FALSE(fs::exists(source)) << report;
}

const PictureCase kPictureCases[] = {
    {"FLAC with a PICTURE block", "take.flac", [](const fs::path& f) { return FlacWithPictureBlocks(f, {3000}); },
     "WAV"},
    // Two covers (front and back) are one picture named.
    {"FLAC with two PICTURE blocks", "take.flac",
     [](const fs::path& f) { return FlacWithPictureBlocks(f, {3000, 5000}); }, "WAV"},
    // As large as a block may be, 16 MB.
    {"FLAC with a PICTURE block of 16 MB", "take.flac",
     [](const fs::path& f) { return FlacWithPictureBlocks(f, {(size_t{1} << 24) - 100}); }, "WAV"},
    {"Ogg FLAC with a cover", "take.oga", OggFlacWithCover, "WAV"},
    // Named as the picture it is, neither as a field of its own name nor
    // copied as text.
    {"FLAC with a picture comment", "take.flac", FlacWithPictureComment, "WAV"},
    // Past 15 MB the demuxer passes over the attachments without a word.
    {"Matroska with a cover of 17 MB", "take.mka", [](const fs::path& f) { return MatroskaWithCover(f, 17u << 20); },
     "WAV"},
};

INSTANTIATE_TEST_SUITE_P(Sources, SourcePictures, ::testing::ValuesIn(kPictureCases),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                           std::string name = std::string(info.param.name) + "_to_" + info.param.output;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A WAV file written to a pipe states no size of its data (0xFFFFFFFF, or
// 0 in a form of size 0: the data runs to the end of the file); a tagger
// then put an ID3v2 tag of the texts in an "id3 " chunk after it, with a
// second's worth of room after its frames, as taggers leave room. The tag is
// no sound: the destination holds the source's three seconds alone, and the
// texts; the source, whose length nothing states, is kept. A data size of 0
// in a form whose size counts the chunks states a recording of no sound and
// is refused: nothing is restored, and the source is kept.
struct StreamedCase {
  const char* output;
  uint32_t dataSize;
  bool formStated;  // the form's size counts its chunks, else it is dataSize
};

void PrintTo(const StreamedCase& c, std::ostream* os) {
  *os << c.output << ", data size " << c.dataSize << (c.formStated ? " in a form of stated size" : "");
}

class StreamedWavTags : public TagsRun, public ::testing::WithParamInterface<StreamedCase> {};

TEST_P(StreamedWavTags, TheTagChunkAtTheEndIsATagNotSound) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine lacks ffmpeg or ffprobe";
  const StreamedCase& c = GetParam();
  const fs::path source = dir / "take.wav";
  ASSERT_TRUE(PlainWav(source));
  const std::vector<uint8_t> tagged = WithRiffChunk(ReadBytes(source), "id3 ", Id3v2Tag(Id3Texts(true), 44100 * 4));
  WriteBytes(source, AsStreamedWav(tagged, c.formStated ? static_cast<uint32_t>(tagged.size() - 8) : c.dataSize,
                                   c.dataSize));

  RestoreWithDeletion("take.wav", c.output);

  const std::string report = GetFinalReport();
  EXPECT_TRUE(fs::exists(source)) << report;
  const fs::path destination = dir / (std::string(c.output) == "WAV" ? "take_NEW.wav" : "take_NEW.mp3");
  if (c.formStated) {
    EXPECT_FALSE(fs::exists(destination)) << report;
    EXPECT_NE(report.find("the data size in its WAV header is 0"), std::string::npos) << report;
    return;
  }
  ASSERT_TRUE(fs::exists(destination)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["title"], kTitle) << report;
  EXPECT_EQ(tags["artist"], kArtist) << report;
  EXPECT_EQ(tags["album"], kAlbum) << report;
  EXPECT_EQ(report.find("was not read"), std::string::npos) << report;
  std::string out;
  ASSERT_TRUE(RunTool("ffprobe",
                      {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration_ts,duration", "-of",
                       "default=nw=1", destination.string()},
                      dir, &out));
  if (std::string(c.output) == "WAV") {
    EXPECT_NE(out.find("duration_ts=132300\n"), std::string::npos) << out << report;
  } else {
    // The encoder's delay and padding make an MP3 a little longer.
    const size_t at = out.find("duration=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(at + 9)), 3.0, 0.1) << out << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StreamedWavTags,
                         ::testing::Values(StreamedCase{"WAV", 0xFFFFFFFFu, false},
                                           StreamedCase{"MP3", 0xFFFFFFFFu, false}, StreamedCase{"WAV", 0, false},
                                           StreamedCase{"WAV", 0, true}),
                         [](const ::testing::TestParamInfo<StreamedCase>& info) {
                           const StreamedCase& c = info.param;
                           return std::string(c.output) + (c.dataSize == 0 ? "_size_0" : "_size_FFFFFFFF") +
                                  (c.formStated ? "_form_stated" : "");
                         });

// An MP3 file of the tone made by lame, its title and artist in the ID3
// tags that id3Switch asks for.
bool LameWithTitleAndArtist(const fs::path& mp3, const char* id3Switch) {
  const fs::path wav = mp3.parent_path() / "plain.wav";
  const bool ok = PlainWav(wav) && RunTool("lame", {"--quiet", id3Switch, "--tt", kTitle, "--ta", kArtist,
                                                    wav.string(), mp3.string()},
                                           mp3.parent_path());
  fs::remove(wav);
  return ok;
}

// An APEv2 tag (footer only, as most writers leave it) of the texts given.
std::vector<uint8_t> ApeTag(const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<uint8_t> out;
  const auto le32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const auto& [key, value] : items) {
    le32(static_cast<uint32_t>(value.size()));
    le32(0);
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
  }
  const uint32_t size = static_cast<uint32_t>(out.size() + 32);
  for (const char c : std::string("APETAGEX")) out.push_back(static_cast<uint8_t>(c));
  le32(2000);
  le32(size);
  le32(static_cast<uint32_t>(items.size()));
  le32(0);
  for (int i = 0; i < 8; ++i) out.push_back(0);
  return out;
}

// An MP3 source with an ID3v2 tag (title and artist) and, after its
// frames, an APEv2 tag of a comment: to a WAV destination every text goes;
// to an MP3 destination the source's own ID3 tags go as they are, and the
// comment they do not hold is named.
class MixedTags : public TagsRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(MixedTags, AnApeTagBesideTheId3TagsIsCarriedOrNamed) {
  if (!HaveTool("ffmpeg") || !HaveTool("lame") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine lacks a tool";
  const std::string output = GetParam();
  ASSERT_TRUE(LameWithTitleAndArtist(dir / "take.mp3", "--id3v2-only"));
  std::vector<uint8_t> mp3 = ReadBytes(dir / "take.mp3");
  const std::vector<uint8_t> ape = ApeTag({{"Comment", "From the 1978 pressing"}});
  mp3.insert(mp3.end(), ape.begin(), ape.end());
  WriteBytes(dir / "take.mp3", mp3);

  RestoreWithDeletion("take.mp3", output.c_str());

  const std::string report = GetFinalReport();
  const fs::path destination = dir / (output == "WAV" ? "take_NEW.wav" : "take_NEW.mp3");
  ASSERT_TRUE(fs::exists(destination)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["title"], kTitle) << report;
  const std::string named = "The tag comment of source file ";
  if (output == "WAV") {
    EXPECT_EQ(tags["comment"], "From the 1978 pressing") << report;
    EXPECT_EQ(report.find(named), std::string::npos) << report;
  } else {
    EXPECT_NE(report.find(named), std::string::npos) << report;
    EXPECT_NE(report.find("the source's own ID3 tags were copied into it as they are"), std::string::npos) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, MixedTags, ::testing::Values("WAV", "MP3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A FLAC file whose Vorbis comments (title, artist, album, a genre) and
// the ID3v2 tag a tagger put before it (another title, the artist, a
// composer) differ: to WAV the Vorbis comments stand and the ID3 tag adds
// its composer, its other title named; to MP3 the ID3 tag goes as it is,
// and what the Vorbis comments say beyond it is named.
class FlacWithTwoTags : public TagsRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlacWithTwoTags, EveryValueIsCarriedOrNamed) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine lacks ffmpeg or ffprobe";
  const std::string output = GetParam();
  const fs::path plain = dir / "vorbis.flac";
  std::vector<std::string> args = {"-c:a", "flac", "-metadata", "genre=Romantic"};
  const std::vector<std::string> metadata = FfmpegMetadata(false);
  args.insert(args.end(), metadata.begin(), metadata.end());
  ASSERT_TRUE(FfmpegTone(plain, 44100, 2, 3.0, args));
  std::vector<uint8_t> frames;
  AppendId3Text(frames, "TIT2", "Kinderszenen No. 7");
  AppendId3Text(frames, "TPE1", kArtist);
  AppendId3Text(frames, "TCOM", kComposer);
  std::vector<uint8_t> bytes = Id3v2Tag(frames, 0);
  const std::vector<uint8_t> flac = ReadBytes(plain);
  fs::remove(plain);
  bytes.insert(bytes.end(), flac.begin(), flac.end());
  WriteBytes(dir / "take.flac", bytes);

  RestoreWithDeletion("take.flac", output.c_str());

  const std::string report = GetFinalReport();
  const fs::path destination = dir / (output == "WAV" ? "take_NEW.wav" : "take_NEW.mp3");
  ASSERT_TRUE(fs::exists(destination)) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  EXPECT_EQ(tags["artist"], kArtist) << report;
  if (output == "WAV") {
    EXPECT_EQ(tags["title"], kTitle) << report;
    EXPECT_EQ(tags["album"], kAlbum) << report;
    EXPECT_EQ(tags["genre"], "Romantic") << report;
    EXPECT_NE(report.find("The tag title of source file "), std::string::npos) << report;
    EXPECT_NE(report.find("has another value in another tag of the source: that value is not in "), std::string::npos)
        << report;
    EXPECT_NE(report.find("The tag composer of source file "), std::string::npos) << report;
  } else {
    EXPECT_EQ(tags["title"], "Kinderszenen No. 7") << report;
    EXPECT_EQ(tags["composer"], kComposer) << report;
    // The Vorbis comments' title, album and genre; not the artist, which the
    // ID3 tag holds as they do.
    const size_t end = report.find(": the source's own ID3 tags were copied into it as they are");
    ASSERT_NE(end, std::string::npos) << report;
    const size_t start = report.rfind("The tags ", end);
    ASSERT_NE(start, std::string::npos) << report;
    const std::string line = report.substr(start, end - start);
    for (const char* name : {"title", "album", "genre"}) {
      EXPECT_NE(line.find(name), std::string::npos) << name << ": " << line;
    }
    EXPECT_EQ(line.find("artist"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, FlacWithTwoTags, ::testing::Values("WAV", "MP3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A destination written by an external command holds none of its source's
// tags (the command is handed the samples alone): the report names them, a
// tag that was not read too; a source without tags is not said to have any.
struct CommandCase {
  const char* name;
  bool (*make)(const fs::path& file);
  const char* file;
  std::vector<std::string> named;  // in the one line, empty for no line
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class TagsThroughACommand : public TagsRun, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TagsThroughACommand, AreNamedAsNotCarried) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "this machine lacks ffmpeg";
  const CommandCase& c = GetParam();
  ASSERT_TRUE(c.make(dir / c.file));
  WriteProfileString(kSettingsSection, "Output External Command", "cp \"%src\" \"%dst\"");
  RestoreWithDeletion(c.file, "EXT");

  const std::string report = GetFinalReport();
  ASSERT_TRUE(fs::exists(dir / (fs::path(c.file).stem().string() + "_NEW.xyz"))) << report;
  const size_t at = report.find("its tags (");
  if (c.named.empty()) {
    EXPECT_EQ(at, std::string::npos) << report;
    return;
  }
  ASSERT_NE(at, std::string::npos) << report;
  const std::string line = report.substr(at, report.find('\n', at) - at);
  for (const std::string& name : c.named) EXPECT_NE(line.find(name), std::string::npos) << name << ": " << line;
  EXPECT_NE(line.find(") are not in "), std::string::npos) << line;
  EXPECT_NE(line.find("_NEW.xyz: the command that wrote it was given none"), std::string::npos) << line;
}

const CommandCase kCommandCases[] = {
    {"FLAC with a cover", [](const fs::path& f) { return FlacWithCover(f, 2000); }, "take.flac",
     {"title", "artist", "album", "a picture"}},
    // A field that could not be read is named among them.
    {"AU with an unreadable field",
     [](const fs::path& f) {
       if (!FfmpegTone(f, 44100, 2, 3.0, {"-map_metadata", "-1", "-c:a", "pcm_s16be"})) return false;
       WriteBytes(f, WithAuAnnotation(ReadBytes(f), std::string("title=\x81\x82\x83\nartist=") + kArtist));
       return true;
     },
     "take.au", {"artist", "AU annotation field title"}},
    {"WAV with INFO", [](const fs::path& f) { return FfmpegTagged(f, {"-c:a", "pcm_s16le"}, false); }, "take.wav",
     {"title", "artist", "album"}},
    {"plain WAV", PlainWav, "take.wav", {}},
};

INSTANTIATE_TEST_SUITE_P(Sources, TagsThroughACommand, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Tags that readers of every kind passed over, each carried into the
// destination or named in its report, the source going all the same: the
// track of a WAV or RF64 file's INFO list as ffmpeg writes it (IPRT); the
// tags after an MP3's frames (an ID3v2 tag with its footer, Lyrics3 with
// its lyrics and whole title, APEv2 before an ID3v1 block); ID3v2 tags of
// the forms taggers write (an extended header with a CRC, a footer, frames
// unsynchronised); the pictures of every kind of source, which an MP3 file
// holds; the track and year of a Matroska file as ffmpeg writes them.
// Each row one kind of source and what its destination holds of it.

// A picture as a real cover is (a PNG image that ffmpeg and opusenc read),
// made once in folder as cover.png; its bytes.
std::vector<uint8_t> Cover(const fs::path& folder) {
  const fs::path cover = folder / "cover.png";
  if (!fs::exists(cover)) {
    RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "color=c=red:s=64x64", "-frames:v", "1", cover.string()},
            folder);
  }
  return ReadBytes(cover);
}

// The tone encoded by ffmpeg with outputArgs, with the cover as a second
// input (for a picture stream ffmpeg writes as the container's cover).
bool FfmpegWithCover(const fs::path& f, const std::vector<std::string>& outputArgs) {
  if (Cover(f.parent_path()).empty()) return false;
  std::vector<std::string> args = FfmpegToneInput(44100, 3.0);
  args.insert(args.end(), {"-i", (f.parent_path() / "cover.png").string(), "-map", "0:a", "-map", "1:v", "-ac", "2",
                           "-c:v", "copy", "-disposition:v", "attached_pic", "-metadata", std::string("title=") + kTitle});
  args.insert(args.end(), outputArgs.begin(), outputArgs.end());
  args.push_back(f.string());
  return RunTool("ffmpeg", args, f.parent_path());
}

// A lame MP3 of the tone without tags, with after its frames the bytes given.
bool Mp3Then(const fs::path& f, const std::vector<uint8_t>& after) {
  const fs::path wav = f.parent_path() / "plain.wav";
  const bool ok = PlainWav(wav) && RunTool("lame", {"--quiet", wav.string(), f.string()}, f.parent_path());
  fs::remove(wav);
  if (!ok) return false;
  std::vector<uint8_t> mp3 = ReadBytes(f);
  mp3.insert(mp3.end(), after.begin(), after.end());
  WriteBytes(f, mp3);
  return true;
}

// The same, with before its frames the bytes given.
bool Mp3After(const fs::path& f, std::vector<uint8_t> before) {
  if (!Mp3Then(f, {})) return false;
  const std::vector<uint8_t> mp3 = ReadBytes(f);
  before.insert(before.end(), mp3.begin(), mp3.end());
  WriteBytes(f, before);
  return true;
}

// An ID3v2.4 tag of frames with its footer, as a tag after a file's frames
// has one (the footer flag set, "3DI" and the header's size after it).
std::vector<uint8_t> Id3v2TagWithFooter(const std::vector<uint8_t>& frames) {
  std::vector<uint8_t> tag = Id3v2Tag(frames, 0);
  tag[5] = 0x10;
  std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10};
  footer.insert(footer.end(), tag.begin() + 6, tag.begin() + 10);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

// A 128-byte ID3v1 block of the Latin-1 texts given (each cut to its 30
// characters), a year and no genre.
std::vector<uint8_t> Id3v1Block(const std::string& title, const std::string& artist, const std::string& album) {
  std::vector<uint8_t> block(128, 0);
  const auto field = [&block](size_t at, const std::string& text) {
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 30), block.begin() + static_cast<long>(at));
  };
  field(0, "TAG");
  field(3, title);
  field(33, artist);
  field(63, album);
  field(93, "1978");
  block[127] = 255;
  return block;
}

// A Lyrics3 tag of version 2 of the fields given (Latin-1 texts).
std::vector<uint8_t> Lyrics3v2(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string tag = "LYRICSBEGIN";
  for (const auto& [id, text] : fields) {
    char size[6];
    std::snprintf(size, sizeof size, "%05zu", text.size());
    tag += id + size + text;
  }
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", tag.size());
  tag += std::string(size) + "LYRICS200";
  return {tag.begin(), tag.end()};
}

// An APEv2 tag of text items and of binary items (a cover: its file name,
// a zero, its bytes).
std::vector<uint8_t> ApeTagWithCover(const std::vector<std::pair<std::string, std::string>>& texts,
                                     const std::vector<uint8_t>& cover) {
  std::vector<uint8_t> tag = ApeTag(texts);
  std::vector<uint8_t> item;
  const auto le32 = [&item](uint32_t v) {
    for (int i = 0; i < 4; ++i) item.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const std::string name = "cover.png";
  le32(static_cast<uint32_t>(name.size() + 1 + cover.size()));
  le32(2);  // binary
  for (const char c : std::string("Cover Art (Front)")) item.push_back(static_cast<uint8_t>(c));
  item.push_back(0);
  item.insert(item.end(), name.begin(), name.end());
  item.push_back(0);
  item.insert(item.end(), cover.begin(), cover.end());
  // The item goes before the footer, which counts it.
  tag.insert(tag.end() - 32, item.begin(), item.end());
  const size_t footer = tag.size() - 32;
  const uint32_t size = static_cast<uint32_t>(tag.size());
  for (int i = 0; i < 4; ++i) tag[footer + 12 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
  tag[footer + 16] = static_cast<uint8_t>(tag[footer + 16] + 1);
  return tag;
}

// An ID3v2 frame of id in version 2.3 (a size of 8 bits a byte) holding body.
void AppendId3v23Frame(std::vector<uint8_t>& frames, const char* id, const std::vector<uint8_t>& body) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  frames.insert(frames.end(), id, id + 4);
  for (int shift : {24, 16, 8, 0}) frames.push_back(static_cast<uint8_t>(size >> shift));
  frames.insert(frames.end(), {0, 0});
  frames.insert(frames.end(), body.begin(), body.end());
}

std::vector<uint8_t> Latin1(const std::string& text) {
  std::vector<uint8_t> body = {0};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

// A version 2.3 tag with an extended header holding a CRC (its size, 10,
// not counting the size field; its flags; the padding's size; the CRC), as
// some taggers write it, and the title, artist and album in Latin-1.
std::vector<uint8_t> Id3v23WithCrc() {
  std::vector<uint8_t> body = {0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 0x1C, 0x2B, 0x3A, 0x49};
  AppendId3v23Frame(body, "TIT2", Latin1("Tr\xE4umerei"));
  AppendId3v23Frame(body, "TPE1", Latin1(kArtist));
  AppendId3v23Frame(body, "TALB", Latin1(kAlbum));
  const uint32_t size = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0x40};
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// A version 2.4 tag whose frames are unsynchronised (the tag's flag and each
// frame's set, a zero after every 0xFF that a frame sync or a zero would
// follow), its title in Latin-1 ending in ÿà (bytes 0xFF 0xE0).
std::vector<uint8_t> Id3v24Unsynchronised() {
  std::vector<uint8_t> frames;
  const auto frame = [&frames](const char* id, const std::vector<uint8_t>& text) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < text.size(); ++i) {
      body.push_back(text[i]);
      if (text[i] == 0xFF && (i + 1 == text.size() || text[i + 1] >= 0xE0 || text[i + 1] == 0)) body.push_back(0);
    }
    AppendId3Frame(frames, id, body);
    frames[frames.size() - body.size() - 1] = 0x02;  // the frame's own flag
  };
  frame("TIT2", Latin1("Tr\xE4umerei \xFF\xE0"));
  frame("TPE1", Latin1(kArtist));
  std::vector<uint8_t> tag = Id3v2Tag(frames, 0);
  tag[5] = 0x80;
  return tag;
}

// A WMA file of the tone with the cover as a WM/Picture field of its
// extended content description (ffmpeg writes a picture as a stream).
bool WmaWithPicture(const fs::path& f) {
  const std::vector<uint8_t> cover = Cover(f.parent_path());
  if (cover.empty() ||
      !FfmpegTone(f, 44100, 2, 3.0, {"-c:a", "wmav2", "-metadata", std::string("title=") + kTitle})) {
    return false;
  }
  std::vector<uint8_t> wma = ReadBytes(f);
  const auto find = [&wma](const uint8_t (&guid)[16]) {
    return static_cast<size_t>(std::search(wma.begin(), wma.end(), guid, guid + 16) - wma.begin());
  };
  const auto le = [&wma](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | wma[at + static_cast<size_t>(i)];
    return v;
  };
  const auto put = [&wma](size_t at, int bytes, uint64_t v) {
    for (int i = 0; i < bytes; ++i) wma[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const size_t extended = find(kAsfExtendedContentGuid);
  static constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const size_t properties = find(kFileProperties);
  if (extended >= wma.size() || properties >= wma.size()) return false;
  // The picture's kind, its size, its media type and description (UTF-16LE
  // with their zeros), its bytes.
  std::vector<uint8_t> value = {3};
  for (int i = 0; i < 4; ++i) value.push_back(static_cast<uint8_t>(cover.size() >> (8 * i)));
  const std::vector<uint8_t> mime = Utf16Le(u"image/png");
  value.insert(value.end(), mime.begin(), mime.end());
  value.insert(value.end(), {0, 0});
  value.insert(value.end(), cover.begin(), cover.end());
  std::vector<uint8_t> field;
  const std::vector<uint8_t> name = Utf16Le(u"WM/Picture");
  field.push_back(static_cast<uint8_t>(name.size()));
  field.push_back(static_cast<uint8_t>(name.size() >> 8));
  field.insert(field.end(), name.begin(), name.end());
  field.insert(field.end(), {1, 0, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)});
  field.insert(field.end(), value.begin(), value.end());
  const uint64_t objectSize = le(extended + 16, 8);
  put(extended + 16, 8, objectSize + field.size());
  put(extended + 24, 2, le(extended + 24, 2) + 1);
  put(16, 8, le(16, 8) + field.size());
  put(properties + 40, 8, le(properties + 40, 8) + field.size());
  wma.insert(wma.begin() + static_cast<long>(extended + objectSize), field.begin(), field.end());
  WriteBytes(f, wma);
  return true;
}

// The pictures of the ID3v2 tag at the start of an MP3 file (of version
// 2.3 or 2.4, not unsynchronised): each one's bytes.
std::vector<std::vector<uint8_t>> Id3v2Pictures(const std::vector<uint8_t>& mp3) {
  std::vector<std::vector<uint8_t>> pictures;
  if (mp3.size() < 10 || mp3[0] != 'I' || mp3[1] != 'D' || mp3[2] != '3') return pictures;
  const auto syncsafe = [&mp3](size_t at) {
    return (size_t{mp3[at]} << 21) | (size_t{mp3[at + 1]} << 14) | (size_t{mp3[at + 2]} << 7) | mp3[at + 3];
  };
  const size_t end = std::min(mp3.size(), 10 + syncsafe(6));
  for (size_t at = 10; at + 10 <= end && mp3[at] != 0;) {
    const size_t size = mp3[3] == 4 ? syncsafe(at + 4)
                                    : (size_t{mp3[at + 4]} << 24) | (size_t{mp3[at + 5]} << 16) |
                                          (size_t{mp3[at + 6]} << 8) | mp3[at + 7];
    const size_t body = at + 10;
    if (size > end - body) break;
    if (std::equal(mp3.begin() + static_cast<long>(at), mp3.begin() + static_cast<long>(at) + 4, "APIC")) {
      // Encoding (a one-byte zero ends the texts of 0 and 3), media type,
      // kind, description, bytes.
      const auto zero = [&](size_t from) {
        return static_cast<size_t>(std::find(mp3.begin() + static_cast<long>(from),
                                             mp3.begin() + static_cast<long>(body + size), 0) -
                                   mp3.begin());
      };
      const size_t mimeEnd = zero(body + 1);
      const size_t descriptionEnd = zero(mimeEnd + 2);
      if (descriptionEnd < body + size) {
        pictures.emplace_back(mp3.begin() + static_cast<long>(descriptionEnd + 1),
                              mp3.begin() + static_cast<long>(body + size));
      }
    }
    at = body + size;
  }
  return pictures;
}

struct KindTagCase {
  const char* name;
  const char* file;
  bool (*make)(const fs::path& file);
  const char* output;
  std::map<std::string, std::string> carried;  // ffprobe's name of a tag of the destination, its value
  std::vector<std::string> named;              // sentences of the report
  bool picture = false;                        // the destination holds the cover, once
  std::vector<std::string> absent = {};        // tags the destination does not hold
  const char* tool = "ffmpeg";                 // the encoder the row needs besides ffmpeg and lame
};

void PrintTo(const KindTagCase& c, std::ostream* os) { *os << c.name << " to " << c.output; }

class TagsOfEveryKind : public TagsRun, public ::testing::WithParamInterface<KindTagCase> {};

TEST_P(TagsOfEveryKind, AreCarriedOrNamed) {
  const KindTagCase& c = GetParam();
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe") || !HaveTool("lame") || !HaveTool(c.tool)) {
    GTEST_SKIP() << "this machine lacks ffmpeg, ffprobe, lame or " << c.tool;
  }
  const fs::path source = dir / c.file;
  ASSERT_TRUE(c.make(source));
  const std::vector<uint8_t> cover = c.picture ? Cover(dir) : std::vector<uint8_t>();
  RestoreWithDeletion(c.file, c.output);

  const std::string report = GetFinalReport();
  const bool mp3 = std::string(c.output) == "MP3";
  const fs::path destination = dir / (fs::path(c.file).stem().string() + (mp3 ? "_NEW.mp3" : "_NEW.wav"));
  ASSERT_TRUE(fs::exists(destination)) << report;
  EXPECT_FALSE(fs::exists(source)) << report;
  EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
  std::map<std::string, std::string> tags = FfprobeTags(destination);
  for (const auto& [name, value] : c.carried) EXPECT_EQ(tags[name], value) << name << "\n" << report;
  for (const std::string& name : c.absent) EXPECT_EQ(tags.count(name), 0u) << name << "\n" << report;
  for (const std::string& line : c.named) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  if (c.named.empty()) {
    EXPECT_EQ(report.find(" of source file "), std::string::npos) << report;
  }
  EXPECT_EQ(report.find("was not read"), std::string::npos) << report;
  if (mp3) {
    const std::vector<uint8_t> bytes = ReadBytes(destination);
    // A leading tag that says it has a footer has it.
    ASSERT_GT(bytes.size(), 10u);
    if (bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3' && (bytes[5] & 0x10) != 0) {
      const size_t end = 10 + ((size_t{bytes[6]} << 21) | (size_t{bytes[7]} << 14) | (size_t{bytes[8]} << 7) | bytes[9]);
      ASSERT_LT(end + 3, bytes.size());
      EXPECT_TRUE(bytes[end] == '3' && bytes[end + 1] == 'D' && bytes[end + 2] == 'I')
          << "the destination's ID3v2 tag claims a footer it lacks";
    }
    const std::vector<std::vector<uint8_t>> pictures = Id3v2Pictures(bytes);
    if (c.picture) {
      ASSERT_EQ(pictures.size(), 1u) << report;
      EXPECT_TRUE(pictures[0] == cover) << "the picture's bytes differ";
    }
  }
}

const std::string kLongTitle = "Kinderszenen, Op. 15: No. 7, Tr\xE4umerei (F major)";

bool WavInfoTrack(const fs::path& f, std::vector<std::string> more) {
  std::vector<std::string> args = {"-c:a", "pcm_s16le", "-metadata", std::string("title=") + kTitle, "-metadata",
                                   "track=7"};
  args.insert(args.end(), more.begin(), more.end());
  return FfmpegTone(f, 44100, 2, 3.0, args);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Mp3WithLyrics3(const fs::path& f) {
  return Mp3Then(f, Concat(Lyrics3v2({{"IND", "10"}, {"ETT", kLongTitle}, {"LYR", "Sleep now, dream"}}),
                           Id3v1Block(kLongTitle, kArtist, kAlbum)));
}

bool Mp3WithApeAndId3v1(const fs::path& f) {
  return Mp3Then(f, Concat(ApeTag({{"Title", kTitle}, {"Artist", kArtist}, {"Composer", kComposer}}),
                           Id3v1Block("Tr\xE4umerei", kArtist, "")));
}

bool Mp3WithApeCover(const fs::path& f) {
  return Mp3Then(f, Concat(ApeTagWithCover({{"Title", kTitle}}, Cover(f.parent_path())),
                           Id3v1Block("Tr\xE4umerei", "", "")));
}

bool WavWithId3Cover(const fs::path& f) {
  std::vector<uint8_t> frames;
  AppendId3Text(frames, "TIT2", kTitle);
  std::vector<uint8_t> apic = {0};
  for (const char c : std::string("image/png")) apic.push_back(static_cast<uint8_t>(c));
  apic.insert(apic.end(), {0, 3, 0});
  const std::vector<uint8_t> cover = Cover(f.parent_path());
  apic.insert(apic.end(), cover.begin(), cover.end());
  AppendId3Frame(frames, "APIC", apic);
  if (cover.empty() || !PlainWav(f)) return false;
  WriteBytes(f, WithRiffChunk(ReadBytes(f), "id3 ", Id3v2Tag(frames, 0)));
  return true;
}

bool OggWithCover(const fs::path& f) {
  const std::vector<uint8_t> cover = Cover(f.parent_path());
  return !cover.empty() &&
         FfmpegTone(f, 44100, 2, 3.0,
                    {"-c:a", "libvorbis", "-metadata", std::string("title=") + kTitle, "-metadata",
                     "METADATA_BLOCK_PICTURE=" + Base64(PictureBlockBody(cover))});
}

bool OpusWithCover(const fs::path& f) {
  const fs::path wav = f.parent_path() / "plain.wav";
  const bool ok = !Cover(f.parent_path()).empty() && PlainWav(wav) &&
                  RunTool("opusenc", {"--quiet", "--picture", (f.parent_path() / "cover.png").string(), "--title",
                                      kTitle, wav.string(), f.string()},
                          f.parent_path());
  fs::remove(wav);
  return ok;
}

bool WavPackWithCover(const fs::path& f) {
  const fs::path wav = f.parent_path() / "plain.wav";
  const bool ok = !Cover(f.parent_path()).empty() && PlainWav(wav) &&
                  RunTool("wavpack", {"-q", "-y", "-w", std::string("Title=") + kTitle, "--write-binary-tag",
                                      "Cover Art (Front)=@" + (f.parent_path() / "cover.png").string(), wav.string(),
                                      "-o", f.string()},
                          f.parent_path());
  fs::remove(wav);
  return ok;
}

bool MatroskaWithCoverFile(const fs::path& f) {
  return !Cover(f.parent_path()).empty() &&
         FfmpegTagged(f,
                      {"-c:a", "flac", "-attach", (f.parent_path() / "cover.png").string(), "-metadata:s:t",
                       "mimetype=image/png", "-metadata:s:t", "filename=cover.png"},
                      false);
}

// The same tag to both destinations.
std::vector<KindTagCase> ToBoth(KindTagCase wav, std::map<std::string, std::string> mp3Carried,
                                std::vector<std::string> mp3Named = {}) {
  KindTagCase mp3 = wav;
  mp3.output = "MP3";
  mp3.carried = std::move(mp3Carried);
  mp3.named = std::move(mp3Named);
  return {wav, mp3};
}

const std::map<std::string, std::string> kThreeTexts = {{"title", kTitle}, {"artist", kArtist}, {"album", kAlbum}};

// A picture's row: to an MP3 destination, which holds it once, with the
// title.
KindTagCase PictureRow(const char* name, const char* file, bool (*make)(const fs::path&), const char* tool = "ffmpeg") {
  return {name, file, make, "MP3", {{"title", kTitle}}, {}, true, {}, tool};
}

std::vector<KindTagCase> KindTagCases() {
  std::vector<KindTagCase> cases;
  const auto add = [&cases](const std::vector<KindTagCase>& rows) { cases.insert(cases.end(), rows.begin(), rows.end()); };
  // ffmpeg writes the track as IPRT, which the tag library passes over.
  add(ToBoth({"WAV with INFO", "take.wav", [](const fs::path& f) { return WavInfoTrack(f, {}); }, "WAV",
              {{"title", kTitle}, {"track", "7"}}, {}},
             {{"title", kTitle}, {"track", "7"}}));
  add(ToBoth({"RF64 with INFO", "take.wav", [](const fs::path& f) { return WavInfoTrack(f, {"-rf64", "always"}); },
              "WAV", {{"title", kTitle}, {"track", "7"}}, {}},
             {{"title", kTitle}, {"track", "7"}}));
  // An ID3v2.4 tag with its footer after the frames, as a tagger appends one.
  add(ToBoth({"MP3 with an ID3v2 tag after its frames", "take.mp3",
              [](const fs::path& f) { return Mp3Then(f, Id3v2TagWithFooter(Id3Texts(false))); }, "WAV", kThreeTexts,
              {}},
             kThreeTexts));
  // Lyrics3: the lyrics, and the whole title that the ID3v1 block after it
  // cuts to 30 characters.
  add(ToBoth({"MP3 with Lyrics3 and ID3v1", "take.mp3", Mp3WithLyrics3, "WAV",
              {{"title", "Kinderszenen, Op. 15: No. 7, Träumerei (F major)"}, {"artist", kArtist}},
              {"The tag lyrics of source file take.mp3 is not in take_NEW.wav: a WAV file cannot hold it"}},
             {{"title", "Kinderszenen, Op. 15: No. 7, Träumerei (F major)"},
              {"artist", kArtist},
              {"lyrics-xxx", "Sleep now, dream"}}));
  // APEv2 before an ID3v1 block, as tag tools leave an MP3: its composer,
  // which the ID3v1 block has no field for.
  add(ToBoth({"MP3 with APEv2 and ID3v1", "take.mp3", Mp3WithApeAndId3v1, "WAV",
              {{"title", kTitle}, {"artist", kArtist}},
              {"The tag composer of source file take.mp3 is not in take_NEW.wav: a WAV file cannot hold it"}},
             {{"title", kTitle}, {"artist", kArtist}, {"composer", kComposer}}));
  // ID3v2 tags of the forms taggers write, to WAV (an MP3 destination
  // copies the tag as it is); a footer after a leading tag, to MP3, whose
  // copy of the tag does not claim it.
  cases.push_back({"MP3 with an ID3v2.3 tag with a CRC", "take.mp3",
                   [](const fs::path& f) { return Mp3After(f, Id3v23WithCrc()); }, "WAV", kThreeTexts, {}});
  cases.push_back({"MP3 with unsynchronised ID3v2.4 frames", "take.mp3",
                   [](const fs::path& f) { return Mp3After(f, Id3v24Unsynchronised()); }, "WAV",
                   {{"title", "Träumerei ÿà"}, {"artist", kArtist}}, {}});
  add(ToBoth({"MP3 with an ID3v2 tag with a footer before its frames", "take.mp3",
              [](const fs::path& f) { return Mp3After(f, Id3v2TagWithFooter(Id3Texts(false))); }, "WAV",
              kThreeTexts, {}},
             kThreeTexts));
  // A cover of every kind of source, into an MP3 destination.
  cases.push_back(PictureRow("FLAC with a PICTURE block", "take.flac",
                             [](const fs::path& f) { return FfmpegWithCover(f, {"-c:a", "flac"}); }));
  cases.push_back(PictureRow("FLAC with a picture comment", "take.flac", [](const fs::path& f) {
    const std::vector<uint8_t> cover = Cover(f.parent_path());
    return !cover.empty() && FfmpegTagged(f, {"-c:a", "flac", "-metadata",
                                              "METADATA_BLOCK_PICTURE=" + Base64(PictureBlockBody(cover))},
                                          false);
  }));
  cases.push_back(PictureRow("Ogg Vorbis with a picture comment", "take.ogg", OggWithCover));
  cases.push_back(PictureRow("Opus with a cover", "take.opus", OpusWithCover, "opusenc"));
  cases.push_back(PictureRow("M4A with a cover", "take.m4a", [](const fs::path& f) {
    return FfmpegWithCover(f, {"-c:a", "aac", "-b:a", "128k"});
  }));
  cases.push_back(PictureRow("WMA with WM/Picture", "take.wma", WmaWithPicture));
  cases.push_back(PictureRow("Matroska with a cover attached", "take.mka", MatroskaWithCoverFile));
  cases.push_back(PictureRow("WavPack with a cover", "take.wv", WavPackWithCover, "wavpack"));
  cases.push_back(PictureRow("MP3 with an APEv2 cover and ID3v1", "take.mp3", Mp3WithApeCover));
  cases.push_back(PictureRow("AIFF with an ID3 chunk", "take.aiff", [](const fs::path& f) {
    return FfmpegWithCover(f, {"-c:a", "pcm_s16be", "-write_id3v2", "1"});
  }));
  cases.push_back(PictureRow("WAV with an id3 chunk", "take.wav", WavWithId3Cover));
  // Past the pictures' bound: the first of two covers of 10 MB is carried,
  // the second named.
  cases.push_back({"FLAC with two pictures of 10 MB", "take.flac",
                   [](const fs::path& f) { return FlacWithPictureBlocks(f, {size_t{10} << 20, (size_t{10} << 20) + 1}); },
                   "MP3", {{"title", kTitle}},
                   {"Source file take.flac: its picture of 10.5 MB is not in take_NEW.mp3: the pictures of a source "
                    "are carried up to 16.8 MB in all"}});
  // ffmpeg writes a track as PART_NUMBER in a tag of the whole file, which
  // the decoding graph takes for a disc, and a year the graph makes a day.
  add(ToBoth({"Matroska with a track and a year", "take.mka",
              [](const fs::path& f) {
                return FfmpegTagged(f, {"-c:a", "flac", "-metadata", "track=7", "-metadata", "date=1987"}, false);
              },
              "WAV", {{"title", kTitle}, {"track", "7"}, {"date", "1987"}}, {}, false, {"disc"}},
             {{"title", kTitle}, {"track", "7"}, {"date", "1987"}}));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TagsOfEveryKind, ::testing::ValuesIn(KindTagCases()),
                         [](const ::testing::TestParamInfo<KindTagCase>& info) {
                           std::string name = std::string(info.param.name) + "_to_" + info.param.output;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });


// An ID3v2 header whose size runs past the end of the file (a tagger's
// wrong size, or bytes that only look like a header) is no tag: the frames
// behind it are decoded and restored, and the source, whose first bytes
// are no frames, is kept with that reason.
class Id3v2PastTheEnd : public TagsRun {};

TEST_F(Id3v2PastTheEnd, IsNoTagAndTheFramesBehindItAreRestored) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe") || !HaveTool("lame")) GTEST_SKIP() << "this machine lacks a tool";
  std::vector<uint8_t> frames;
  AppendId3Text(frames, "TIT2", kTitle);
  std::vector<uint8_t> header = {'I', 'D', '3', 4, 0, 0};
  for (const uint32_t size = 10000000; const int shift : {21, 14, 7, 0}) {
    header.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  }
  ASSERT_TRUE(Mp3After(dir / "take.mp3", Concat(header, frames)));

  RestoreWithDeletion("take.mp3", "WAV");

  const std::string report = GetFinalReport();
  ASSERT_TRUE(fs::exists(dir / "take_NEW.wav")) << report;
  std::string out;
  ASSERT_TRUE(RunTool("ffprobe",
                      {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of",
                       "default=nw=1:nk=1", (dir / "take_NEW.wav").string()},
                      dir, &out));
  EXPECT_NEAR(std::stod(out), 3.0, 0.1) << report;
  EXPECT_TRUE(fs::exists(dir / "take.mp3")) << report;
  EXPECT_NE(report.find("take.mp3 is damaged: " + std::to_string(header.size() + frames.size()) +
                        " of its bytes, in one place, are no MPEG audio frames"),
            std::string::npos)
      << report;
}

// An MP3 source's own ID3 tags go into its MP3 destination byte for byte,
// as they always have: the tag is not rebuilt from what was read of it.
class Mp3SourceTags : public BatchTestBase {};

TEST_F(Mp3SourceTags, TheSourcesOwnId3TagsAreCopiedAsTheyAre) {
  if (!HaveTool("ffmpeg") || !HaveTool("lame")) GTEST_SKIP() << "this machine lacks ffmpeg or lame";
  ASSERT_TRUE(LameWithTitleAndArtist(dir / "take.mp3", "--add-id3v2"));
  const std::vector<uint8_t> source = ReadBytes(dir / "take.mp3");
  ASSERT_GT(source.size(), 10u);
  ASSERT_EQ(std::string(source.begin(), source.begin() + 3), "ID3");
  const size_t tagBytes = 10 + ((size_t{source[6]} << 21) | (size_t{source[7]} << 14) | (size_t{source[8]} << 7) |
                                size_t{source[9]});
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  WriteProfileString(kSettingsSection, "Old File Suffix", "");
  WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
  LoadGlobalSettings();
  gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
  gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
  gSettings.stereoModifiers = 0;
  SetMainFileList("take.mp3");

  RunBatch(ui->GetMainWindow());

  const std::vector<uint8_t> destination = ReadBytes(dir / "take_NEW.mp3");
  ASSERT_GT(destination.size(), tagBytes + 128);
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + static_cast<long>(tagBytes), destination.begin()));
  EXPECT_TRUE(std::equal(source.end() - 128, source.end(), destination.end() - 128));
}

}  // namespace
