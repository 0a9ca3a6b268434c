#pragma once
// The tags of a source file (title, artist, album, ...) as its decoding
// found them, whatever their kind (Vorbis comments, ID3, APE, MP4 atoms,
// RIFF INFO), and their forms in a destination: an ID3v2 tag before the
// frames of an MP3 file, a LIST/INFO chunk after the data of a WAV file.
// A restored file carries its source's tags: with "Delete After
// Processing" the destination may be the only place they are left.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "codec/Id3v2Frames.h"

typedef struct _GstTagList GstTagList;

namespace velmarod {

struct Mp3Info;

// A picture of the source (a cover), as an ID3v2 picture frame holds it.
struct TagPicture {
  std::string mime;         // "image/jpeg"; "-->" for a link to a picture file
  uint8_t type = 3;         // as ID3v2 numbers them: 3 the front cover, 4 the back, 0 another
  std::string description;  // UTF-8
  std::vector<uint8_t> data;
};

struct SourceTag {
  // GStreamer's name of the tag ("title", "album-artist"), or empty for a
  // field of the source's own naming that has no common meaning.
  std::string key;
  // How the report names it: the tag's common name ("album artist"), or the
  // field's own name ("MUSICBRAINZ_TRACKID").
  std::string name;
  std::string value;     // UTF-8
  bool picture = false;  // a picture (cover art) rather than a text: value is empty
  // The four-letter name of the RIFF INFO field it was read from, which a
  // WAV destination writes it under when no field of its own holds it.
  std::string infoId{};
  // The pictures of a picture tag (an image, a preview image) that were
  // read, for a destination that holds pictures.
  std::vector<TagPicture> pictures{};
};

// A tag (or a part of one) of the source that was not read: too large, or
// of more frames than any real tag holds. Its texts are in no destination.
struct UnreadTag {
  std::string what;  // "ID3v2 tag", "ID3v2 frame GEOB", "APEv2 tag"
  uint64_t bytes = 0;
  std::string why;   // English, empty when its size says it
  // Inside the source's leading ID3v2 tag, which an MP3 destination that
  // copies that tag as it is holds all the same.
  bool inLeadingId3v2 = false;
};

struct SourceTags {
  std::vector<SourceTag> items;
  std::vector<UnreadTag> unread;
  // Values that another tag of the source gives a field already in items
  // (a Vorbis comment's title, and the title of an ID3v2 tag before it that
  // differs): the destination holds the value of items.
  std::vector<SourceTag> otherValues;
  // The sizes of the pictures of the source that were not read: past
  // kMostPictureBytes with those read before them.
  std::vector<uint64_t> largePictures;
  bool empty() const { return items.empty() && unread.empty(); }
  // The tag of that key, null when there is none.
  const SourceTag* Find(const std::string& key) const;
  // A picture the source holds, of the tag key (an image, or a preview
  // image: a file's icon), read whole or not read for its size; the
  // pictures are one tag named, and the same picture read twice is one.
  void AddPicture(TagPicture picture, const char* key = nullptr);
  void AddPictureNotRead(uint64_t bytes);
  // Adds the tags of list that are not here yet (a later list of the same
  // decode repeats what an earlier one said). When list is another tag of
  // the source (anotherTag), what it says otherwise of a field already here
  // is kept in otherValues; a value that is the start of the one here (an
  // ID3v1 block's title cut to 30 characters) says nothing new.
  void Add(const GstTagList* list, bool anotherTag = false);
};

// The media type of the picture data, by its first bytes; "image/" (an
// image of a type not named) when they say none.
std::string MediaTypeOfPicture(const std::vector<uint8_t>& data);

// Adds the fields of a tag that names its fields (APEv2, the info chunk of
// a CAF file, the annotation of an AU file) that are not here yet, each
// field named as the source named it ("Title", "track number"). A field
// that is no UTF-8 text is read as Latin-1 (as old writers wrote them) when
// it is such text, else named in tags.unread as "fieldWhat name" ("AU
// annotation field Title").
void AddNamedFields(SourceTags& tags, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::string& fieldWhat);

// The tags of the ID3v2 tag and the ID3v1 block an MP3 reader found.
SourceTags Mp3SourceTags(const Mp3Info& info);

// The tags of the RIFF WAVE file at path (none when it is no such file):
// its LIST/INFO chunks, then the ID3v2 tags of its "id3 " (or "ID3 ")
// chunks. An INFO list larger than kMostInfoBytes is named as not read.
inline constexpr uint32_t kMostInfoBytes = 1u << 20;
SourceTags WavInfoTags(const std::string& path);
// The same, added to tags as tags after those already there.
void AddWavInfoTags(const std::string& path, SourceTags& tags);

// Adds the ID3v2 tag at the start of bytes (a chunk that holds it, of which
// available are there), as a tag after those already in tags; leading: the
// tag at the start of an MP3 file, which its MP3 destination copies as it is.
void AddId3v2Tag(const TagBytesAt& bytes, uint64_t available, SourceTags& tags, bool leading = false);

// Adds the texts of the 128-byte ID3v1 block at block, as a tag after those
// already in tags.
void AddId3v1Block(const uint8_t* block, SourceTags& tags);

// Adds the RIFF INFO fields of body (a LIST/INFO chunk's, after "INFO").
void AddInfoFields(const std::vector<uint8_t>& body, SourceTags& tags);

// The Vorbis comments of a FLAC file (also FLAC in Ogg), the APEv2 or ID3v1
// tags of a WavPack file, as their own libraries read them; kind as
// LosslessKindOf gives it.
SourceTags LosslessSourceTags(const std::string& path, const std::string& kind);

// Adds the files attached to the Matroska file at path (a cover, a
// booklet) that the decoding did not say: a demuxer passes over attachments
// larger than it takes without a word. An image is a picture, any other
// file an attachment; nothing for a file of another kind.
void AddMatroskaAttachments(const std::string& path, SourceTags& tags);

// The ID3v2.4 tag (UTF-8 texts) that holds tags; empty when there is none
// to write. notHeld receives the names of the tags it cannot hold.
std::vector<uint8_t> BuildId3v2Tag(const SourceTags& tags, std::vector<std::string>& notHeld);

// The LIST/INFO chunk (header included, of even length) that holds what
// INFO fields can of tags; empty when none can. notHeld receives the names
// of the others.
std::vector<uint8_t> BuildInfoChunk(const SourceTags& tags, std::vector<std::string>& notHeld);

// Puts chunk after the data chunk of the WAV file open in wav (read and
// write), in place of whatever followed the data, and makes the RIFF size
// say so. False when the file is no RIFF WAVE file with a data chunk, or
// cannot be written.
bool PutChunkAfterData(FILE* wav, const std::vector<uint8_t>& chunk);

// Says in the session log and the final report each tag of source that was
// not read, and so is not in destination; those inside the leading ID3v2
// tag are in it when leadingTagCopied (the destination holds that tag as it is).
void ReportTagsNotRead(const std::string& source, const std::string& destination, const SourceTags& tags,
                       bool leadingTagCopied);

// Says in the session log and the final report each picture of source too
// large to be read, which is not in destination (a file that holds the
// others); nothing when there is none.
void ReportPicturesNotRead(const std::string& source, const std::string& destination, const SourceTags& tags);

// Says in the session log and the final report which tags of source are not
// in destination because the source's own ID3 tags were copied into it as
// they are; nothing when names is empty.
void ReportTagsNotCopied(const std::string& source, const std::string& destination,
                         const std::vector<std::string>& names);

// The names of the tags and other values of tags that copied does not hold
// with the same value (copied: what was read of the ID3 tags a destination
// took as they are).
std::vector<std::string> TagsNotHeldBy(const SourceTags& tags, const SourceTags& copied);

// Says in the session log and the final report which fields of source hold
// another value in another of its tags, a value not in destination; nothing
// when there is none.
void ReportOtherValuesNotCarried(const std::string& source, const std::string& destination,
                                 const SourceTags& tags);

// Says in the session log and the final report that the tags of source
// (all of them, those not read too) are not in destination, written by an
// external command that was given none; nothing when the source has none.
void ReportTagsNotGiven(const std::string& source, const std::string& destination, const SourceTags& tags);

// "composer, album artist and MUSICBRAINZ_TRACKID": names joined for a sentence.
std::string JoinTagNames(const std::vector<std::string>& names);

// Says in the session log and the final report which tags of source the
// destination cannot hold, a file of its kind ("a WAV file", "an MP3
// file"); nothing when names is empty.
void ReportTagsNotHeld(const std::string& source, const std::string& destination, const char* kind,
                       const std::vector<std::string>& names);

}  // namespace velmarod
