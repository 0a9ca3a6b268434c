// The temporary WAV on a disk that keeps no extended attributes, where only
// the random token of its record tells it from a user's file once the disk
// has been mounted again and numbered every file anew. Its writers put the
// token in the header's sizes while they write the samples, and at the end of
// the file before the real sizes take their place: a run that ends the
// instant its writer is done (before anything else touches the file) leaves a
// file the next run still knows as its own, and that file, without the
// token's 24 bytes, is byte for byte what the writer makes of an unmarked
// file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/DecodeSource.h"
#include "codec/LosslessSource.h"
#include "codec/WavSource.h"
#include "core/OwnFileMark.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/PrivateMountNamespace.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr int kNoRamDisk = 77;

// In a child only: a RAM disk (which keeps no extended attributes of the
// user namespace) on disk.
bool MountRamDisk(const fs::path& disk) {
  return EnterPrivateMountNamespace() && ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) == 0;
}

uint32_t Little32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

enum class Writer { WavConversion, Flac, WavPack };

// The writer makes the temporary WAV at tmp from the source; true when it did.
bool Write(Writer writer, const std::string& source, const std::string& tmp) {
  switch (writer) {
    case Writer::WavConversion:
      return Wav2Wav<int16_t>(source, tmp) == 0;
    case Writer::Flac:
      return DecodeLosslessSource(source, "FLAC", tmp).outcome == LosslessDecode::kDecoded;
    case Writer::WavPack:
      return DecodeLosslessSource(source, "WavPack", tmp).outcome == LosslessDecode::kDecoded;
  }
  return false;
}

void SetUpRun() {
  InitSessionLog();
  SetUserAbort(0);
  gSettings.createLogFiles = 0;
  gSettings.logToRegistry = 0;
  gSettings.deleteAfterProcessing = 1;
}

}  // namespace

TEST(TemporaryWavToken, ARunEndedAsItsWriterFinishedLeavesATemporaryKnownAfterTheDiskIsMountedAgain) {
  struct Case {
    const char* what;
    Writer writer;
    const char* source;
  };
  const Case cases[] = {
      {"a WAV source converted", Writer::WavConversion, "in.wav"},
      {"a FLAC source decoded by its library", Writer::Flac, "in.flac"},
      {"a WavPack source decoded by its library", Writer::WavPack, "in.wv"},
  };
  SetUpRun();
  const fs::path dir = MakeTempDir("temporary-token");
  WriteStereoTone(dir / "in.wav", {.seconds = 1.5, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.02});
  ASSERT_TRUE(RunTool("flac", {"-s", "-f", (dir / "in.wav").string(), "-o", (dir / "in.flac").string()}, dir));
  ASSERT_TRUE(RunTool("wavpack", {"-q", "-y", (dir / "in.wav").string(), "-o", (dir / "in.wv").string()}, dir));
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(OwnFileRecordFolder());
    const fs::path seen = dir / "seen.txt";
    fs::remove(seen);
    const std::string source = (dir / c.source).string();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!MountRamDisk(disk)) ::_exit(kNoRamDisk);
      const std::string temporary = (disk / "a_TMP.WAV").string();
      const std::string plain = (disk / "plain.wav").string();
      // The run: the temporary WAV made and marked, written, and the run
      // ended at once.
      std::fflush(nullptr);
      const pid_t run = ::fork();
      if (run == 0) {
        if (CreateOwnFile(temporary, true) < 0) ::_exit(2);
        ::_exit(Write(c.writer, source, temporary) ? 0 : 3);
      }
      int ran = 0;
      if (::waitpid(run, &ran, 0) != run || !WIFEXITED(ran) || WEXITSTATUS(ran) != 0) {
        ::_exit(WIFEXITED(ran) ? 10 + WEXITSTATUS(ran) : 9);
      }
      // What the writer makes of a file no record names.
      if (!Write(c.writer, source, plain)) ::_exit(4);
      const std::vector<uint8_t> unmarked = ReadBytes(plain);
      // Mounted again: the same bytes under the name, another file.
      const std::vector<uint8_t> left = ReadBytes(temporary);
      ::unlink(temporary.c_str());
      WriteBytes(temporary, left);
      PruneOwnFileRecords();
      std::string out = CarriesOwnFileMark(temporary) ? "own" : "not own";
      const bool tailed = left.size() == unmarked.size() + kOwnFileTokenTailBytes &&
                          std::equal(unmarked.begin(), unmarked.end(), left.begin());
      out += tailed ? " unmarked-bytes-then-token" : " other-bytes";
      // The header's sizes are the samples' alone.
      if (unmarked.size() >= 46) {
        out += Little32(unmarked, 42) + 46 == unmarked.size() && Little32(unmarked, 4) + 8 == unmarked.size()
                   ? " real-sizes"
                   : " other-sizes";
      }
      WriteBytes(seen, std::vector<uint8_t>(out.begin(), out.end()));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoRamDisk) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed";
    const std::vector<uint8_t> text = ReadBytes(seen);
    EXPECT_EQ(std::string(text.begin(), text.end()), "own unmarked-bytes-then-token real-sizes");
  }
}

// The size limit of the temporary WAV counts what it holds, not the token
// after it: a file just under the limit stays, a file of the same size that
// holds that much is refused and deleted.
TEST(TemporaryWavToken, TheSizeLimitLeavesTheTokenOut) {
  SetUpRun();
  const fs::path dir = MakeTempDir("temporary-token-limit");
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  fs::remove_all(OwnFileRecordFolder());
  const fs::path seen = dir / "seen.txt";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!MountRamDisk(disk)) ::_exit(kNoRamDisk);
    const off_t held = static_cast<off_t>(kMaxTemporaryWavBytes) - 8;
    const off_t withToken = held + static_cast<off_t>(kOwnFileTokenTailBytes);
    const std::string marked = (disk / "a_TMP.WAV").string();
    const std::string plain = (disk / "b_TMP.WAV").string();
    // Sparse: the RAM disk holds the last page only.
    const int fd = CreateOwnFile(marked, true);
    if (fd < 0 || ::ftruncate(fd, held) != 0) ::_exit(2);
    const int named = ::open(marked.c_str(), O_RDWR | O_CLOEXEC);
    if (named < 0 || !PutOwnFileToken(named) || fs::file_size(marked) != static_cast<uintmax_t>(withToken)) ::_exit(3);
    ::close(named);
    const int other = ::open(plain.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (other < 0 || ::ftruncate(other, withToken) != 0) ::_exit(4);
    ::close(other);
    std::string out = CheckTemporaryWavSize((dir / "a.flac").string(), marked) == 1 ? "kept" : "refused";
    out += fs::exists(marked) ? " there" : " gone";
    out += CheckTemporaryWavSize((dir / "b.flac").string(), plain) == 1 ? " kept" : " refused";
    out += fs::exists(plain) ? " there" : " gone";
    ::close(fd);
    WriteBytes(seen, std::vector<uint8_t>(out.begin(), out.end()));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoRamDisk) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> text = ReadBytes(seen);
  EXPECT_EQ(std::string(text.begin(), text.end()), "kept there refused gone");
}
