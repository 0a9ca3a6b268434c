#include "waveconv/ConversionBlock.h"

#include <cstdlib>
#include <cstring>

#include "core/WorkBlockPool.h"

#include "dsp/SampleFormatCode.h"
#include "dsp/WaveFile.h"
#include "waveconv/Resample.h"
#include "waveconv/SampleFormatConversion.h"

namespace velmarod {
namespace {

// A zeroed buffer from the work-block pool: the blocks of a conversion are
// all alike, so each one reuses the buffers of the one before.
uint8_t* AllocateZeroed(int frames, int bytes) {
  if (frames <= 0 || bytes <= 0) return nullptr;
  const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(bytes);
  auto* buffer = static_cast<uint8_t*>(TakeWorkBlock(size));
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return buffer;
}

template <class T>
int ResampleAs(uint8_t* mid, int midFrames, uint8_t* dst, int dstFrames, int channels) {
  return wioResample(reinterpret_cast<const T*>(mid), midFrames, reinterpret_cast<T*>(dst), dstFrames,
                     channels);
}

}  // namespace

wioBlock::wioBlock(int srcFrames_, int srcCode_, int srcAlign_, int dstFrames_, int dstCode_, int dstAlign_) {
  done = 0;
  error = 0;
  srcFrames = srcFrames_;
  srcAlign = srcAlign_;
  srcCode = srcCode_;
  srcBuf = AllocateZeroed(srcFrames, srcAlign);
  midFrames = srcFrames_;
  midFrameBytes = dstAlign_;
  midCode = dstCode_;
  midBuf = AllocateZeroed(srcFrames, dstAlign_);
  dstFrames = dstFrames_;
  dstFrameBytes = dstAlign_;
  dstCode = dstCode_;
  dstBuf = AllocateZeroed(dstFrames, dstAlign_);

  // The conversion reads whole source frames one every srcAlign bytes and
  // writes packed destination frames into buffers sized by dstAlign: a source
  // stride shorter than a frame, or a destination stride other than a frame,
  // would run past the buffers. Such a record is refused rather than built.
  const uint32_t srcFrameBytes = GetFrameBytes(static_cast<uint32_t>(srcCode_));
  const uint32_t dstFrameBytes_ = GetFrameBytes(static_cast<uint32_t>(dstCode_));
  const bool sizesFit = srcFrames_ > 0 && dstFrames_ > 0 && srcAlign_ > 0 && dstAlign_ > 0 &&
                        (srcFrameBytes == 0 || static_cast<uint32_t>(srcAlign_) >= srcFrameBytes) &&
                        (dstFrameBytes_ == 0 || static_cast<uint32_t>(dstAlign_) == dstFrameBytes_);
  if (!sizesFit) {
    error = static_cast<int32_t>(kWioBadParameter);
    done = 1;
  } else if (srcBuf == nullptr || midBuf == nullptr || dstBuf == nullptr) {
    error = static_cast<int32_t>(kWioNoMemory);
    done = 1;
  }
}

int wioBlock::Process() {
  if (done == 0 && error == 0) Convert();
  done = 1;
  return 0;
}

void wioBlock::Convert() {
  ConvertSampleFormat(midBuf, static_cast<uint32_t>(midCode), srcBuf, static_cast<uint32_t>(srcCode),
                      static_cast<uint32_t>(srcFrames), static_cast<uint32_t>(srcAlign));
  int result = 0;
  const uint32_t code = static_cast<uint32_t>(midCode);
  if (IsValidSampleFormatCode(code)) {
    const int channels = static_cast<int>(SampleFormatChannels(code));
    switch (SampleFormatType(code)) {
      case SampleType::Byte: result = ResampleAs<uint8_t>(midBuf, midFrames, dstBuf, dstFrames, channels); break;
      case SampleType::Short: result = ResampleAs<int16_t>(midBuf, midFrames, dstBuf, dstFrames, channels); break;
      case SampleType::Int24: result = ResampleAs<int24>(midBuf, midFrames, dstBuf, dstFrames, channels); break;
      case SampleType::Int: result = ResampleAs<int32_t>(midBuf, midFrames, dstBuf, dstFrames, channels); break;
      case SampleType::Float: result = ResampleAs<float>(midBuf, midFrames, dstBuf, dstFrames, channels); break;
      case SampleType::Double: result = ResampleAs<double>(midBuf, midFrames, dstBuf, dstFrames, channels); break;
    }
  }
  if (result == 0) {
    done = 1;
    error = static_cast<int32_t>(kWioNoMemory);
  }
}

void FreeBlock(wioBlock* block) {
  if (block == nullptr) return;
  GiveBackWorkBlock(block->dstBuf);
  block->dstBuf = nullptr;
  GiveBackWorkBlock(block->midBuf);
  block->midBuf = nullptr;
  GiveBackWorkBlock(block->srcBuf);
  block->srcBuf = nullptr;
  delete block;
}

}  // namespace velmarod
