#include "core/FileCopies.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/OwnedResources.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

constexpr size_t kWavCopyBlock = 8192;
constexpr int64_t kTagCopyBlock = 16384;
constexpr size_t kSourceHeaderBytes = 46;
constexpr size_t kLegacyHeaderBytes = 44;

// Place tags of the reasons logged for the header of the fixed copy: each
// failing call has its own, so that the log tells them apart.
constexpr int kLineHeaderRead = 1479;
constexpr int kLineHeaderWrite = 1483;

// Length of an open stream, after writing out what it still buffers; -1 when
// it cannot be had.
int64_t OpenFileLength(FILE* f) {
  if (std::fflush(f) != 0) return -1;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The destination could not be created: an audio error, and the reason for
// the user in the final report.
void ReportCreateFailure(const std::string& dstName, int errorLine, int reportLine) {
  const int savedErrno = errno;
  AppendAudioErrString(kAudioErrorCreateFile, dstName, GetErrnoReasonWithLine(errorLine));
  errno = savedErrno;
  const std::string reason = GetErrnoReasonWithLine(reportLine);
  AppendToFinalReport(
      FillPlaceholders(Translate("Could not create file %s. Reason informed by the system: %s"), dstName, reason),
      dstName);
}

// The place tags of one copy's reasons.
struct CopyLines {
  int create;
  int report;
  int read;
  int write;
};

// The shared body of the two WAV copies: with withHeaderFix the source's
// 46-byte header becomes the 44-byte canonical one.
int CopyWav(FILE* source, const std::string& sourceName, const std::string& dstName, bool withHeaderFix,
            const CopyLines& lines) {
  // The destination takes its name, with a lower-case extension, only when
  // the copy is complete: until then it is a partial file beside it, which
  // is deleted when the copy fails.
  const std::string written = LowercaseExtension(dstName);
  PartialFileOwner partial(written);
  OwnedFile dst = partial.empty() ? OwnedFile() : OwnedFile(partial.name(), "wb");
  if (!dst) {
    const int err = errno;
    partial.Discard();
    errno = err;
    ReportCreateFailure(dstName, lines.create, lines.report);
    return 0;
  }

  int result = 0;
  const int64_t total = OpenFileLength(source);
  std::rewind(source);
  int64_t payload = total;
  bool ok = true;

  if (total < 0) {
    AppendAudioErrString(kAudioErrorFileSize, sourceName);
    ok = false;
  } else if (withHeaderFix) {
    uint8_t in[kSourceHeaderBytes];
    if (std::fread(in, kSourceHeaderBytes, 1, source) != 1) {
      AppendAudioErrString(kAudioErrorReadFile, sourceName, GetErrnoReasonWithLine(kLineHeaderRead));
      ok = false;
    } else {
      uint8_t out[kLegacyHeaderBytes];
      uint32_t riffSize;
      std::memcpy(&riffSize, in + 4, 4);
      riffSize -= 2;
      const uint32_t fmtSize = 16;
      std::memcpy(out, in, 4);
      std::memcpy(out + 4, &riffSize, 4);
      std::memcpy(out + 8, in + 8, 8);
      std::memcpy(out + 16, &fmtSize, 4);
      std::memcpy(out + 20, in + 20, 16);
      std::memcpy(out + 36, in + 38, 8);
      if (std::fwrite(out, kLegacyHeaderBytes, 1, dst.get()) != 1) {
        AppendAudioErrString(kAudioErrorWriteFile, dstName, GetErrnoReasonWithLine(kLineHeaderWrite));
        ok = false;
      }
      payload = total - static_cast<int64_t>(kSourceHeaderBytes);
    }
  } else if (total == 0) {
    // An empty temporary file is a lost result, not an empty destination.
    AppendAudioErrString(kAudioErrorZeroLength, sourceName);
    ok = false;
  }

  if (ok && payload <= 0) {
    result = 1;  // the header alone
  } else if (ok) {
    const MallocPtr<uint8_t[]> buffer(static_cast<uint8_t*>(std::malloc(kWavCopyBlock)));
    if (!buffer) {
      AppendAudioErrString(kAudioErrorReadFile, sourceName, GetErrnoReasonWithLine(lines.read));
    } else {
      int64_t remaining = payload;
      int64_t block = static_cast<int64_t>(kWavCopyBlock);
      for (;;) {
        SetProgressPercent(
            static_cast<int>(static_cast<double>(payload - remaining) * 110.0 / static_cast<double>(payload)));
        PumpMessages();
        // Stop abandons the file: the partial destination goes with its owner.
        if (GetUserAbort() != 0) break;
        if (block > remaining) block = remaining;
        if (std::fread(buffer.get(), static_cast<size_t>(block), 1, source) != 1) {
          AppendAudioErrString(kAudioErrorReadFile, sourceName, GetErrnoReasonWithLine(lines.read));
          break;
        }
        if (std::fwrite(buffer.get(), static_cast<size_t>(block), 1, dst.get()) != 1) {
          AppendAudioErrString(kAudioErrorWriteFile, dstName, GetErrnoReasonWithLine(lines.write));
          break;
        }
        remaining -= block;
        if (remaining < 1) {
          result = 1;
          break;
        }
      }
    }
  }

  // Buffered data reaches the disk only here: a full disk shows at the close.
  if (!dst.Close() && result == 1) {
    AppendAudioErrString(kAudioErrorCloseFile, dstName, GetCrtErrorText());
    result = 0;
  }
  if (result == 1 && !partial.Commit(written)) {
    AppendAudioErrString(kAudioErrorCloseFile, dstName, GetCrtErrorText());
    result = 0;
  }
  return result;  // a partial file not committed goes with its owner
}

}  // namespace

int CopyFileStream(FILE* source, const std::string& sourceName, const std::string& dstName) {
  return CopyWav(source, sourceName, dstName, false,
                 CopyLines{.create = 1459, .report = 1461, .read = 1450, .write = 1452});
}

int CopyWavFixHeader(FILE* source, const std::string& sourceName, const std::string& dstName) {
  return CopyWav(source, sourceName, dstName, true,
                 CopyLines{.create = 1506, .report = 1508, .read = 1495, .write = 1497});
}

int64_t LeadingId3TagLength(const uint8_t (&head)[10]) {
  if (std::memcmp(head, "ID3", 3) != 0) return 0;
  // Each size byte is ORed in whole, as the tag size has always been read here.
  uint32_t size = head[6];
  size = (size << 7) | head[7];
  size = (size << 7) | head[8];
  size = (size << 7) | head[9];
  return size == 0 ? 0 : static_cast<int64_t>(size) + 10;
}

int StripLeadingId3Tag(const std::string& sourcePath, const std::string& workingPath,
                       std::string& strippedPath) {
  strippedPath = GetFolderPart(workingPath) + GetFileNamePart(sourcePath) + ".tmp";

  const OwnedFile src(sourcePath, "rb");
  if (!src) return 0;

  const int64_t length = OpenFileLength(src.get());
  if (length < 0) return 0;
  uint8_t head[10];
  if (std::fread(head, sizeof head, 1, src.get()) != 1) return 0;
  const int64_t skip = LeadingId3TagLength(head);
  if (skip == 0) return 0;
  if (fseeko(src.get(), static_cast<off_t>(skip), SEEK_SET) != 0) return 0;
  if (skip >= length) return 0;
  const int64_t payload = length - skip;

  const MallocPtr<uint8_t[]> buffer(static_cast<uint8_t*>(std::malloc(kTagCopyBlock)));
  if (!buffer) return 0;
  // Exclusive creation: a file that already carries the copy's name is
  // someone else's and is neither overwritten nor deleted. Once this open
  // succeeds the copy is this call's own.
  OwnedFile dst(strippedPath, "wbx");
  if (!dst) return 0;
  LogLine("Removing extra ID3 tag");
  SetProgressStatus(Translate("Parsing input file"));
  PumpPendingMessages();

  int64_t remaining = payload;
  int64_t block = kTagCopyBlock;
  bool copied = true;
  while (remaining > 0) {
    if (GetUserAbort() != 0) {
      copied = false;
      break;
    }
    if (block > remaining) block = remaining;
    if (std::fread(buffer.get(), static_cast<size_t>(block), 1, src.get()) != 1 ||
        std::fwrite(buffer.get(), static_cast<size_t>(block), 1, dst.get()) != 1) {
      copied = false;
      break;
    }
    remaining -= block;
    SetProgressPercent(static_cast<int>((length - remaining - skip) * 100 / payload));
    PumpPendingMessages();
  }
  int result = 0;
  if (copied) {
    const MallocPtr<uint8_t[]> zeros = AllocateZeroed<uint8_t>(static_cast<size_t>(skip));
    if (zeros && std::fwrite(zeros.get(), static_cast<size_t>(skip), 1, dst.get()) == 1) result = 1;
  }
  // The copy's last buffer reaches the disk only at the close.
  if (!dst.Close()) result = 0;
  if (result == 0) std::remove(strippedPath.c_str());
  return result;
}

}  // namespace velmarod
