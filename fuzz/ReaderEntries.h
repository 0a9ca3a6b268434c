#pragma once
// The readers of a user's bytes, each behind one entry that takes the bytes
// of a file as a user's disk might hold them, reads them the way the program
// does, and says what is wrong with what came of it. The fuzz targets call
// the entries with the inputs the fuzzer makes (and stop at the first
// fault); the test suite calls them with every input the fuzzer ever found,
// kept in tests/fuzz/corpus/<entry name>/.
//
// Besides ending, in time and memory in proportion to the bytes, and staying
// inside them (what the sanitizers and the fuzzer's limits check), each
// entry checks what its reader answered: counts that the checks after it can
// multiply without wrapping, offsets inside the file, lines that are names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmarod::fuzz {

struct ReaderEntry {
  const char* name;  // also the corpus folder's name
  // "" when the reading ended well; else what was wrong with it.
  std::string (*read)(const uint8_t* data, size_t size);
};

// Every entry: "source_length" (the readings of a source's length, and of
// the samples it stores, every kind: the input's first byte picks the
// file's extension, the rest is the file), "riff" (the RIFF chunk reader and the WAV header readers over it),
// "tags" (the tags before, inside and after a stream), "ogg_links" (the Ogg
// page walk and the links of a chained file), "list_file" (the list file of
// "/fl="), "movie_duration" (the movie box the MP4 demuxer is handed),
// "sample_checksums" (the checks of a WavPack or FLAC file's samples by its
// format's library: the input's first byte picks the kind, one of them a
// hybrid WavPack file with its correction file, both in the rest of the
// input: the size of the WavPack file in four bytes, least significant
// first, its bytes, then the correction file's), "source_tags" (the tags of
// a FLAC, Ogg FLAC or WavPack file, or of a Vorbis comment packet as a
// decoding hands them on, and their forms in a destination: the input's
// first byte picks the kind), "settings_file" (a settings file imported with
// "/cfg=" when the input's first byte is odd, else the settings backup file
// read back, each then kept as a backup file and imported again), "mp4_tags"
// (the tags of an MP4 file, read from its atoms by the decoding graph's
// demuxer and handed on with the samples, and their forms in a destination),
// "container_tags" (the tags the program reads itself: a CAF file's info
// chunk, an AU file's annotation, an APEv2 tag after a stream, the ID3v2
// tag before a FLAC file, each walked within its bounds; the input's first
// byte picks the kind),
// "run_records" (a record of the program's own file in "Own files" when the
// input's first byte is even, else the record of a committed destination in
// "Committed files", read by every reader that looks at one as a run begins
// and as it meets its files), "wav_token" (the token at a temporary WAV's
// end: the input holds its record's text, its length in the first two
// bytes, least significant first, then the file's bytes; the token is put
// on and taken off again), "matroska_crc" (the CRC-32 elements of a Matroska
// file, checked by the reading of its length), "bytes_beyond" (the walk through
// what follows a file's stated audio: the input's first byte picks the
// layout of the pieces its kind puts there, the next two where the audio
// ends, the rest is the file).
const std::vector<ReaderEntry>& ReaderEntries();

// The entry of that name; null when there is none.
const ReaderEntry* FindReaderEntry(const std::string& name);

// Writes, for the entries whose inputs the program writes itself, files it
// wrote into the folder as seeds for the fuzzer; false for the other entries.
bool WriteEntrySeeds(const std::string& name, const std::string& folder);

}  // namespace velmarod::fuzz
