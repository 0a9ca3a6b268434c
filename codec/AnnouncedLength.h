#pragma once
// What the file of a coded recording says of its own length, read from its
// container, not from its decoder: a decoder that meets damage skips what it
// cannot decode and goes on, and a file cut short decodes as a shorter
// recording; either shows only against this announcement.
//
//   FLAC      the total samples of its STREAMINFO block
//   MP3       the frame count of its Xing, Info or VBRI header
//   Ogg       the granule position of its last page (Vorbis, FLAC; Opus less
//             its pre-skip), and whether that page closes the stream
//   MP4/M4A   the duration of its first sound track
#include <cstdint>
#include <string>

namespace velmarod {

struct AnnouncedLength {
  bool known = false;      // the file announces how long it is
  std::string container;   // "FLAC", "MP3", "Ogg Vorbis", "Ogg Opus", "Ogg FLAC" or "MP4"
  uint64_t samples = 0;    // samples of each channel, at rate
  uint32_t rate = 0;
  // How many of those samples a whole decode may still lack: the padding
  // and delays of the codec, which decoders may leave out.
  uint64_t paddingSamples = 0;
  // An Ogg stream whose last page is not marked as its end: the file was
  // cut short, whatever the last page that is there announces.
  bool endMissing = false;
};

// Reads what the file at path announces; known stays false for a file of
// another kind, one that announces nothing (a FLAC stream of unknown length,
// an MP3 without a frame-count header, a chained Ogg file) and one that
// cannot be read.
AnnouncedLength ReadAnnouncedLength(const std::string& path);

}  // namespace velmarod
