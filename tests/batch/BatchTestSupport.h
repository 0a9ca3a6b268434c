#pragma once
// Shared set-up of the batch tests: a fresh settings profile and session, a
// headless user interface writing to a string, a scratch folder made current,
// and generated audio files (WAV of every sample type, MP3 from LAME).
#include <gtest/gtest.h>
#include <lame/lame.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "batch/RunBatch.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "core/UserInterface.h"
#include "support/FileBytes.h"
#include "support/PrivateMountNamespace.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

namespace velmarod::test {

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A tone with a few clicks, as normalised doubles, interleaved.
inline std::vector<double> ToneWithClicks(uint32_t frames, int channels, uint32_t rate) {
  std::vector<double> v(static_cast<size_t>(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i) {
    double x = 0.3 * std::sin(2.0 * M_PI * 440.0 * i / rate) + 0.1 * std::sin(2.0 * M_PI * 1250.0 * i / rate);
    if (i % 9973 == 5000) x = 0.95;
    for (int c = 0; c < channels; ++c) v[static_cast<size_t>(i) * channels + c] = c == 0 ? x : 0.8 * x;
  }
  return v;
}

// A canonical WAV file (16-byte fmt chunk, 44-byte header) of interleaved
// samples in -1..1: tag 1 PCM (8, 16, 24, 32 bits) or 3 IEEE float (32, 64).
inline std::vector<uint8_t> CanonicalWav(const std::vector<double>& interleaved, uint16_t tag, uint16_t bits,
                                         uint16_t channels, uint32_t rate) {
  std::vector<uint8_t> data;
  data.reserve(interleaved.size() * bits / 8);
  for (double x : interleaved) {
    if (tag == 3 && bits == 32) {
      const float f = static_cast<float>(x);
      const auto* p = reinterpret_cast<const uint8_t*>(&f);
      data.insert(data.end(), p, p + 4);
    } else if (tag == 3) {
      const auto* p = reinterpret_cast<const uint8_t*>(&x);
      data.insert(data.end(), p, p + 8);
    } else if (bits == 8) {
      data.push_back(static_cast<uint8_t>(std::lround(x * 127.0) + 128));
    } else {
      const int64_t full = (int64_t{1} << (bits - 1)) - 1;
      const int64_t s = std::llround(x * static_cast<double>(full));
      for (int b = 0; b < bits / 8; ++b) data.push_back(static_cast<uint8_t>((s >> (8 * b)) & 0xFF));
    }
  }
  return WavFileBytes(tag, channels, rate, bits, data);
}

// A canonical WAV file of a tone with clicks in the given format.
inline std::vector<uint8_t> MakeWav(uint16_t tag, uint16_t bits, uint16_t channels, uint32_t rate, double seconds) {
  const uint32_t frames = static_cast<uint32_t>(rate * seconds);
  return CanonicalWav(ToneWithClicks(frames, channels, rate), tag, bits, channels, rate);
}

// MP3 frames from LAME (16-bit stereo tone, its level times scale: 0 gives
// digital silence), without tags.
inline std::vector<uint8_t> MakeMp3Frames(uint32_t rate, double seconds, double scale = 1.0) {
  const uint32_t frames = static_cast<uint32_t>(rate * seconds);
  const std::vector<double> v = ToneWithClicks(frames, 2, rate);
  std::vector<short> pcm(v.size());
  for (size_t i = 0; i < v.size(); ++i) pcm[i] = static_cast<short>(std::lround(v[i] * scale * 32767.0));
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, static_cast<int>(rate));
  lame_set_num_channels(gf, 2);
  lame_set_brate(gf, 128);
  lame_set_quality(gf, 5);
  lame_set_write_id3tag_automatic(gf, 0);
  lame_init_params(gf);
  std::vector<uint8_t> out(frames * 5 / 4 + 7200 * 2);
  const int n = lame_encode_buffer_interleaved(gf, pcm.data(), static_cast<int>(frames), out.data(),
                                               static_cast<int>(out.size()));
  const int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(gf);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// An ID3v2.3 tag with one title frame.
inline std::vector<uint8_t> MakeId3v2(const std::string& title) {
  std::vector<uint8_t> frame = {'T', 'I', 'T', '2'};
  const uint32_t fsize = static_cast<uint32_t>(title.size() + 1);
  for (int s = 24; s >= 0; s -= 8) frame.push_back(static_cast<uint8_t>(fsize >> s));
  frame.push_back(0);
  frame.push_back(0);
  frame.push_back(0);  // ISO-8859-1
  frame.insert(frame.end(), title.begin(), title.end());
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  const uint32_t size = static_cast<uint32_t>(frame.size());
  for (int s = 21; s >= 0; s -= 7) tag.push_back(static_cast<uint8_t>((size >> s) & 0x7F));
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

// A 128-byte ID3v1 block.
inline std::vector<uint8_t> MakeId3v1(const std::string& title) {
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, title.data(), std::min<size_t>(30, title.size()));
  tag[127] = 255;
  return tag;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Runs an action once, the first time the progress window shows a status
// line (the stage the run has reached) while messages are pumped.
class ActAtStatusUi : public HeadlessUi {
 public:
  ActAtStatusUi(std::ostream& out, std::string status, std::function<void()> action)
      : HeadlessUi(out, 0), status_(std::move(status)), action_(std::move(action)) {}
  PendingMessage PeekPendingMessage() override {
    if (!acted && !status_.empty() && GetProgressSnapshot().line2 == status_) {
      acted = true;
      action_();
    }
    return HeadlessUi::PeekPendingMessage();
  }
  bool acted = false;

 private:
  std::string status_;
  std::function<void()> action_;
};

// Every batch test starts from the stored defaults in a scratch folder that
// is current, with a headless interface that writes to `out`.
// Watches a folder for names made in it (created, or moved in).
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  // The names made since the watch began.
  std::vector<std::string> Made() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    while (true) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

// In a child process only: mounts a tmpfs of `bytes` bytes on `folder` in a
// mount namespace of its own. Nothing outside the child sees the mount.
inline bool MountSmallTmpfs(const std::filesystem::path& folder, size_t bytes) {
  if (!EnterPrivateMountNamespace()) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Runs a system tool (looked up in PATH and the system's folders) with its
// output thrown away; true when it ended with status 0.
inline bool RunSystemTool(std::vector<std::string> args) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      ::execv((folder + args[0]).c_str(), argv.data());
    }
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An empty ext4 disk image of `bytes` bytes at image, with room for
// `inodes` files and folders (0: mkfs.ext4's own count). False when
// mkfs.ext4 is missing or fails.
inline bool MakeExt4Image(const std::filesystem::path& image, size_t bytes, int inodes = 0) {
  std::filesystem::remove(image);
  {
    std::ofstream out(image, std::ios::binary);
    if (!out) return false;
  }
  std::filesystem::resize_file(image, bytes);
  std::vector<std::string> args = {"mkfs.ext4", "-q", "-F", "-m", "0"};
  if (inodes > 0) {
    args.push_back("-N");
    args.push_back(std::to_string(inodes));
  }
  args.push_back(image.string());
  return RunSystemTool(args);
}

// An empty exFAT disk image of `bytes` bytes at image. False when
// mkfs.exfat is missing or fails.
inline bool MakeExfatImage(const std::filesystem::path& image, size_t bytes) {
  std::filesystem::remove(image);
  {
    std::ofstream out(image, std::ios::binary);
    if (!out) return false;
  }
  std::filesystem::resize_file(image, bytes);
  return RunSystemTool({"mkfs.exfat", image.string()});
}

// In a child process only, as root: mounts the ext4 image on folder through
// a loop device, in a mount namespace of its own (the loop device goes when
// the namespace does).
inline bool MountExt4Image(const std::filesystem::path& image, const std::filesystem::path& folder) {
  if (::geteuid() != 0 || !EnterPrivateMountNamespace()) return false;
  return RunSystemTool({"mount", "-t", "ext4", "-o", "loop", image.string(), folder.string()});
}

// What RunWithExt4Image gives when the image could not be mounted.
inline constexpr int kNoLoopDisk = 77;

// Runs work in a child process with the ext4 image mounted on folder
// (MountExt4Image: as root only). Returns the child's exit status: what
// work returned, or kNoLoopDisk when the image could not be mounted; -1 when
// the child could not be started or did not end by itself.
inline int RunWithExt4Image(const std::filesystem::path& image, const std::filesystem::path& folder,
                            const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!MountExt4Image(image, folder)) ::_exit(kNoLoopDisk);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class BatchTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    dir = MakeTempDir("batch");
    std::filesystem::current_path(dir);
    ui = std::make_unique<HeadlessUi>(out, 0);
    InstallUserInterface(ui.get());
    ResetCommandLineValues();
    InitSettingsDefaults();
    LoadGlobalSettings();
    gSettings.warnLowDiskSpace = 0;
    gSettings.restoreAfterProcessing = 0;
    gSettings.createLogFiles = 1;
    gSettings.disableParallelProcessing = 0;
    SetUnattendedMode(1);
    ClearSessionLog();
    ClearFinalReport();
    SetUserAbort(0);
    SetAudioErrorCode(kAudioErrorNone);
  }
  void TearDown() override {
    InstallUserInterface(nullptr);
    SetUnattendedMode(0);
    SetUserAbort(0);
    SetAudioErrorCode(kAudioErrorNone);
    std::filesystem::current_path(TestRoot());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

  // Runs list in a child process in which the folder `small` is a tmpfs of
  // `bytes` bytes, and keeps in dir what the test looks at afterwards: the
  // final report (report.txt), what stays in the list (remaining.txt),
  // whether the run had a problem (problem.txt: "problem" or "none") and the
  // names left in `small` (destination-folder.txt, one a line). Returns the
  // child's exit status: 0 when it ran, 77 when the machine gives no private
  // mount namespace, -1 when it did not end normally.
  int RunBatchOnSmallDisk(const std::string& list, const std::filesystem::path& small, size_t bytes) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      if (!MountSmallTmpfs(small, bytes)) ::_exit(77);
      SetMainFileList(list);
      RunBatch(ui->GetMainWindow());
      WriteBytes(dir / "report.txt", GetFinalReport());
      WriteBytes(dir / "remaining.txt", GetMainFileList());
      WriteBytes(dir / "problem.txt", std::string(GetLastBatchOutcome().problem ? "problem" : "none"));
      std::string left;
      for (const auto& e : std::filesystem::directory_iterator(small)) left += e.path().filename().string() + "\n";
      WriteBytes(dir / "destination-folder.txt", left);
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::filesystem::path dir;
  std::ostringstream out;
  std::unique_ptr<HeadlessUi> ui;
};

}  // namespace velmarod::test
