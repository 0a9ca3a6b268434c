#include "codec/MpegRoute.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/MpegDecoder.h"
#include "codec/WavSource.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/OwnFileMark.h"
#include "core/Paths.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/SampleTypes.h"
#include "dsp/WavImage.h"

namespace velmarod {

namespace {

template <typename Sample>
constexpr uint16_t kRequestedBits = 0;
template <>
constexpr uint16_t kRequestedBits<uint8_t> = 8;
template <>
constexpr uint16_t kRequestedBits<int16_t> = 16;
template <>
constexpr uint16_t kRequestedBits<int32_t> = 32;
template <>
constexpr uint16_t kRequestedBits<float> = 32;
template <>
constexpr uint16_t kRequestedBits<double> = 64;
template <>
constexpr uint16_t kRequestedBits<int24> = 24;

// Copies from into a file "to" opened with the given flags; false with errno set
// on failure, in which case a destination this call created is removed.
bool CopyFileData(const std::string& from, const std::string& to, int openFlags) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), openFlags | O_WRONLY | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  static constexpr size_t kBlock = 1 << 16;
  char buffer[kBlock];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer, kBlock);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        NoteDiskFullWrite(errno, to);
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  const int e = errno;
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) {
    ::unlink(to.c_str());
    errno = e != 0 ? e : errno;
  }
  return ok;
}

// Moves a file to a new name that must not exist yet; across file systems
// by copying. Never replaces an existing file.
bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a hard link fails on an
    // existing name in the same way.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  if (errno == EXDEV && CopyFileData(from, to, O_CREAT | O_EXCL)) {
    ::unlink(from.c_str());
    return true;
  }
  return false;
}

}  // namespace

template <typename Sample>
int ConvertMpegInternal(std::string srcPath, std::string tmpWavPath, MpegStreamReport* report) {
  WaveFormatEx requested;
  std::memset(&requested, 0, sizeof requested);
  if (GetOutputFormat() == "MP3") {
    requested.wFormatTag = kWaveFormatPcm;
    requested.nChannels = 2;
    requested.wBitsPerSample = 16;
    requested.nSamplesPerSec =
        static_cast<uint32_t>(GetOutputMp3SampleRate());
  } else {
    requested.nChannels = static_cast<uint16_t>(GetOutputWavChannels());
    requested.wBitsPerSample = kRequestedBits<Sample>;
    requested.nSamplesPerSec =
        static_cast<uint32_t>(GetOutputWavSampleRate());
    const int32_t isFloat = GetOutputWavIsFloat();
    const int32_t matchInput = GetOutputWavMatchInput();
    requested.wFormatTag = isFloat != 0 && matchInput == 0 ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  }
  requested.nBlockAlign = static_cast<uint16_t>(requested.wBitsPerSample * requested.nChannels / 8);
  requested.nAvgBytesPerSec = requested.nBlockAlign * requested.nSamplesPerSec;

  // The side file gets a fresh name: one made from the temporary WAV's alone
  // might be a file of the user's, which would be written over and deleted.
  const std::string extension = LowerCase(GetExtensionUpper(tmpWavPath));
  const std::string sidePath = CreateFreshFileBeside(tmpWavPath, extension.empty() ? "" : "." + extension);
  if (sidePath.empty()) {
    LogLine("Cannot create a side file beside " + tmpWavPath + ": " + GetSystemErrorText(errno));
    return 0;
  }
  // The side file goes with the process when a second stop signal ends it.
  const RemoveOnAbruptEnd sideGuard(sidePath);
  if (DecodeMpegAudioInternal(srcPath, requested, sidePath, kMaxWavDataBytes, report) == 0) {
    // The side file was made here, fresh: whatever kept the decoder from
    // writing it (a decode already running on this thread refuses without
    // touching it), it goes, and leaves nothing beside the recordings.
    RemoveFileForce(sidePath);
    return 0;
  }

  int result = 0;
  WaveFormatEx decoded;
  std::memset(&decoded, 0, sizeof decoded);
  if (LoadFileFormat(&decoded, sidePath, gSettings.ignoreFactChunk != 0) == 0) {
    bool move;
    if (GetOutputWavMatchInput() != 0) {
      move = decoded.wBitsPerSample == requested.wBitsPerSample;
    } else {
      move = decoded.nChannels == requested.nChannels &&
             decoded.wBitsPerSample == requested.wBitsPerSample &&
             decoded.nSamplesPerSec == requested.nSamplesPerSec;
    }
    if (move) {
      // Its record names it by the temporary WAV's name too before it may
      // take that name: a run killed right after the rename leaves a file
      // its record still proves the program's.
      NoteOwnFileRename(sidePath, tmpWavPath);
      if (MoveFileNoReplace(sidePath, tmpWavPath)) {
        result = 1;
      } else {
        LogLine("Failed to rename \"" + sidePath + "\" to \"" + tmpWavPath + " - Will try copying");
        if (CopyFileData(sidePath, tmpWavPath, O_CREAT | O_TRUNC)) {
          result = 1;
        } else {
          LogLine("Cannot copy \"" + sidePath + "\" to \"" + tmpWavPath +
                  "\". The system informs: " + GetSystemErrorText(errno));
        }
      }
    } else {
      result = Wav2Wav<Sample>(sidePath, tmpWavPath) == 0 ? 1 : 0;
    }
  }
  RemoveFileForce(sidePath);
  return result;
}

template int ConvertMpegInternal<uint8_t>(std::string, std::string, MpegStreamReport*);
template int ConvertMpegInternal<int16_t>(std::string, std::string, MpegStreamReport*);
template int ConvertMpegInternal<int32_t>(std::string, std::string, MpegStreamReport*);
template int ConvertMpegInternal<float>(std::string, std::string, MpegStreamReport*);
template int ConvertMpegInternal<double>(std::string, std::string, MpegStreamReport*);
template int ConvertMpegInternal<int24>(std::string, std::string, MpegStreamReport*);

}  // namespace velmarod
