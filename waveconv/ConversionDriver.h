#pragma once
// The conversion driver: runs the block pass over a whole source, the
// junction pass over every seam when the sample rate changes, and gives the
// destination exactly the length the source's frame count calls for.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "dsp/WaveFile.h"
#include "dsp/WaveFormat.h"
#include "waveconv/BlockPass.h"
#include "waveconv/FrameTypes.h"
#include "waveconv/JunctionPass.h"

namespace velmarod {

// Everything one conversion's passes share. The pass pointers select the
// (source, destination) pair's instances.
struct ConversionRun {
  SampleFormatCode srcCode;
  SampleFormatCode dstCode;
  using Pass = void (*)(int, int*, int*, uint32_t*, uint32_t*, const WaveFormatEx*, const WaveFormatEx*,
                        wioFile*, std::FILE*);
  Pass block;
  Pass junction;
};

int ConvertForCodes(const ConversionRun& run, const WaveFormatEx* srcFormat, wioFile* srcFile,
                    const WaveFormatEx* dstFormat, std::FILE* dstFile, int* status);

// Destination frames a conversion of `frames` source frames produces: full
// two-second blocks plus the frames the last block's own source frames make.
// Both rates must be non-zero.
uint64_t ConvertedFrameCount(uint32_t frames, uint32_t srcRate, uint32_t dstRate);

// The status text of a conversion: the translation of the template with its
// "%u" placeholders filled in order (the text is never used as a format).
std::string FillUnsignedPlaceholders(const std::string& text, std::initializer_list<uint32_t> values);

// Converts the source's frames (its read position is set to the data first)
// into dstFile from byte 46 on, whose header the caller has written; sets the
// file's length to 46 + the converted frames whatever happens, unless the
// source is empty. Returns the running status, a wio error code.
template <class Src, class Dst>
int wioConvert(const WaveFormatEx* srcFormat, wioFile* srcFile, const WaveFormatEx* dstFormat,
               std::FILE* dstFile, int* status) {
  static constexpr ConversionRun run{
      FrameCode<Src>::value, FrameCode<Dst>::value,
      [](int i, int* n, int* st, uint32_t* b, uint32_t* d, const WaveFormatEx* sf, const WaveFormatEx* df,
         wioFile* src, std::FILE* dst) {
        Src srcTag{};
        Dst dstTag{};
        wioConvertBlock<Src, Dst>(i, n, st, b, d, &srcTag, &dstTag, sf, df, src, dst);
      },
      [](int i, int* n, int* st, uint32_t* b, uint32_t* d, const WaveFormatEx* sf, const WaveFormatEx* df,
         wioFile* src, std::FILE* dst) {
        Src srcTag{};
        Dst dstTag{};
        wioConvertJunction<Src, Dst>(i, n, st, b, d, &srcTag, &dstTag, sf, df, src, dst);
      }};
  return ConvertForCodes(run, srcFormat, srcFile, dstFormat, dstFile, status);
}

}  // namespace velmarod
