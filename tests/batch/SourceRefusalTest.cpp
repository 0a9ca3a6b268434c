// Sources the program refuses at once, run as a user runs it: names that
// lead to no regular file (a named pipe, a device, a folder, a socket), and
// WAV files far beyond the length limit. The run ends in seconds with a
// failure status and a reason naming the file, and leaves no file behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/HostileContainers.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Far longer than any of these runs needs, even on a busy machine; a run
// that waits on a pipe never ends by itself and is killed at this limit.
constexpr std::chrono::seconds kRunLimit{25};

class SourceRefusalTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    // A name refused before the entry begins keeps its name; a file refused
    // while it is read has taken its old-suffix name first.
    WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  }
  struct Outcome {
    bool ended = false;
    int status = -1;
    std::string output;
  };
  Outcome RunProgram(const std::vector<std::string>& args) {
    const fs::path exe = BuiltProgramPath();
    Outcome o;
    int wait = 0;
    // Only the program may hold the store while it runs.
    CloseSettingsStore();
    o.ended = RunProgramWithin(exe, dir, args, kRunLimit, wait, o.output);
    o.status = o.ended && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return o;
  }
  // The names in the folder, without the log file of the run.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "velmarod4_log.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A unix-domain socket bound to a name in the folder.
bool MakeSocketFile(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

// No other program writes into the pipe: opening it to read would wait for
// ever, and a Stop or Ctrl-C with it.
TEST_F(SourceRefusalTest, ANamedPipeEndsTheRunAtOnceAndLeavesNoFile) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  ASSERT_EQ(::mkfifo((dir / "ff.wav").c_str(), 0644), 0);
  const Outcome o = RunProgram({"/tbm", "ff.wav"});
  ASSERT_TRUE(o.ended) << "the run was still waiting after " << kRunLimit.count() << " s:\n" << o.output;
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("ff.wav was not processed: it is a named pipe (FIFO), not a file. Only files that hold "
                          "a recording can be processed."),
            std::string::npos)
      << o.output;
  EXPECT_EQ(Names(), std::vector<std::string>{"ff.wav"});
}

// A list file that cannot be read (a named pipe, a folder, a device, a
// missing file) ends the run at once with that reason alone: nobody running
// it unattended is told to click Browse.
TEST_F(SourceRefusalTest, AListFileThatCannotBeReadIsRefusedWithItsOwnReasonOnly) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.txt");
  fs::create_symlink("/dev/null", dir / "null.txt");
  WriteBytes(dir / "good.wav", MakeWav(1, 16, 2, 44100, 0.5));
  const struct {
    const char* name;
    const char* said;
  } cases[] = {
      {"pipe.txt", "Could not read the list file pipe.txt given with /fl=. Reason: not a regular file."},
      {"folder.txt", "\"folder.txt\" given with /fl= is a folder, not a list file."},
      {"null.txt", "Could not read the list file null.txt given with /fl=. Reason: not a regular file."},
      {"missing.txt",
       "Could not read the list file missing.txt given with /fl=. Reason informed by the system: No such file or "
       "directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunProgram({"/tbm", std::string("/fl=") + c.name});
    ASSERT_TRUE(o.ended) << o.output;
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("/fl= takes a list file"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Empty file list"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Browse"), std::string::npos) << o.output;
  }
  // The recording beside them was never touched.
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder.txt", "good.wav", "null.txt", "pipe.txt"}));
}

TEST_F(SourceRefusalTest, NamesOfNoRegularFileAreRefusedHoweverTheyAreListed) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  ASSERT_EQ(::mkfifo((dir / "ff.wav").c_str(), 0644), 0);
  fs::create_symlink("/dev/urandom", dir / "urandom.mp3");
  fs::create_directories(dir / "folder.wav");
  ASSERT_TRUE(MakeSocketFile(dir / "sock.wav"));
  WriteBytes(dir / "good.wav", MakeWav(1, 16, 2, 44100, 1.0));
  ASSERT_TRUE(WriteTextFile((dir / "list.txt").string(), "ff.wav\ngood.wav\n", TextFileWriter::Mode::Truncate));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reason;
    bool goodMade;
  };
  const Case cases[] = {
      {"a link to a device", {"/tbm", "urandom.mp3"},
       "urandom.mp3 was not processed: it is a link to /dev/urandom, a character device, not a file.", false},
      {"a folder", {"/tbm", "folder.wav"}, "folder.wav was not processed: it is a folder, not a file.", false},
      {"a socket", {"/tbm", "sock.wav"}, "sock.wav was not processed: it is a socket, not a file.", false},
      {"a pipe in a list file", {"/tbm", "/fl=list.txt"},
       "ff.wav was not processed: it is a named pipe (FIFO), not a file.", true},
      {"a pipe found by All", {"/tbm", "/fl=*"}, "ff.wav was not processed: it is a named pipe (FIFO), not a file.",
       true},
  };
  const std::vector<std::string> before = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = RunProgram(c.args);
    ASSERT_TRUE(o.ended) << o.output;
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(c.reason), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("urandom_OLD"), std::string::npos) << o.output;
    if (c.goodMade) {
      EXPECT_NE(o.output.find("Success: good_NEW.wav is the new file"), std::string::npos) << o.output;
      EXPECT_TRUE(fs::remove(dir / "good_NEW.wav"));
      // The recording took its old-suffix name; it gets its own back.
      fs::rename(dir / "good_OLD.wav", dir / "good.wav");
    }
    EXPECT_EQ(Names(), before);
  }
}

// Containers made to send the system's demuxer round without end, past the
// end of its stack: listed before a whole recording, each is refused with
// its reason before any decoder sees it, and the recording after it is
// restored.
TEST_F(SourceRefusalTest, ContainersThatLeadTheDemuxerRoundWithoutEndAreRefusedAndTheRunGoesOn) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 2.0));
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } rows[] = {
      {"mkv_seek_loop.mka", hostile::MkaSeekHeadNamingItself(),
       "Source file \"mkv_seek_loop_OLD.mka\" was not read: its seek head at byte 42 names a seek head at byte 42, "
       "at or before its own place, which leads a decoder round without end."},
      {"udta_nest.m4a", hostile::M4aOfNestedBoxes(60000),
       "Source file \"udta_nest_OLD.m4a\" was not read: its movie box nests boxes more than 16 deep, deeper than "
       "any recording has."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WriteBytes(dir / r.name, r.bytes);
    const std::vector<std::string> before = Names();
    // The same command again gives the same refusal.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const Outcome o = RunProgram({"/tbm", r.name, "take.wav"});
      ASSERT_TRUE(o.ended) << o.output;
      EXPECT_EQ(o.status, 1) << o.output;
      EXPECT_NE(o.output.find(r.reason), std::string::npos) << o.output;
      EXPECT_NE(o.output.find("Success: take_NEW.wav is the new file"), std::string::npos) << o.output;
      EXPECT_TRUE(fs::remove(dir / "take_NEW.wav"));
      // The recording took its old-suffix name; it gets its own back.
      fs::rename(dir / "take_OLD.wav", dir / "take.wav");
      EXPECT_EQ(Names(), before);
    }
    fs::remove(dir / r.name);
  }
}

// 4.3 GB of audio in an RF64 file (the data a hole that takes no disk room):
// refused at once for its length, not read for minutes and called damaged.
TEST_F(SourceRefusalTest, AWavFileBeyondTheLengthLimitIsRefusedAtOnceForItsLength) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  WriteSparseLargeWav(dir / "long.wav", true, 2, 44100, 16, 4300000000ull);
  const Outcome o = RunProgram({"/tbm", "long.wav"});
  ASSERT_TRUE(o.ended) << o.output;
  EXPECT_EQ(o.status, 1) << o.output;
  // The listed file took its old-suffix name before it was read.
  EXPECT_NE(o.output.find("Source file \"long_OLD.wav\" is too long. Maximum length is 180 minutes"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("decoder"), std::string::npos) << o.output;
  // Refused, it has its listed name again.
  EXPECT_NE(o.output.find("long_OLD.wav was renamed back to long.wav."), std::string::npos) << o.output;
  EXPECT_EQ(Names(), std::vector<std::string>{"long.wav"});
}

// The forms of WAV files beyond 4 GB, each of 4,617,089,843 bytes holding
// 2 s of audio and then zeros (a hole that takes no disk room): refused for
// their length at once, from the header. The placeholder size of an RF64 or
// BW64 form ends 4 GB into the file, where only zeros follow: a search for
// the RIFF form through them must not take minutes.
TEST_F(SourceRefusalTest, EveryFormOfWavBeyondTheLengthLimitIsRefusedAtOnce) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  constexpr uint64_t kFileBytes = 4617089843ull;
  std::vector<int16_t> tone(2 * 44100 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i / 2 * 0.0627));
  const std::vector<uint8_t> pcm = Pcm16Bytes(tone);
  struct Case {
    const char* name;
    LargeWavForm form;
    uint64_t headerBytes;
  };
  const Case cases[] = {
      {"rf64", {"RF64", 0}, 80},
      {"rf64table", {"RF64", 2}, 104},
      {"bw64", {"BW64", 0}, 80},
      {"bw64table", {"BW64", 1}, 92},
      {"riff", {"RIFF", 0}, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".wav";
    WriteSparseLargeWav(dir / name, c.form, 2, 44100, 16, kFileBytes - c.headerBytes, pcm);
    ASSERT_EQ(fs::file_size(dir / name), kFileBytes);
    const Outcome o = RunProgram({"/tbm", name});
    ASSERT_TRUE(o.ended) << "still running after " << kRunLimit.count() << " s:\n" << o.output;
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("Source file \"" + std::string(c.name) + "_OLD.wav\" is too long. Maximum length is 180 "
                            "minutes"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("decoder"), std::string::npos) << o.output;
    // The refused file takes its own name back.
    EXPECT_NE(o.output.find(std::string(c.name) + "_OLD.wav was renamed back to " + name + "."), std::string::npos)
        << o.output;
    EXPECT_EQ(Names(), std::vector<std::string>{name});
    fs::remove(dir / name);
  }
}

