#pragma once
// The readers of each kind of file. Each answers whether the file is of its
// kind (by its bytes, not its name) and, when it is, fills what its bytes say
// of its length.
#include <cstdint>
#include <string>

#include "codec/SourceLength.h"
#include "codec/length/ByteReader.h"

namespace velmarod::length {

// start: where the file's stream begins (after ID3v2 tags); byName: the
// file's name says it is of this kind, so that bytes before its first frame
// are looked past (and said to be damage) rather than taken as another kind.
bool ReadMpegAudioLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);
bool ReadAdtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);
bool ReadAc3Length(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);
bool ReadDtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);

bool ReadFlacLength(ByteReader& bytes, uint64_t start, SourceLength& length);
bool ReadOggLength(ByteReader& bytes, SourceLength& length);
bool ReadMp4Length(ByteReader& bytes, SourceLength& length);
bool ReadAiffLength(ByteReader& bytes, SourceLength& length);
bool ReadAuLength(ByteReader& bytes, SourceLength& length);
bool ReadAsfLength(ByteReader& bytes, SourceLength& length);
bool ReadMatroskaLength(ByteReader& bytes, SourceLength& length);
bool ReadWavPackLength(ByteReader& bytes, uint64_t start, SourceLength& length);
bool ReadTtaLength(ByteReader& bytes, uint64_t start, SourceLength& length);
bool ReadRf64Length(ByteReader& bytes, uint64_t start, SourceLength& length);

// "its last frame runs past the end of the file" and the like, said the same
// way by every frame walk; "" when there is nothing to say.
std::string LostBytesText(uint64_t stretches, uint64_t bytes, const char* what);

}  // namespace velmarod::length
