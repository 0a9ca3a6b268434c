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

// A picture as a PICTURE metadata block holds it (a front cover, PNG).
std::vector<uint8_t> FlacPictureBlock(size_t pictureBytes, bool last) {
  std::vector<uint8_t> body;
  const auto be32 = [&body](uint32_t v) {
    for (int shift : {24, 16, 8, 0}) body.push_back(static_cast<uint8_t>(v >> shift));
  };
  const std::string mime = "image/png";
  be32(3);
  be32(static_cast<uint32_t>(mime.size()));
  body.insert(body.end(), mime.begin(), mime.end());
  be32(0);  // no description
  for (int i = 0; i < 4; ++i) be32(0);  // width, height, depth, colours unknown
  be32(static_cast<uint32_t>(pictureBytes));
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  body.insert(body.end(), png, png + sizeof png);
  body.resize(body.size() + pictureBytes - sizeof png, 0xA5);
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
// to a Matroska file larger than the demuxer takes) is named in the report as not in the
// destination, which holds the texts; the source goes, as with a picture
// of any other kind.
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
  const std::string kind = std::string(c.output) == "WAV" ? "a WAV file" : "an MP3 file";
  EXPECT_NE(report.find("The tag image of source file "), std::string::npos) << report;
  EXPECT_NE(report.find(kind + " cannot hold it"), std::string::npos) << report;
  EXPECT_EQ(report.find("METADATA_BLOCK_PICTURE"), std::string::npos) << report;
  EXPECT_EQ(tags.count("metadata_block_picture"), 0u) << report;
  EXPECT_FALSE(fs::exists(source)) << report;
}

const PictureCase kPictureCases[] = {
    {"FLAC with a PICTURE block", "take.flac", [](const fs::path& f) { return FlacWithPictureBlocks(f, {3000}); },
     "WAV"},
    {"FLAC with a PICTURE block", "take.flac", [](const fs::path& f) { return FlacWithPictureBlocks(f, {3000}); },
     "MP3"},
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
    {"FLAC with a picture comment", "take.flac", FlacWithPictureComment, "MP3"},
    // Past 15 MB the demuxer passes over the attachments without a word.
    {"Matroska with a cover of 17 MB", "take.mka", [](const fs::path& f) { return MatroskaWithCover(f, 17u << 20); },
     "WAV"},
    {"Matroska with a cover of 17 MB", "take.mka", [](const fs::path& f) { return MatroskaWithCover(f, 17u << 20); },
     "MP3"},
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
