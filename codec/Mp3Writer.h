#pragma once
// Writes an MP3 destination from the processed temporary WAV (16-bit PCM,
// one or two channels, 46-byte header) with LAME: the source's ID3v2 tag,
// then the encoded frames, then the source's ID3v1 block.
#include <cstdio>
#include <string>

#include "codec/SourceTags.h"

namespace velmarod {

// tmpFile is the open temporary WAV (left open); tmpPath names it in
// messages; the destination is created as dstPath with its extension in
// lower case; srcPath is read for its tags only. Returns the audio error
// code, 0 when the destination was written in full.
// A source with an ID3 tag of its own has it copied as it is; the tags of
// any other source (its decoding read them: tags, when given) become an
// ID3v2 tag, and those such a tag cannot hold are named in the report.
int ConvertWavToMp3(FILE* tmpFile, const std::string& tmpPath, const std::string& dstPath,
                    const std::string& srcPath, const SourceTags* tags = nullptr);

}  // namespace velmarod
