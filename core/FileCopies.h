#pragma once
// Byte-level copies: the temporary WAV to a WAV destination, unchanged or
// with the 44-byte canonical header, and a source without its leading ID3v2
// tag. The WAV copies record failures as audio errors; a partial destination
// never survives a failure.
#include <cstdio>
#include <string>

namespace velmarod {

// Copies the whole open source (rewound first, left open) to dstName with its
// extension in lower case. 1 on success, 0 on failure.
int CopyFileStream(FILE* source, const std::string& sourceName, const std::string& dstName);

// The same, writing the 44-byte header (no cbSize word) in place of the
// source's 46-byte header, then the samples.
int CopyWavFixHeader(FILE* source, const std::string& sourceName, const std::string& dstName);

// The length of the ID3v2 tag that the first ten bytes of a file begin (its
// ten-byte header included); 0 when they begin no tag or a tag of size 0.
int64_t LeadingId3TagLength(const uint8_t (&head)[10]);

// Writes folder of workingPath + file name of sourcePath + ".tmp": the source
// without its leading ID3v2 tag, padded with zeros to the source's length.
// strippedPath receives that name in every case. 1 when the copy was written;
// on 0 no copy made by this call is left behind, and a file of that name that
// this call did not create is never touched.
int StripLeadingId3Tag(const std::string& sourcePath, const std::string& workingPath,
                       std::string& strippedPath);

}  // namespace velmarod
