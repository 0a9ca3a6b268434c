// The forms a source's tags take in a destination, byte for byte as worked
// out by hand from the ID3v2.4 and RIFF INFO layouts, and the INFO chunk put
// after the data of a WAV file whose data ends on an odd byte.
#include "codec/SourceTags.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec/ContainerTags.h"
#include "codec/Id3v2Frames.h"
#include "support/FileBytes.h"
#include "support/TagChunks.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A row's name as a test's: its letters and digits, "_" for the rest.
template <class Case>
std::string RowName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// The tags left unread, as the report words each.
std::string UnreadText(const std::vector<UnreadTag>& unread) {
  std::string text;
  for (const UnreadTag& u : unread) {
    text += (text.empty() ? "" : "; ") + u.what + " of " + TagSizeText(u.bytes) + (u.why.empty() ? "" : " (" + u.why + ")");
  }
  return text;
}

SourceTags Tags(std::vector<SourceTag> items) {
  SourceTags t;
  t.items = std::move(items);
  return t;
}

// What a decoding says becomes the tags of the source: the texts, a track
// with the count it belongs to, the fields of the source's own naming; not
// what describes the source's own coding (its encoder and the encoder's
// options, its replay gain), which a restored file no longer has, nor a
// field that holds no value.
TEST(SourceTags, TheTagsOfADecodingAreThoseOfTheRecording) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  GstTagList* list = gst_tag_list_new_empty();
  gst_tag_list_add(list, GST_TAG_MERGE_APPEND, GST_TAG_TITLE, "Ab", GST_TAG_ARTIST, "One", GST_TAG_ARTIST, "Two",
                   GST_TAG_TRACK_NUMBER, 3u, GST_TAG_TRACK_COUNT, 12u, GST_TAG_ENCODER, "Lavf", GST_TAG_TRACK_GAIN,
                   -6.5, GST_TAG_EXTENDED_COMMENT, "ENCODER_OPTIONS=--quiet", GST_TAG_EXTENDED_COMMENT, "MOOD=calm",
                   GST_TAG_EXTENDED_COMMENT, "EMPTY=", GST_TAG_BITRATE, 128000u, nullptr);
  SourceTags tags;
  tags.Add(list);
  // A later list of the same decoding adds only what was not said.
  GstTagList* later = gst_tag_list_new(GST_TAG_TITLE, "Other", GST_TAG_ALBUM, "Al", nullptr);
  tags.Add(later);
  gst_tag_list_unref(list);
  gst_tag_list_unref(later);
  std::vector<std::string> said;
  for (const SourceTag& t : tags.items) said.push_back((t.key.empty() ? t.name : t.key) + "=" + t.value);
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"MOOD=calm", "album=Al", "artist=One; Two", "title=Ab",
                                            "track-number=3/12"}));
}

TEST(SourceTags, AnId3v2TagHoldsEveryTextAndNamesAPicture) {
  const SourceTags tags = Tags({{"title", "title", "Ab", false},
                                {"comment", "comment", "c", false},
                                {"", "MOOD", "calm", false},
                                {"image", "image", "", true}});
  std::vector<std::string> notHeld;
  const std::vector<uint8_t> tag = BuildId3v2Tag(tags, notHeld);
  // TIT2: encoding 3 and the text, 3 bytes; COMM: encoding, language "XXX",
  // an empty description ended by a zero, the text, 6 bytes; TXXX: encoding,
  // the field's name ended by a zero, the value, 10 bytes. 10 + 3 + 10 + 6 +
  // 10 + 10 = 49 bytes after the header.
  const std::string expected = std::string("ID3\x04\x00\x00\x00\x00\x00\x31", 10) +
                               std::string("TIT2\x00\x00\x00\x03\x00\x00\x03" "Ab", 13) +
                               std::string("COMM\x00\x00\x00\x06\x00\x00\x03XXX\x00" "c", 16) +
                               std::string("TXXX\x00\x00\x00\x0A\x00\x00\x03MOOD\x00" "calm", 20);
  EXPECT_EQ(tag, Bytes(expected));
  EXPECT_EQ(notHeld, std::vector<std::string>{"image"});

  notHeld.clear();
  EXPECT_TRUE(BuildId3v2Tag(Tags({{"image", "image", "", true}}), notHeld).empty());
  EXPECT_EQ(notHeld, std::vector<std::string>{"image"});
}

// A picture read is an APIC frame, lyrics a USLT frame; a picture too large
// to be read is no tag the destination cannot hold (the report names it on
// its own).
TEST(SourceTags, AnId3v2TagHoldsPicturesAndLyrics) {
  SourceTag image{"image", "image", "", true};
  image.pictures.push_back({"image/png", 3, "", {1, 2, 3}});
  SourceTags tags = Tags({image, {"lyrics", "lyrics", "la", false}});
  std::vector<std::string> notHeld;
  // APIC: encoding 3, "image/png" and its zero, kind 3, an empty
  // description's zero, three bytes: 16 bytes. USLT: encoding, language
  // "XXX", an empty description's zero, the text: 7 bytes. 10 + 16 + 10 + 7
  // = 43 bytes after the header.
  const std::string expected = std::string("ID3\x04\x00\x00\x00\x00\x00\x2B", 10) +
                               std::string("APIC\x00\x00\x00\x10\x00\x00\x03image/png\x00\x03\x00\x01\x02\x03", 26) +
                               std::string("USLT\x00\x00\x00\x07\x00\x00\x03XXX\x00la", 17);
  EXPECT_EQ(BuildId3v2Tag(tags, notHeld), Bytes(expected));
  EXPECT_TRUE(notHeld.empty());

  tags = Tags({{"image", "image", "", true}});
  tags.largePictures = {20u << 20};
  EXPECT_TRUE(BuildId3v2Tag(tags, notHeld).empty());
  EXPECT_TRUE(notHeld.empty());
}

TEST(SourceTags, AnInfoChunkHoldsWhatItHasFieldsFor) {
  const SourceTags tags = Tags({{"title", "title", "Ab", false},
                                {"composer", "composer", "R. S.", false},
                                {"datetime", "date and time", "1999", false},
                                {"", "MOOD", "calm", false}});
  std::vector<std::string> notHeld;
  const std::vector<uint8_t> chunk = BuildInfoChunk(tags, notHeld);
  // INAM: "Ab" and its zero, 3 bytes and a pad byte; ICRD: "1999" and its
  // zero, 5 bytes and a pad byte. "INFO" + 12 + 14 = 30 bytes in the list.
  const std::string expected = std::string("LIST\x1E\x00\x00\x00INFO", 12) +
                               std::string("INAM\x03\x00\x00\x00" "Ab\x00\x00", 12) +
                               std::string("ICRD\x05\x00\x00\x00" "1999\x00\x00", 14);
  EXPECT_EQ(chunk, Bytes(expected));
  EXPECT_EQ(notHeld, (std::vector<std::string>{"composer", "MOOD"}));
  EXPECT_EQ(JoinTagNames(notHeld), "composer and MOOD");
}

// The INFO fields the tag library passes over are read all the same: the
// track as ffmpeg writes it (IPRT), a track with its count, a date of free
// text, a field of no common tag, which a WAV destination holds under its
// own name; a field the library reads is read once.
TEST(SourceTags, InfoFieldsTheLibraryPassesOverAreRead) {
  for (const char* track : {"IPRT", "ITRK"}) {
    const std::vector<uint8_t> list = velmarod::test::InfoListBody(
        {{"INAM", "Ab"}, {track, "7/12"}, {"ICRD", "Spring 1978"}, {"IENG", "J. Doe"}});
    SourceTags tags;
    AddInfoFields(std::vector<uint8_t>(list.begin() + 4, list.end()), tags);
    std::vector<std::string> said;
    for (const SourceTag& t : tags.items) said.push_back((t.key.empty() ? t.name : t.key) + "=" + t.value);
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{"IENG=J. Doe", "datetime=Spring 1978", "title=Ab", "track-number=7/12"}))
        << track;
    EXPECT_TRUE(tags.otherValues.empty()) << track;
    std::vector<std::string> notHeld;
    const std::vector<uint8_t> chunk = BuildInfoChunk(tags, notHeld);
    const std::string written(chunk.begin(), chunk.end());
    EXPECT_NE(written.find(std::string("IENG\x07\x00\x00\x00J. Doe\x00", 15)), std::string::npos) << track;
    EXPECT_NE(written.find(std::string("ITRK\x05\x00\x00\x00" "7/12\x00", 13)), std::string::npos) << track;
    EXPECT_TRUE(notHeld.empty()) << track;
  }
}

// The program's 46-byte header, mono 8-bit, three samples: the data ends on
// an odd byte, so its pad byte comes before the chunk. A second chunk takes
// the place of the first.
TEST(SourceTags, AChunkGoesAfterTheDataAndItsPadByte) {
  const fs::path dir = velmarod::test::MakeTempDir("source-tags");
  const fs::path wav = dir / "take.wav";
  std::string head("RIFF\x29\x00\x00\x00WAVEfmt \x12\x00\x00\x00", 20);
  head += std::string("\x01\x00\x01\x00\x44\xAC\x00\x00\x44\xAC\x00\x00\x01\x00\x08\x00\x00\x00", 18);
  head += std::string("data\x03\x00\x00\x00\x80\x90\x70", 11);
  velmarod::test::WriteBytes(wav, head);
  const std::vector<uint8_t> chunk = Bytes(std::string("LIST\x04\x00\x00\x00INFO", 12));
  const std::vector<uint8_t> shorter = Bytes(std::string("ABCD\x00\x00\x00\x00", 8));

  FILE* f = std::fopen(wav.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(PutChunkAfterData(f, chunk));
  std::fclose(f);
  std::string whole = head + std::string(1, '\0') + std::string(chunk.begin(), chunk.end());
  whole[4] = static_cast<char>(whole.size() - 8);
  EXPECT_EQ(velmarod::test::ReadBytes(wav), Bytes(whole));

  f = std::fopen(wav.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(PutChunkAfterData(f, shorter));
  std::fclose(f);
  whole = head + std::string(1, '\0') + std::string(shorter.begin(), shorter.end());
  whole[4] = static_cast<char>(whole.size() - 8);
  EXPECT_EQ(velmarod::test::ReadBytes(wav), Bytes(whole));

  // No data chunk: nothing is written.
  velmarod::test::WriteBytes(dir / "none.wav", std::string("RIFF\x04\x00\x00\x00WAVE", 12));
  f = std::fopen((dir / "none.wav").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(PutChunkAfterData(f, chunk));
  std::fclose(f);
  EXPECT_EQ(fs::file_size(dir / "none.wav"), 12u);
}

}  // namespace

// The walk of an ID3v2 tag before the tag library is handed it: each row a
// tag made here, what the walk keeps for the library, and what it says it
// left unread. The library never sees more frames than a tagger writes.
namespace id3walk {

void Frame(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body, bool synchsafe = true) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  out.insert(out.end(), id, id + 4);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(synchsafe ? (size >> (7 * i)) & 0x7F : size >> (8 * i)));
  out.push_back(0);
  out.push_back(0);
  for (const uint8_t b : body) out.push_back(b);
}

std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> body = {3};
  for (const char ch : text) body.push_back(static_cast<uint8_t>(ch));
  return body;
}

std::vector<uint8_t> Tag(uint8_t version, uint8_t flags, const std::vector<uint8_t>& frames) {
  std::vector<uint8_t> tag = {'I', 'D', '3', version, 0, flags};
  const uint32_t size = static_cast<uint32_t>(frames.size());
  for (int i = 3; i >= 0; --i) tag.push_back(static_cast<uint8_t>((size >> (7 * i)) & 0x7F));
  for (const uint8_t b : frames) tag.push_back(b);
  return tag;
}

Id3v2Frames Walk(const std::vector<uint8_t>& tag) {
  return ReadId3v2Frames(
      [&tag](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > tag.size() || tag.size() - offset < count) return false;
        std::copy(tag.begin() + static_cast<long>(offset), tag.begin() + static_cast<long>(offset + count), out);
        return true;
      },
      tag.size());
}

struct WalkCase {
  const char* name;
  std::vector<uint8_t> tag;
  std::vector<uint8_t> kept;  // the frames the library is handed (its tag's body)
  size_t largePictures;
  std::string unread;  // "what of bytes (why)" of each, joined
};

std::vector<WalkCase> Cases() {
  std::vector<WalkCase> cases;
  std::vector<uint8_t> texts;
  Frame(texts, "TIT2", Text("Title"));
  Frame(texts, "TPE1", Text("Artist"));
  cases.push_back({"texts", Tag(4, 0, texts), texts, 0, ""});
  // Version 2.3 sizes are plain numbers: a text of 200 bytes has 0xC8.
  std::vector<uint8_t> v23;
  Frame(v23, "TIT2", Text(std::string(199, 'a')), false);
  cases.push_back({"v2.3", Tag(3, 0, v23), v23, 0, ""});
  // The extended header (its size of six bytes, a flag byte) is passed over.
  std::vector<uint8_t> extended = {0, 0, 0, 6, 1, 0};
  for (const uint8_t b : texts) extended.push_back(b);
  cases.push_back({"extended header", Tag(4, 0x40, extended), texts, 0, ""});
  // Version 2.3 does not count the extended header's size field in its
  // size (6, or 10 with a CRC), and its flags follow where version 2.4 has
  // the count of its flag bytes: the CRC flag (0x80) is no count.
  std::vector<uint8_t> v23Texts;
  Frame(v23Texts, "TIT2", Text("Title"), false);
  std::vector<uint8_t> v23Extended = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  v23Extended.insert(v23Extended.end(), v23Texts.begin(), v23Texts.end());
  cases.push_back({"v2.3 extended header", Tag(3, 0x40, v23Extended), v23Texts, 0, ""});
  // A footer (a tag after the frames of a file has one) is part of the tag,
  // and no part of the tag the library is handed.
  std::vector<uint8_t> withFooter = Tag(4, 0x10, texts);
  std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10};
  footer.insert(footer.end(), withFooter.begin() + 6, withFooter.begin() + 10);
  withFooter.insert(withFooter.end(), footer.begin(), footer.end());
  cases.push_back({"footer", withFooter, texts, 0, ""});
  std::vector<uint8_t> v23Crc = {0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  v23Crc.insert(v23Crc.end(), v23Texts.begin(), v23Texts.end());
  cases.push_back({"v2.3 extended header with a CRC", Tag(3, 0x40, v23Crc), v23Texts, 0, ""});
  // A picture past the frame bound of the texts but within the pictures'
  // is kept, to be carried; one past the pictures' bound is noted, not
  // read, the texts kept.
  std::vector<uint8_t> cover = texts;
  std::vector<uint8_t> picture = {0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0};
  picture.resize(kMostId3v2FrameBytes + 1, 0x5A);
  Frame(cover, "APIC", picture);
  cases.push_back({"picture past the texts' bound", Tag(4, 0, cover), cover, 0, ""});
  cover = texts;
  picture.resize(kMostPictureBytes + 1, 0x5A);
  Frame(cover, "APIC", picture);
  cases.push_back({"large picture", Tag(4, 0, cover), texts, 1, ""});
  // Any other frame past it is named.
  std::vector<uint8_t> object = texts;
  Frame(object, "GEOB", std::vector<uint8_t>(kMostId3v2FrameBytes + 1, 1));
  cases.push_back({"large object", Tag(4, 0, object), texts, 0, "ID3v2 frame GEOB of 1.0 MB"});
  // One frame more than the bound: the whole tag is left unread, before the
  // library is handed any of it.
  std::vector<uint8_t> many = texts;
  for (uint32_t i = 3; i <= kMostId3v2Frames; ++i) Frame(many, "TXXX", {0, 'n', 0, 'v'});
  cases.push_back({"frames at the bound", Tag(4, 0, many), many, 0, ""});
  Frame(many, "TXXX", {0, 'n', 0, 'v'});
  cases.push_back({"a frame past the bound", Tag(4, 0, many), {}, 0,
                   "ID3v2 tag of 57.4 kB (it holds more than 4096 frames)"});
  return cases;
}

class Id3v2Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Id3v2Walk, KeepsWhatATaggerWritesAndNamesTheRest) {
  const WalkCase& c = GetParam();
  const Id3v2Frames walk = Walk(c.tag);
  EXPECT_EQ(walk.tagBytes, c.tag.size());
  if (c.kept.empty()) {
    EXPECT_TRUE(walk.kept.empty());
  } else {
    ASSERT_EQ(walk.kept.size(), 10 + c.kept.size());
    EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), walk.kept.begin() + 10));
    // Its own header: same version, no extended header, its size its frames'.
    const std::vector<uint8_t> head = Tag(c.tag[3], static_cast<uint8_t>(c.tag[5] & ~0x50), c.kept);
    EXPECT_TRUE(std::equal(head.begin(), head.begin() + 10, walk.kept.begin()));
  }
  EXPECT_EQ(walk.largePictures.size(), c.largePictures);
  std::string unread;
  for (const Id3v2Unread& u : walk.unread) {
    unread += (unread.empty() ? "" : "; ") + u.what + " of " + TagSizeText(u.bytes) + (u.why.empty() ? "" : " (" + u.why + ")");
  }
  EXPECT_EQ(unread, c.unread);
}

INSTANTIATE_TEST_SUITE_P(Tags, Id3v2Walk, ::testing::ValuesIn(Cases()),
                         RowName<WalkCase>);

}  // namespace id3walk

// The tags of files whose tags lie in chunks of their own, read by the
// program itself: a WAV file's INFO list and ID3 chunk, a W64 file's list
// and ID3 chunks, an RF64 file's INFO list and ID3 chunk, a CAF file's info
// and ID3 chunks, an AU file's annotation. What cannot be read is named; what
// another tag says otherwise of a field already read is kept apart.
namespace chunks {

using namespace velmarod::test;

std::vector<uint8_t> Id3Of(const std::vector<std::pair<const char*, std::string>>& texts) {
  std::vector<uint8_t> frames;
  for (const auto& [id, text] : texts) id3walk::Frame(frames, id, id3walk::Text(text));
  return id3walk::Tag(4, 0, frames);
}

std::vector<uint8_t> SmallWav() { return WavFileBytes(1, 1, 8000, 16, std::vector<uint8_t>(200, 0x11)); }

std::vector<uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t fewer) {
  bytes.resize(bytes.size() - fewer);
  return bytes;
}

// An ID3v2 tag of a title and the frames the tag library has no tag for:
// user-defined texts (UTF-8, and UTF-16 with its byte order mark), one
// compressed, and a private frame.
std::vector<uint8_t> UserFrames() {
  std::vector<uint8_t> frames;
  id3walk::Frame(frames, "TIT2", id3walk::Text("Title"));
  // ffmpeg ends the value with a zero.
  id3walk::Frame(frames, "TXXX", Ascii(std::string("\x03" "comment\0From the 1978 pressing\0", 32)));
  id3walk::Frame(frames, "TXXX", {1, 0xFF, 0xFE, 'M', 0, 'O', 0, 'O', 0, 'D', 0, 0, 0, 0xFF, 0xFE, 'c', 0, 'a', 0,
                                  'l', 0, 'm', 0});
  std::vector<uint8_t> packed;
  id3walk::Frame(packed, "TXXX", Ascii(std::string("\x03packed\0zzzz", 12)));
  packed[9] = 0x08;  // compressed
  frames.insert(frames.end(), packed.begin(), packed.end());
  id3walk::Frame(frames, "PRIV", Ascii(std::string("owner\0\x01\x02", 8)));
  return id3walk::Tag(4, 0, frames);
}

// An ID3v2 tag's frames whose identifiers hold a byte of no letter (and
// a zero) where capitals and digits belong.
std::vector<uint8_t> OddFrames() {
  std::vector<uint8_t> frames;
  id3walk::Frame(frames, "\xABXXX", {0, 'a', 0, 'b'});
  id3walk::Frame(frames, "TX\0\0", {0, 'a', 0, 'b'});
  return frames;
}

// An AIFF file cut inside its NAME chunk, the last chunk before its end.
std::vector<uint8_t> AiffCutInName() {
  std::vector<uint8_t> aiff = SmallAiff(10, {});
  const std::vector<uint8_t> name = {'N', 'A', 'M', 'E', 0, 0, 0, 40, 'T', 'i', 't', 'l', 'e'};
  aiff.insert(aiff.end(), name.begin(), name.end());
  const uint32_t form = static_cast<uint32_t>(aiff.size() - 8 + 35);
  for (int i = 0; i < 4; ++i) aiff[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(form >> (24 - 8 * i));
  return aiff;
}

// An ASF header whose content description is followed by an object whose
// size runs past the header's end (its fields would be read otherwise).
std::vector<uint8_t> AsfObjectPastHeader() {
  std::vector<uint8_t> genre = AsfObject(kAsfExtendedContentGuid,
                                         AsfExtendedContent({{u"WM/Genre", 0, Utf16Le(u"Romantic")}}));
  genre[16] = static_cast<uint8_t>(genre[16] + 200);
  return AsfFile(AsfObject(kAsfContentDescriptionGuid, AsfContentDescription({Utf16Le(u"Title")})) + genre, 2);
}

struct ChunkCase {
  const char* name;
  const char* file;
  std::vector<uint8_t> bytes;
  std::vector<std::string> said;   // "key=value" (or "NAME=value"), sorted
  std::string unread;              // "what of size (why)", joined
  std::vector<std::string> other;  // the other values, as said
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

// A WM/Picture field's value: a front cover (kind 3) of bytes of 1s, a
// PNG's media type, no description.
std::vector<uint8_t> AsfPicture(size_t bytes) {
  std::vector<uint8_t> value = {3};
  for (int i = 0; i < 4; ++i) value.push_back(static_cast<uint8_t>(bytes >> (8 * i)));
  const std::vector<uint8_t> mime = Utf16Le(u"image/png");
  value.insert(value.end(), mime.begin(), mime.end());
  value.insert(value.end(), {0, 0});
  value.resize(value.size() + bytes, 1);
  return value;
}

// The tags a stream's end holds, one after another as taggers stack them
// after the frames of an MP3 file: an ID3v2 tag with its footer (the title),
// APEv2 (a composer and the title again), Lyrics3 of version 2 (lyrics and
// the whole title), and an ID3v1 block (the title cut to 30 characters and
// an artist), after some bytes of the stream.
std::vector<uint8_t> StackedTags() {
  std::vector<uint8_t> out(64, 0x55);
  std::vector<uint8_t> id3 = Id3Of({{"TIT2", "A title longer than thirty characters"}});
  id3[5] = 0x10;
  const std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10, id3[6], id3[7], id3[8], id3[9]};
  out.insert(out.end(), id3.begin(), id3.end());
  out.insert(out.end(), footer.begin(), footer.end());
  std::vector<uint8_t> ape;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"Composer", "Composer"},
                                   {"Title", "A title longer than thirty characters"}}) {
    for (const uint32_t v : {static_cast<uint32_t>(value.size()), 0u}) {
      for (int i = 0; i < 4; ++i) ape.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    ape.insert(ape.end(), key.begin(), key.end());
    ape.push_back(0);
    ape.insert(ape.end(), value.begin(), value.end());
  }
  const uint32_t apeSize = static_cast<uint32_t>(ape.size() + 32);
  for (const char c : std::string("APETAGEX")) ape.push_back(static_cast<uint8_t>(c));
  for (const uint32_t v : {2000u, apeSize, 2u, 0u, 0u, 0u}) {
    for (int i = 0; i < 4; ++i) ape.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), ape.begin(), ape.end());
  const std::string lyrics =
      "LYRICSBEGININD00002" "10" "LYR00002La" "ETT00037A title longer than thirty characters";
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", lyrics.size());
  const std::string tail = lyrics + size + "LYRICS200";
  out.insert(out.end(), tail.begin(), tail.end());
  std::vector<uint8_t> v1(128, 0);
  const std::string title = "A title longer than thirty characters";
  std::copy_n(std::string("TAG").begin(), 3, v1.begin());
  std::copy_n(title.begin(), 30, v1.begin() + 3);
  std::copy_n(std::string("Artist").begin(), 6, v1.begin() + 33);
  v1[127] = 255;
  out.insert(out.end(), v1.begin(), v1.end());
  return out;
}

std::vector<ChunkCase> ChunkCases() {
  const std::vector<uint8_t> id3 = Id3Of({{"TIT2", "Title"}, {"TCOM", "Composer"}});
  return {
      // Each of them read, the fields of each that the others do not give
      // added; the ID3v1 block's title, cut short, is no other title.
      {"tags stacked after a stream", "t.mp3", StackedTags(),
       {"artist=Artist", "composer=Composer", "lyrics=La", "title=A title longer than thirty characters"}, "", {}},
      {"AU annotation in Latin-1", "t.au", WithAuAnnotation(SmallAu(100), "title=Tr\xE4umerei\nartist=Orchestra"),
       {"artist=Orchestra", "title=Tr\xC3\xA4umerei"}, "", {}},
      // Neither UTF-8 nor Latin-1 text: the codes of no letter in either.
      {"AU annotation in no character set", "t.au",
       WithAuAnnotation(SmallAu(100), "title=\x81\x82\x83\nartist=Orchestra"),
       {"artist=Orchestra"}, "AU annotation field title of 3 bytes (it is text of no character set this program reads)",
       {}},
      {"W64 list of INFO fields", "t.w64",
       WithW64Chunk(SmallW64(100), W64ListGuid(), InfoListBody({{"INAM", "Title"}, {"IART", "Artist"}})),
       {"artist=Artist", "title=Title"}, "", {}},
      {"W64 id3 chunk", "t.w64", WithW64Chunk(SmallW64(100), W64NamedGuid("id3 "), id3),
       {"composer=Composer", "title=Title"}, "", {}},
      {"W64 list of another form", "t.w64",
       WithW64Chunk(SmallW64(100), W64ListGuid(), {'a', 'd', 't', 'l', 'n', 'o', 't', 'e'}), {},
       "W64 list chunk of 8 bytes (it is not a list of INFO fields)", {}},
      {"WAV id3 chunk", "t.wav", WithRiffChunk(SmallWav(), "id3 ", id3), {"composer=Composer", "title=Title"}, "", {}},
      // After the INFO list, whose title stands; the ID3 tag's other title
      // is kept apart, its composer added.
      {"WAV ID3 chunk after INFO", "t.wav",
       WithRiffChunk(WithRiffChunk(SmallWav(), "LIST", InfoListBody({{"INAM", "Title long"}})), "ID3 ",
                     Id3Of({{"TIT2", "Other"}, {"TCOM", "Composer"}})),
       {"composer=Composer", "title=Title long"}, "", {"title=Other"}},
      // A title cut to its tag's room says nothing new.
      {"WAV id3 title cut short", "t.wav",
       WithRiffChunk(WithRiffChunk(SmallWav(), "LIST", InfoListBody({{"INAM", "Title long"}})), "id3 ", id3),
       {"composer=Composer", "title=Title long"}, "", {}},
      // ID3v2 frames the tag library hands on whole: a user-defined text is
      // a field of its description (ffmpeg's comment, a mood in UTF-16), any
      // other frame is named by what it is.
      {"WAV id3 chunk of frames handed on whole", "t.wav",
       WithRiffChunk(SmallWav(), "id3 ", UserFrames()),
       {"ID3v2 frame PRIV \"owner\"=", "ID3v2 frame TXXX=", "MOOD=calm", "comment=From the 1978 pressing",
        "title=Title"},
       "", {}},
      // Frames of identifiers of other bytes than capitals and digits, as
      // the tag library hands them on too: named without them.
      {"AIFF ID3 chunk of frames of no identifier", "t.aiff",
       SmallAiff(10, {{"ID3 ", id3walk::Tag(4, 0, OddFrames())}}), {"ID3v2 frame="}, "", {}},
      // The text chunks of an AIFF file, then its ID3 chunk, whose other
      // title is kept apart and whose composer is added.
      {"AIFF text chunks and ID3 chunk", "t.aiff",
       SmallAiff(100, {{"NAME", Ascii("Title")}, {"AUTH", Ascii("Artist")}, {"(c) ", Ascii("1978 Label")},
                       {"ANNO", Ascii("First")}, {"ANNO", Ascii("Second")},
                       {"ID3 ", Id3Of({{"TIT2", "Other"}, {"TCOM", "Composer"}})}}),
       {"artist=Artist", "comment=First; Second", "composer=Composer", "copyright=1978 Label", "title=Title"}, "",
       {"title=Other"}},
      // A NAME chunk whose size runs past the file holds what is there; a
      // text of a fixed size ends in zeros it does not hold.
      {"AIFF text chunk cut short", "t.aiff", AiffCutInName(), {"title=Title"}, "", {}},
      // A COMT chunk's comments (time stamp, marker, text of a 16-bit size,
      // padded to even) join the ANNO text; one running past the chunk holds
      // what is there.
      {"AIFF COMT chunk", "t.aiff",
       SmallAiff(10, {{"ANNO", Ascii("First")},
                      {"COMT", {0, 3, 0, 0, 0, 1, 0, 0, 0, 3, 'O', 'd', 'd', 0, 0, 0, 0, 2, 0, 1, 0, 4, 'E', 'v', 'e',
                                'n', 0, 0, 0, 3, 0, 0, 0, 9, 'C', 'u', 't'}}}),
       {"comment=First; Odd; Even; Cut"}, "", {}},
      {"AIFF text chunk of zeros after its text", "t.aiff",
       SmallAiff(10, {{"NAME", {'T', 'i', 't', 'l', 'e', 0, 0, 0}}}), {"title=Title"}, "", {}},
      // ASF: the content description's texts, the extended fields of their
      // own names (WM/ or not), numbers as texts, a track counted from 0, a
      // cover (and a field of that name that holds none, named), notes of
      // the coding left out, and bytes of no text named.
      {"ASF content descriptions", "t.wma",
       AsfFile(AsfObject(kAsfContentDescriptionGuid,
                         AsfContentDescription({Utf16Le(u"Tr\u00e4umerei"), Utf16Le(u"Artist"), Utf16Le(u"Label"),
                                                Utf16Le(u"Remark"), {}})) +
                   AsfObject(kAsfExtendedContentGuid,
                             AsfExtendedContent({{u"WM/AlbumTitle", 0, Utf16Le(u"Album")},
                                                 {u"WM/Year", 0, Utf16Le(u"1978")},
                                                 {u"WM/Genre", 0, Utf16Le(u"Romantic")},
                                                 {u"WM/Track", 3, {2, 0, 0, 0}},
                                                 {u"WM/EncodingSettings", 0, Utf16Le(u"Lavf")},
                                                 {u"WM/Mood", 0, Utf16Le(u"calm")},
                                                 {u"WM/Picture", 1, AsfPicture(3)},
                                                 {u"WM/Picture", 1, {3, 0, 0, 0, 0}},
                                                 {u"WM/MCDI", 1, {1, 2, 3}}})),
               2),
       {"WM/MOOD=calm", "album=Album", "artist=Artist", "comment=Remark", "copyright=Label", "datetime=1978",
        "genre=Romantic", "image=", "title=Tr\xC3\xA4umerei", "track-number=3"},
       "ASF field WM/Picture of 5 bytes (it is not a picture this program reads); ASF field WM/MCDI of 3 bytes (it "
       "is not text)",
       {}},
      // ffmpeg's names of the fields it has no WM/ name for; WM/TrackNumber
      // before WM/Track.
      {"ASF fields as ffmpeg names them", "t.wma",
       AsfFile(AsfObject(kAsfExtendedContentGuid,
                         AsfExtendedContent({{u"date", 0, Utf16Le(u"1978")},
                                             {u"Description", 0, Utf16Le(u"Remark")},
                                             {u"WM/TrackNumber", 3, {7, 0, 0, 0}},
                                             {u"WM/Track", 3, {2, 0, 0, 0}}})),
               1),
       {"comment=Remark", "datetime=1978", "track-number=7"}, "", {}},
      // A text of an odd size: the last byte is no character.
      {"ASF text of an odd size", "t.wma",
       AsfFile(AsfObject(kAsfContentDescriptionGuid, AsfContentDescription({{'T', 0, 'i', 0, 'x'}})), 1),
       {"title=Ti"}, "", {}},
      // Half of a surrogate pair is no UTF-16 text.
      {"ASF text of no character set", "t.wma",
       AsfFile(AsfObject(kAsfContentDescriptionGuid, AsfContentDescription({{}, {0x00, 0xD8, 'A', 0}})), 1),
       {}, "ASF field Author of 4 bytes (it is text of no character set this program reads)", {}},
      // An object larger than the header: it and what follows are not read;
      // the objects before it are.
      {"ASF object past its header", "t.wma", AsfObjectPastHeader(), {"title=Title"}, "", {}},
      // A field whose value size runs past its object ends the walk there.
      {"ASF value past its object", "t.wma",
       AsfFile(AsfObject(kAsfExtendedContentGuid, Cut(AsfExtendedContent({{u"WM/Genre", 0, Utf16Le(u"Romantic")},
                                                                          {u"WM/Composer", 0, Utf16Le(u"Composer")}}),
                                                      4)),
               1),
       {"genre=Romantic"}, "", {}},
      // The metadata library inside the header extension: a cover of more
      // than a text may be (counted, not read), a text of that size named.
      {"ASF metadata library", "t.wma",
       AsfFile(AsfObject(kAsfHeaderExtensionGuid,
                         AsfHeaderExtension(AsfObject(
                             kAsfMetadataLibraryGuid,
                             AsfMetadata({{u"WM/Composer", 0, Utf16Le(u"Composer")},
                                          {u"WM/Picture", 1, AsfPicture(kMostNamedFieldBytes + 2)},
                                          {u"WM/Lyrics", 0, std::vector<uint8_t>(kMostNamedFieldBytes + 2, 'a')}})))),
               1),
       {"composer=Composer", "image="}, "ASF field WM/Lyrics of 1.0 MB", {}},
      // Data of unstated size (0xFFFFFFFF) runs to the end of the file, but
      // for the tag chunks a tagger put after it.
      {"WAV of unstated data size, id3 chunk at its end", "t.wav",
       AsStreamedWav(WithRiffChunk(SmallWav(), "id3 ", id3)), {"composer=Composer", "title=Title"}, "", {}},
      {"WAV of form and data sizes 0, id3 chunk at its end", "t.wav",
       AsStreamedWav(WithRiffChunk(SmallWav(), "id3 ", id3), 0, 0), {"composer=Composer", "title=Title"}, "", {}},
      {"WAV of unstated data size, LIST and ID3 chunks at its end", "t.wav",
       AsStreamedWav(WithRiffChunk(WithRiffChunk(SmallWav(), "LIST", InfoListBody({{"INAM", "Title long"}})), "ID3 ",
                                   Id3Of({{"TIT2", "Other"}, {"TCOM", "Composer"}}))),
       {"composer=Composer", "title=Title long"}, "", {"title=Other"}},
      // An RF64 file's INFO list and id3 chunk, after its data, whose size
      // stands in the ds64 chunk.
      {"RF64 LIST and id3 chunks", "t.rf64",
       AsRf64(WithRiffChunk(WithRiffChunk(SmallWav(), "LIST", InfoListBody({{"INAM", "Title long"}})), "id3 ",
                            Id3Of({{"TIT2", "Other"}, {"TCOM", "Composer"}}))),
       {"composer=Composer", "title=Title long"}, "", {"title=Other"}},
      // A CAF file's "ID3 " chunk, after its data; its fields add to those of
      // the info chunk, which stand, wherever the two lie.
      {"CAF ID3 chunk", "t.caf", WithCafChunk(SmallCaf(100), "ID3 ", id3), {"composer=Composer", "title=Title"}, "",
       {}},
      {"CAF ID3 chunk before the info chunk", "t.caf",
       WithCafChunk(WithCafChunk(SmallCaf(100), "ID3 ", Id3Of({{"TIT2", "Other"}, {"TCOM", "Composer"}})), "info",
                    CafInfoBody({{"title", "Title long"}})),
       {"composer=Composer", "title=Title long"}, "", {"title=Other"}},
  };
}

std::vector<std::string> Said(const std::vector<SourceTag>& items) {
  std::vector<std::string> said;
  for (const SourceTag& t : items) said.push_back((t.key.empty() ? t.name : t.key) + "=" + t.value);
  std::sort(said.begin(), said.end());
  return said;
}

class TagChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(TagChunks, AreReadOrNamed) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  const ChunkCase& c = GetParam();
  const fs::path dir = velmarod::test::MakeTempDir("velmarod-tag-chunks");
  fs::create_directories(dir);
  const fs::path file = dir / c.file;
  WriteBytes(file, c.bytes);
  SourceTags tags;
  if (fs::path(c.file).extension() == ".wav") {
    tags = WavInfoTags(file.string());
  } else {
    AddTagsOfOwnReading(file.string(), tags);
  }
  fs::remove_all(dir);
  EXPECT_EQ(Said(tags.items), c.said);
  EXPECT_EQ(UnreadText(tags.unread), c.unread);
  EXPECT_EQ(Said(tags.otherValues), c.other);
}

INSTANTIATE_TEST_SUITE_P(Files, TagChunks, ::testing::ValuesIn(ChunkCases()),
                         RowName<ChunkCase>);

}  // namespace chunks

// The pictures of a FLAC file, in its PICTURE blocks and its picture
// comments, as a destination's tags can hold them: a media type without a
// NUL (the picture's own where the file says none), a description of UTF-8
// text, bytes; a block without a picture is named as not read.
namespace flacpictures {

std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

const std::vector<uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};

// A PICTURE block's body: its kind (3, a front cover), media type,
// description, size and colours (none said), bytes.
std::vector<uint8_t> PictureBody(const std::string& mime, const std::string& description,
                                 const std::vector<uint8_t>& data, uint32_t kind = 3) {
  std::vector<uint8_t> b = Be32(kind);
  Append(b, Be32(static_cast<uint32_t>(mime.size())));
  Append(b, Bytes(mime));
  Append(b, Be32(static_cast<uint32_t>(description.size())));
  Append(b, Bytes(description));
  b.resize(b.size() + 16, 0);
  Append(b, Be32(static_cast<uint32_t>(data.size())));
  Append(b, data);
  return b;
}

// A VORBIS_COMMENT block's body: its vendor and comments, their lengths
// 32-bit little-endian.
std::vector<uint8_t> CommentBody(const std::vector<std::string>& comments) {
  std::vector<uint8_t> b;
  const auto le32 = [&b](size_t v) {
    for (int shift : {0, 8, 16, 24}) b.push_back(static_cast<uint8_t>(v >> shift));
  };
  le32(1);
  b.push_back('t');
  le32(comments.size());
  for (const std::string& c : comments) {
    le32(c.size());
    Append(b, Bytes(c));
  }
  return b;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// A FLAC file's metadata: its STREAMINFO (8 kHz, mono, 16 bits), then the
// blocks given (kind, body); the reading of its tags looks at no frame.
std::vector<uint8_t> FlacOf(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& blocks) {
  std::vector<uint8_t> f = Bytes("fLaC");
  std::vector<uint8_t> info = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
  Append(info, {0x01, 0xF4, 0x00, 0xF0, 0, 0, 0, 0});  // 8000 Hz, 1 channel, 16 bits, no count
  info.resize(34, 0);
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> all = {{0, info}};
  all.insert(all.end(), blocks.begin(), blocks.end());
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t size = all[i].second.size();
    f.push_back(static_cast<uint8_t>((i + 1 == all.size() ? 0x80 : 0) | all[i].first));
    Append(f, {static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    Append(f, all[i].second);
  }
  return f;
}

struct PictureCase {
  const char* name;
  std::vector<uint8_t> file;
  std::vector<std::string> pictures;  // "media type|description|bytes|kind"
  std::string unread;
};

std::vector<PictureCase> PictureCases() {
  const std::vector<uint8_t> empty = PictureBody("image/png", "", {});
  return {
      {"block as written", FlacOf({{6, PictureBody("image/png", "front", kPng)}}), {"image/png|front|12|3"}, ""},
      // A kind past those ID3v2 names (20) is a picture of no kind said.
      {"block of a kind past those named", FlacOf({{6, PictureBody("image/png", "front", kPng, 0x103)}}),
       {"image/png|front|12|0"}, ""},
      {"block of no media type", FlacOf({{6, PictureBody("", "front", kPng)}}), {"image/png|front|12|3"}, ""},
      {"block whose description is no UTF-8", FlacOf({{6, PictureBody("image/png", "\xFF\xFE", kPng)}}),
       {"image/png||12|3"}, ""},
      {"block without bytes", FlacOf({{6, empty}}), {},
       "FLAC PICTURE block of " + TagSizeText(empty.size()) + " (it is not a picture this program reads)"},
      {"picture comment whose media type holds a NUL",
       FlacOf({{4, CommentBody({"METADATA_BLOCK_PICTURE=" +
                                Base64(PictureBody(std::string("image/png\0x", 11), "front", kPng))})}}),
       {"image/png|front|12|3"}, ""},
      {"cover art whose media type holds a NUL",
       FlacOf({{4, CommentBody({"COVERART=" + Base64(kPng), std::string("COVERARTMIME=image/gif\0x", 24)})}}),
       {"image/gif||12|3"}, ""},
  };
}

class FlacPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(FlacPictures, AreReadAsADestinationHoldsThem) {
  const PictureCase& c = GetParam();
  const fs::path dir = velmarod::test::MakeTempDir("velmarod-flac-pictures");
  const fs::path file = dir / "t.flac";
  velmarod::test::WriteBytes(file, c.file);
  const SourceTags tags = LosslessSourceTags(file.string(), "FLAC");
  fs::remove_all(dir);
  std::vector<std::string> pictures;
  for (const SourceTag& t : tags.items) {
    for (const TagPicture& p : t.pictures) {
      pictures.push_back(p.mime + "|" + p.description + "|" + std::to_string(p.data.size()) + "|" +
                         std::to_string(p.type));
    }
  }
  EXPECT_EQ(pictures, c.pictures);
  EXPECT_EQ(UnreadText(tags.unread), c.unread);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FlacPictures, ::testing::ValuesIn(PictureCases()),
                         RowName<PictureCase>);

}  // namespace flacpictures

// Which texts of a source an MP3 destination that took the source's own ID3
// tags as they are does not hold: those the copied tags do not give with
// the same value, in any of their parts.
namespace copied {

struct HeldCase {
  const char* name;
  std::vector<SourceTag> items, otherValues;              // of the source
  std::vector<SourceTag> copiedItems, copiedOtherValues;  // what was read of the copied tags
  std::vector<std::string> notHeld;
};

SourceTags Of(const std::vector<SourceTag>& items, const std::vector<SourceTag>& otherValues) {
  SourceTags t;
  t.items = items;
  t.otherValues = otherValues;
  return t;
}

TEST(TagsNotHeldBy, NamesWhatTheCopiedTagsDoNotGive) {
  const SourceTag title{"title", "title", "A", false}, otherTitle{"title", "title", "B", false};
  const SourceTag album{"album", "album", "X", false}, picture{"image", "image", "", true};
  const SourceTag mood{"", "MOOD", "calm", false};
  const HeldCase cases[] = {
      {"all copied", {title, picture}, {}, {title, picture}, {}, {}},
      // An ID3v1 block's other title is copied with the ID3v2 tag.
      {"other value in the copied ID3v1 block", {title}, {otherTitle}, {title}, {otherTitle}, {}},
      // A FLAC file's own comments beside the ID3 tag around it.
      {"comments beside the copied tag", {title, album, mood}, {otherTitle}, {otherTitle}, {},
       {"title", "album", "MOOD"}},
      // An APEv2 tag's other title beside an MP3 file's own ID3 tags.
      {"another tag's other value", {title}, {otherTitle}, {title}, {}, {"title"}},
      {"a text of the same name but no key", {mood}, {}, {{"", "MOOD", "sad", false}}, {}, {"MOOD"}},
  };
  for (const HeldCase& c : cases) {
    EXPECT_EQ(TagsNotHeldBy(Of(c.items, c.otherValues), Of(c.copiedItems, c.copiedOtherValues)), c.notHeld) << c.name;
  }
}

}  // namespace copied
