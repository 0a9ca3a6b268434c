#include "codec/DecoderProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/DecodeReport.h"
#include "codec/DecodeSource.h"
#include "codec/WrittenWavMeasure.h"
#include "codec/graph/WavDestElement.h"
#include "codec/graph/FilterGraph.h"
#include "core/AudioError.h"
#include "core/EntryContext.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RegularFile.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/WholeWrite.h"
#include "core/UserInterface.h"
#include "dsp/SampleLevels.h"

extern char** environ;

namespace velmarod {

namespace {

std::mutex gPathLock;
std::string gPath;
bool gPathSet = false;
std::atomic<int> gSignalForTest{0};
std::atomic<void (*)(pid_t)> gStartedForTest{nullptr};
std::atomic<DecoderFaultForTest> gFaultForTest{DecoderFaultForTest::kNone};

// The limits a decoder never reaches with a real file, each for one source
// on top of what the decoder took for the sources before it: a gigabyte of
// data (a demuxer that swells without end stops there), and processor time
// of two minutes and half a minute more for every megabyte of the source (a
// decoder that goes round without end stops there; a real file takes a
// small part of it). A decoder that still holds more than half a gigabyte
// after a source serves no more, so that no decoder ever holds more than
// one and a half.
constexpr rlim_t kDataLimitBytes = rlim_t{1} << 30;
constexpr rlim_t kMostDataHeldBetweenSources = kDataLimitBytes / 2;
constexpr uint64_t kCpuSecondsAtLeast = 120;
constexpr uint64_t kCpuSecondsPerMegabyte = 30;

// The threads a decoder may run: a real decode of Ogg, MP4, Matroska, FLAC
// or MP3 runs five (the decoder's two, the graph's streaming threads); a
// demuxer that starts them without end is ended long before they take the
// machine, and before their stacks (8 MB each) fill the data limit, where
// starting one more would merely fail. Counted ten times a second; the exit
// status of a decoder ended so.
constexpr int kMostDecoderThreads = 64;
constexpr int kThreadsCheckedEvery = 5;  // progress looks, 20 ms apart
constexpr int kEndedByThreadBound = 3;

// A decoder that gives no sign of work (tells nothing, writes nothing) for
// longer than its graph may stall, twice over, after the time its graph may
// take to start, is ended by the run: a deadlock or a wait on nothing in the
// decoder holds its own time-outs too. Never less than ten seconds, which a
// busy machine may take to start a decoder.
constexpr uint32_t kLeastAnswerWaitMs = 10000;

// A record of the pipe: its type, its length (4 bytes, least significant
// first), then that many bytes.
void PutRecord(std::string& to, char type, const std::string& payload) {
  to.push_back(type);
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  to += payload;
}

constexpr size_t kRecordHeaderBytes = 5;

uint32_t StatedLength(const std::string& from) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(from[1 + static_cast<size_t>(i)])) << (8 * i);
  return n;
}

// Takes the first whole record off from; false while none is whole. For the
// request, which the run itself wrote.
bool TakeRecord(std::string& from, char& type, std::string& payload) {
  if (from.size() < kRecordHeaderBytes) return false;
  const uint32_t n = StatedLength(from);
  if (from.size() - kRecordHeaderBytes < n) return false;
  type = from[0];
  payload.assign(from, kRecordHeaderBytes, n);
  from.erase(0, kRecordHeaderBytes + size_t{n});
  return true;
}

// The records a decoder sends the run, each with the most bytes a real
// decoder ever puts in one: a record that states more is the decoder's
// failure, found from its header alone, before its bytes are waited for or
// kept.
struct RecordKind {
  char type;
  const char* what;
  uint32_t mostBytes;
};
constexpr RecordKind kRecordKinds[] = {
    {'P', "progress record", 32},
    {'L', "session log", 64u << 20},
    {'D', "report line", 1u << 20},
    {'F', "disk-full note", 32},
    {'T', "tag", 16u << 20},
    {'R', "reason", 4096},
    {'E', "end of its decode", 256},
    {'K', "sign that GStreamer is starting", 0},
    {'V', "word that it is ready", 8},
    {'w', "error number of its writer", 32},
    {'G', "picture", 32u << 20},
    {'H', "size of a picture left out", 32},
};
// All a decoder may send for one source.
constexpr uint64_t kMostRecordBytesOfOneSource = uint64_t{128} << 20;

const RecordKind* KindOf(char type) {
  for (const RecordKind& kind : kRecordKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

// What the run takes off the records its decoder sent.
enum class Taken { kNone, kRecord, kJunk };

// Takes the first whole record off from, checked against its kind; kJunk
// with why when what begins there is no record a decoder sends.
Taken TakeCheckedRecord(std::string& from, char& type, std::string& payload, std::string& why) {
  if (from.empty()) return Taken::kNone;
  const RecordKind* kind = KindOf(from[0]);
  if (kind == nullptr) {
    why = Format("it sent bytes that are no record of a decoder (0x%02X where a record begins)",
                 static_cast<unsigned>(static_cast<uint8_t>(from[0])));
    return Taken::kJunk;
  }
  if (from.size() < kRecordHeaderBytes) return Taken::kNone;
  const uint32_t n = StatedLength(from);
  if (n > kind->mostBytes) {
    why = Format("it sent a %s of %u bytes, more than the %u bytes one may hold", kind->what, n, kind->mostBytes);
    return Taken::kJunk;
  }
  return TakeRecord(from, type, payload) ? Taken::kRecord : Taken::kNone;
}

uint64_t NumberOf(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// The token of the run's record of the temporary WAV, as the decoder's WAV
// writer puts it into the file (record 'H' of a request: the two sizes, then
// a zero byte and the tail): the decoder does not look at the run's records
// itself.
std::string OwnFileTokenRecord(const OwnFileTokenBytes& token) {
  return std::to_string(token.riffSize) + " " + std::to_string(token.dataBytes) + std::string(1, '\0') + token.tail;
}

OwnFileTokenBytes OwnFileTokenFromRecord(const std::string& payload) {
  OwnFileTokenBytes token;
  const size_t cut = payload.find('\0');
  unsigned long riff = 0, data = 0;
  if (cut == std::string::npos || std::sscanf(payload.substr(0, cut).c_str(), "%lu %lu", &riff, &data) != 2)
    return token;
  token.riffSize = static_cast<uint32_t>(riff);
  token.dataBytes = static_cast<uint32_t>(data);
  token.tail = payload.substr(cut + 1);
  return token;
}

// The running program's own file.
std::string ThisProgram() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

// The decoder beside the program at programPath, whether it can be started
// or not; "" when programPath names no folder.
std::string DecoderBeside(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  if (slash == std::string::npos) return std::string();
  return programPath.substr(0, slash + 1) + "velmarod-decoder";
}

std::string DecoderBesideProgram() {
  const std::string beside = DecoderBeside(ThisProgram());
  return !beside.empty() && ::access(beside.c_str(), X_OK) == 0 ? beside : std::string();
}

// Whether the run without a decoder was said in this run.
std::atomic<bool> gNoDecoderSaid{false};

// What the samples of the temporary WAV the decoder wrote hold, and how
// many frames at which rate: the rest of what was measured while it wrote,
// or, where that cannot be finished (a file put in its place meanwhile),
// all of it again.
bool MeasureWrittenWav(WrittenWavMeasure& measure, const std::string& path, SampleLevels& levels, uint64_t& frames,
                       uint32_t& rate) {
  if (measure.Finish(levels)) {
    frames = measure.Frames();
    rate = measure.Rate();
    return true;
  }
  WrittenWavMeasure again(path, gSettings.deleteAfterProcessing != 0);
  if (!again.Finish(levels)) return false;
  frames = again.Frames();
  rate = again.Rate();
  return true;
}

struct DecoderEnd {
  bool told = false;
  bool result = false;
  bool damaged = false;
  bool known = false;
  uint64_t nonFinite = 0;
  uint64_t frames = 0;
  uint32_t rate = 0;
};

// The end of a decode as the decoder told it: six numbers, nothing else.
bool ReadDecoderEnd(const std::string& payload, DecoderEnd& end) {
  unsigned result = 0, damaged = 0, known = 0;
  unsigned long long nonFinite = 0, frames = 0;
  unsigned rate = 0;
  int used = 0;
  if (std::sscanf(payload.c_str(), "%u %u %u %llu %llu %u%n", &result, &damaged, &known, &nonFinite, &frames, &rate,
                  &used) != 6 ||
      static_cast<size_t>(used) != payload.size() || result > 1 || damaged > 1 || known > 1)
    return false;
  end.told = true;
  end.result = result != 0;
  end.damaged = damaged != 0;
  end.known = known != 0;
  end.nonFinite = nonFinite;
  end.frames = frames;
  end.rate = rate;
  return true;
}

// Writes what the pipe takes now of bytes (it never waits); how many bytes
// went, 0 when none could, -1 when the pipe takes nothing any more. A
// broken pipe is an error of the write, never a signal that ends the run.
ssize_t WriteSome(int fd, const std::string& bytes) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (n < 0) return err == EAGAIN ? 0 : -1;
  return n;
}

// A decoder the run started: its process (the leader of a process group of
// its own, which the helpers it starts share) and the run's ends of its
// pipes, neither of which ever waits.
struct StartedDecoder {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  // The run's language as this decoder was last told it: it is told again
  // only when it changed.
  bool translationsTold = false;
  std::vector<std::string> english;
  std::vector<std::string> translated;
};

// How long a decoder that closed its pipe may take to end by itself.
constexpr uint32_t kClosedPipeGraceMs = 5000;
// How long the end of a decoder that was killed is waited for: one held in
// the kernel (a disk that does not answer) is reaped later instead.
constexpr uint32_t kKilledEndWaitMs = 10000;

// Decoders killed that could not be reaped yet.
std::mutex gLeftOverLock;
std::vector<pid_t> gLeftOver;

void ReapLeftOverDecoders() {
  std::lock_guard<std::mutex> hold(gLeftOverLock);
  std::erase_if(gLeftOver, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Waits up to ms for the decoder to end, the user's Stop ending the wait
// too; true with its status once it ended.
bool WaitForDecoderEnd(StartedDecoder& decoder, uint32_t ms, int& status) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    const pid_t r = ::waitpid(decoder.pid, &status, WNOHANG);
    if (r == decoder.pid) {
      decoder.pid = -1;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      decoder.pid = -1;
      status = 0;
      return true;
    }
    if (GetTickCountMs() - start >= ms || GetUserAbort() != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends the decoder and the helpers it started, closes the run's ends of its
// pipes and reaps it (later, should the system hold it).
void EndDecoder(StartedDecoder& decoder) {
  if (decoder.to >= 0) ::close(decoder.to);
  if (decoder.from >= 0) ::close(decoder.from);
  decoder.to = decoder.from = -1;
  if (decoder.pid <= 0) return;
  // The group while its leader is not reaped: its number is not anyone
  // else's then.
  ::kill(-decoder.pid, SIGKILL);
  ::kill(decoder.pid, SIGKILL);
  const uint32_t start = GetTickCountMs();
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(decoder.pid, &status, WNOHANG);
    if (r == decoder.pid || (r < 0 && errno != EINTR)) break;
    if (GetTickCountMs() - start >= kKilledEndWaitMs) {
      LogLine(Format("The decoder (process %d) was ended and has not gone yet", static_cast<int>(decoder.pid)));
      std::lock_guard<std::mutex> hold(gLeftOverLock);
      gLeftOver.push_back(decoder.pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  decoder.pid = -1;
}

// Starts the decoder at path in a process group of its own, with its pipes;
// false with why when it cannot be started.
bool StartDecoder(const std::string& path, StartedDecoder& decoder, std::string& why) {
  int toChild[2];
  int fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) {
    why = "no pipe to it could be made: " + GetSystemErrorText(errno);
    return false;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    why = "no pipe from it could be made: " + GetSystemErrorText(errno);
    ::close(toChild[0]);
    ::close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In a process group of its own, so that a Ctrl-C reaches the run alone,
  // which then ends it; with no signal held back or ignored.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXCPU}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string program = path;
  std::string mode = "--decode";
  char* argv[] = {program.data(), mode.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (spawned != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    why = GetSystemErrorText(spawned);
    return false;
  }
  ::fcntl(toChild[1], F_SETFL, ::fcntl(toChild[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(fromChild[0], F_SETFL, ::fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
  decoder.pid = pid;
  decoder.to = toChild[1];
  decoder.from = fromChild[0];
  if (auto started = gStartedForTest.load()) started(pid);
  return true;
}

// How the decoder ended, for the report: a signal's name and number, or
// its exit status.
std::string DecoderEndText(int status) {
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    if (s == SIGXCPU) return Format("signal %d: the processor time it may take ran out", s);
    return Format("signal %d", s);
  }
  if (WIFEXITED(status)) return Format("exit status %d", WEXITSTATUS(status));
  return "it could not be waited for";
}

// How many threads this process runs; 0 when that cannot be read.
int ThreadsOfThisProcess() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nThreads:");
  return line == nullptr ? 0 : std::atoi(line + 9);
}

// Ends the decoder when it runs more threads than any real decode: the run
// is told why, then the process ends at once (its threads with it).
template <typename Send>
void EndOnRunawayThreads(const Send& send) {
  if (ThreadsOfThisProcess() <= kMostDecoderThreads) return;
  send('R', Format("it started more than %d threads", kMostDecoderThreads));
  ::_exit(kEndedByThreadBound);
}

// A thread that waits for ever, started without end by a test's fault.
void* WaitForEver(void*) {
  for (;;) ::pause();
}

void BeginFaultForTest(DecoderFaultForTest fault) {
  if (fault == DecoderFaultForTest::kStandStill) {
    ::raise(SIGSTOP);
  } else if (fault == DecoderFaultForTest::kEndlessThreads) {
    std::thread([] {
      for (;;) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 65536);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        pthread_create(&thread, &attributes, &WaitForEver, nullptr);
        pthread_attr_destroy(&attributes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
  }
}

uint32_t AnswerLimitMs() {
  const auto load = static_cast<uint32_t>(std::max(0, GetGraphLoadTimeoutMs()));
  const auto stall = static_cast<uint32_t>(std::max(0, GetGraphStallTimeoutMs()));
  return std::max(kLeastAnswerWaitMs, load + 2 * stall);
}

// The run's watch on a decoder that may stop answering: a sign of work is
// anything it tells, or a new size of the temporary WAV it writes. The clock
// stands still while the run is held.
class AnswerWatch {
 public:
  explicit AnswerWatch(std::string destPath)
      : destPath_(std::move(destPath)), limitMs_(AnswerLimitMs()), last_(GetTickCountMs()) {}
  void NoteTold() { last_ = GetTickCountMs(); }
  // True when the decoder has given no sign of work for longer than it may.
  bool Overdue() {
    const int64_t size = GetFileLength(destPath_);
    if (size != size_) {
      size_ = size;
      last_ = GetTickCountMs();
    }
    return GetTickCountMs() - last_ > limitMs_;
  }
  std::string How() const { return Format("it did not answer for %u seconds", (limitMs_ + 999) / 1000); }

 private:
  std::string destPath_;
  uint32_t limitMs_;
  uint32_t last_;
  int64_t size_ = -1;
};

// The refusal a decoder's source meets on the calling thread while a route
// that needs no decoder process is still to come, else null.
thread_local DecoderRefusalHeld* tHeld = nullptr;

// A decoder's failure is its source's refusal: logged, and said in the
// report unless a route that needs no decoder process is still to come
// (what: what the decoder did, after "the system's decoder ").
void ReportDecoderRefusal(const std::string& sourcePath, const std::string& logLine, const std::string& reportLine,
                          const std::string& what) {
  if (tHeld != nullptr) {
    LogLine(logLine + "; the program's own MPEG decoder is tried");
    tHeld->Hold(reportLine, sourcePath, what);
    return;
  }
  LogLine(logLine + ": the file is not decoded");
  ReportDecodeLine(reportLine, sourcePath);
}

void ReportDecoderStopped(const std::string& sourcePath, const std::string& how) {
  const char* english =
      "Source file \"%s\" could not be decoded: the decoder stopped (%s). It was not restored, and the source file "
      "was kept.";
  ReportDecoderRefusal(sourcePath, "The decoder of source file " + sourcePath + " stopped (" + how + ")",
                       FormatLocalized(english, Translate(english), GetFileNamePart(sourcePath), how),
                       "stopped (" + how + ")");
}

// A length as the report gives it: seconds, and the frames at their rate.
std::string LengthText(uint64_t frames, uint32_t rate) {
  return Format("%.1lf s (%I64u frames at %u Hz)", rate == 0 ? 0.0 : static_cast<double>(frames) / rate, frames, rate);
}

// The frames the file at path holds after the writer's header, by its size,
// and their rate; false when it is no WAV file of the writer's header.
bool CountWrittenFile(const std::string& path, uint64_t& frames, uint32_t& rate) {
  const int fd = OpenRegularFile(path, FollowLinks::No);
  if (fd < 0) return false;
  uint8_t h[kWrittenWavHeaderBytes];
  WrittenWavHeader header;
  struct stat st {};
  const bool read = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!read || !ParseWrittenWavHeader(h, header)) return false;
  const uint32_t frameBytes = static_cast<uint32_t>(header.channels) * header.bits / 8;
  if (frameBytes == 0) return false;
  // The token of the program's record after the samples is none of them.
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size >= kWrittenWavHeaderBytes + kOwnFileTokenTailBytes && EndsWithOwnFileToken(path))
    size -= kOwnFileTokenTailBytes;
  frames = size > kWrittenWavHeaderBytes ? (size - kWrittenWavHeaderBytes) / frameBytes : 0;
  rate = header.rate;
  return true;
}

// The decoder said it decoded saidFrames at saidRate, and the temporary WAV
// it wrote holds something else: that source's refusal.
void ReportDecoderWordDiffers(const std::string& sourcePath, const std::string& destPath, uint64_t saidFrames,
                              uint32_t saidRate, bool counted, uint64_t frames, uint32_t rate) {
  const std::string said = LengthText(saidFrames, saidRate);
  const std::string held = counted ? LengthText(frames, rate) : std::string("no audio that could be counted");
  const std::string logLine = "The decoder of source file " + sourcePath + " said it decoded " + said +
                              ", and its temporary file " + destPath + " holds " + held;
  if (counted) {
    const char* english =
        "Source file \"%s\" could not be decoded: its decoder said it decoded %s, but wrote %s. It was not restored, "
        "and the source file was kept.";
    ReportDecoderRefusal(sourcePath, logLine,
                         FormatLocalized(english, Translate(english), GetFileNamePart(sourcePath), said, held),
                         "said it decoded " + said + ", but wrote " + held);
  } else {
    const char* english =
        "Source file \"%s\" could not be decoded: its decoder said it decoded %s, but what it wrote holds no audio "
        "that could be counted. It was not restored, and the source file was kept.";
    ReportDecoderRefusal(sourcePath, logLine,
                         FormatLocalized(english, Translate(english), GetFileNamePart(sourcePath), said),
                         "said it decoded " + said + ", but what it wrote holds no audio that could be counted");
  }
}

// ---------------------------------------------------------------- the decoders' preparation

// The longest a decoder may take to start GStreamer: where the system's list
// of plugins is missing or out of date (a new account, a plugin updated),
// GStreamer makes it first, which takes minutes on a busy machine.
std::atomic<uint32_t> gPreparationLimitMs{30u * 60u * 1000u};
// After this long the user is told what the wait is for.
constexpr uint32_t kPreparationShownAfterMs = 300;

// The list of plugins is made or brought up to date once, by the first
// decoder started; any other waits for it. Given up only when it took
// longer than its limit: every later source would wait as long again.
enum class Preparation { kNotYet, kUnderWay, kDone, kGivenUp };
std::mutex gPrepareLock;
std::condition_variable gPrepareChange;
Preparation gPreparation = Preparation::kNotYet;
std::string gGivenUpBecause;
bool gPreparationLogged = false;

// Decoders started and ready that serve no source now.
std::mutex gIdleLock;
std::vector<StartedDecoder> gIdle;

// The status line of the calling thread's entry, else the window's.
std::string StatusNow() {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    return context->status;
  }
  return GetProgressLine2();
}

enum class Readiness { kReady, kStopped, kFailed, kTimedOut };

// Waits for a decoder just started to have started GStreamer, which it says
// all along; its time counts against no source. The user sees what is
// waited for once the wait is more than a moment.
Readiness AwaitReady(StartedDecoder& decoder, std::string& why) {
  const uint32_t start = GetTickCountMs();
  uint32_t lastSign = start;
  const uint32_t limitMs = gPreparationLimitMs.load();
  std::string shownOver;
  bool shown = false;
  std::string received;
  Readiness readiness = Readiness::kFailed;
  for (;;) {
    if (GetUserAbort() != 0) {
      readiness = Readiness::kStopped;
      break;
    }
    pollfd p{decoder.from, POLLIN, 0};
    bool closed = false;
    if (::poll(&p, 1, 100) > 0) {
      char block[4096];
      const ssize_t n = ::read(decoder.from, block, sizeof block);
      if (n > 0) {
        received.append(block, static_cast<size_t>(n));
        lastSign = GetTickCountMs();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closed = true;
      }
    }
    char type = 0;
    std::string payload;
    Taken taken;
    bool told = false;
    while ((taken = TakeCheckedRecord(received, type, payload, why)) == Taken::kRecord) {
      if (type == 'V') {
        told = true;
        if (payload != "1") why = "GStreamer could not be started in it";
        readiness = payload == "1" ? Readiness::kReady : Readiness::kFailed;
        break;
      }
      if (type != 'K') {
        taken = Taken::kJunk;
        why = "it sent a record of its decode before it was ready";
        break;
      }
    }
    if (told || taken == Taken::kJunk) break;
    if (closed) {
      int status = 0;
      why = WaitForDecoderEnd(decoder, kClosedPipeGraceMs, status)
                ? "it ended while GStreamer started in it (" + DecoderEndText(status) + ")"
                : "it closed its pipe while GStreamer started in it, and did not end";
      break;
    }
    const uint32_t now = GetTickCountMs();
    if (now - lastSign > AnswerLimitMs()) {
      why = Format("it did not answer for %u seconds while GStreamer started in it", (AnswerLimitMs() + 999) / 1000);
      break;
    }
    if (now - start > limitMs) {
      why = limitMs >= 120000
                ? Format("GStreamer took longer than %u minutes to make the list of its plugins", limitMs / 60000)
                : Format("GStreamer took longer than %u seconds to make the list of its plugins", limitMs / 1000);
      readiness = Readiness::kTimedOut;
      break;
    }
    if (!shown && now - start > kPreparationShownAfterMs) {
      shown = true;
      shownOver = StatusNow();
      SetProgressStatus(Translate("Preparing the decoders..."));
      std::lock_guard<std::mutex> hold(gPrepareLock);
      if (!std::exchange(gPreparationLogged, true))
        LogLine("Preparing the decoders: GStreamer makes or brings up to date the list of its plugins");
    }
    PumpPendingMessages();
  }
  if (shown) {
    SetProgressStatus(shownOver);
    if (readiness == Readiness::kReady)
      LogLine(Format("The decoders are ready (%.1lf s)", (GetTickCountMs() - start) / 1000.0));
  }
  return readiness;
}

// Whether a decoder that served no source for a while is still there.
bool StillThere(StartedDecoder& decoder) {
  int status = 0;
  if (::waitpid(decoder.pid, &status, WNOHANG) != 0) {
    decoder.pid = -1;
    return false;
  }
  pollfd p{decoder.from, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// A ready decoder for the calling thread: one that serves no source, else
// one started now, once the list of plugins is made. False with why when
// none could be made ready (stopped: the user stopped meanwhile).
bool TakeReadyDecoder(const std::string& path, StartedDecoder& decoder, std::string& why, bool& stopped) {
  stopped = false;
  {
    std::lock_guard<std::mutex> hold(gIdleLock);
    while (!gIdle.empty()) {
      decoder = gIdle.back();
      gIdle.pop_back();
      if (StillThere(decoder)) return true;
      EndDecoder(decoder);
    }
  }
  bool preparing = false;
  {
    std::unique_lock<std::mutex> hold(gPrepareLock);
    for (;;) {
      if (gPreparation == Preparation::kGivenUp) {
        why = gGivenUpBecause;
        return false;
      }
      if (gPreparation == Preparation::kDone) break;
      if (gPreparation == Preparation::kNotYet) {
        gPreparation = Preparation::kUnderWay;
        preparing = true;
        break;
      }
      if (GetUserAbort() != 0) {
        stopped = true;
        return false;
      }
      gPrepareChange.wait_for(hold, std::chrono::milliseconds(100));
    }
  }
  ReapLeftOverDecoders();
  Readiness readiness = Readiness::kFailed;
  if (StartDecoder(path, decoder, why)) {
    readiness = AwaitReady(decoder, why);
    if (readiness != Readiness::kReady) EndDecoder(decoder);
  } else {
    why = "it could not be started: " + why;
  }
  if (preparing) {
    std::lock_guard<std::mutex> hold(gPrepareLock);
    gPreparation = readiness == Readiness::kReady      ? Preparation::kDone
                   : readiness == Readiness::kTimedOut ? Preparation::kGivenUp
                                                       : Preparation::kNotYet;
    if (readiness == Readiness::kTimedOut) gGivenUpBecause = why;
    gPrepareChange.notify_all();
  }
  stopped = readiness == Readiness::kStopped;
  return readiness == Readiness::kReady;
}

void KeepIdle(StartedDecoder& decoder) {
  std::lock_guard<std::mutex> hold(gIdleLock);
  gIdle.push_back(std::move(decoder));
  decoder = StartedDecoder{};
}

// The data a process holds, in bytes (0 when it cannot be read).
uint64_t DataBytesOf(pid_t pid) {
  char text[4096];
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nVmData:");
  return line == nullptr ? 0 : std::strtoull(line + 8, nullptr, 10) * 1024;
}

// A decoder whose decode went well serves the next source, unless it holds
// more from its decodes so far than any real decode leaves behind.
void KeepServing(StartedDecoder& decoder) {
  if (DataBytesOf(decoder.pid) > kMostDataHeldBetweenSources) {
    EndDecoder(decoder);
    return;
  }
  KeepIdle(decoder);
}

// ---------------------------------------------------------------- the decoder's side

// Set in a decoder process: GStreamer starts there as it starts anywhere.
std::atomic<bool> gThisProcessDecodes{false};

// How often a decoder whose GStreamer is starting tells the run it is at it.
constexpr int kPreparingSignEveryMs = 500;

// What a decoder sends the run: whole records, from any of its threads.
class RecordSender {
 public:
  explicit RecordSender(int fd) : fd_(fd) {}
  void Send(char type, const std::string& payload) {
    std::string record;
    PutRecord(record, type, payload);
    std::lock_guard<std::mutex> hold(lock_);
    WriteWhole(fd_, record);
  }

 private:
  int fd_;
  std::mutex lock_;
};

// One source the run hands its decoder, with what its decoding reads.
struct DecodeRequest {
  std::string source;
  std::string dest;
  OwnFileTokenBytes token;
  int loadMs = 0;
  int stallMs = 0;
  uint64_t cpuSeconds = kCpuSecondsAtLeast;
  int raise = 0;
  DecoderFaultForTest fault = DecoderFaultForTest::kNone;
  // The run's language, when it is told anew.
  bool translationsTold = false;
  std::vector<std::string> english;
  std::vector<std::string> translated;
};

// Reads the next request of the run (its records up to a 'G'); the settings
// it names are taken at once. False at the end of the pipe: the run hands
// this decoder nothing more.
bool ReadRequest(int in, std::string& buffered, DecodeRequest& request) {
  request = DecodeRequest{};
  request.loadMs = GetGraphLoadTimeoutMs();
  request.stallMs = GetGraphStallTimeoutMs();
  for (;;) {
    char type = 0;
    std::string payload;
    while (TakeRecord(buffered, type, payload)) {
      switch (type) {
        case 'S': request.source = payload; break;
        case 'O': request.dest = payload; break;
        case 'H': request.token = OwnFileTokenFromRecord(payload); break;
        case 'M': gSettings.mp3Decoding = payload; break;
        case 'W': gSettings.warnLowDiskSpace = static_cast<int32_t>(NumberOf(payload)); break;
        case 'C': gSettings.createLogFiles = static_cast<int32_t>(NumberOf(payload)); break;
        case 'Z': gSettings.createLogZippedHtml = static_cast<int32_t>(NumberOf(payload)); break;
        case 'A': request.loadMs = static_cast<int>(NumberOf(payload)); break;
        case 'B': request.stallMs = static_cast<int>(NumberOf(payload)); break;
        case 'U': request.cpuSeconds = NumberOf(payload); break;
        case 'X': request.raise = static_cast<int>(NumberOf(payload)); break;
        case 'Y': request.fault = static_cast<DecoderFaultForTest>(NumberOf(payload)); break;
        case 'I': gSettings.inputMasks = payload; break;
        case 'N': SetUnattendedStart(payload == "1"); break;
        case 'q': request.translationsTold = true; break;
        case 'Q': {
          const size_t cut = payload.find('\0');
          if (cut != std::string::npos) {
            request.english.push_back(payload.substr(0, cut));
            request.translated.push_back(payload.substr(cut + 1));
          }
          break;
        }
        case 'G': return !request.source.empty() && !request.dest.empty();
        default: break;
      }
    }
    char block[65536];
    const ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered.append(block, static_cast<size_t>(n));
  }
}

// A test's decoder that writes other than it says: a quarter of its
// samples, or each twice (the header stating them, or not).
void RewriteForTest(const std::string& path, DecoderFaultForTest fault) {
  std::string bytes;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.append(block, n);
    std::fclose(in);
  }
  if (bytes.size() < kWrittenWavHeaderBytes) return;
  std::string data = bytes.substr(kWrittenWavHeaderBytes);
  const uint32_t frameBytes = static_cast<uint32_t>(static_cast<uint8_t>(bytes[32]));
  if (fault == DecoderFaultForTest::kShortWrite) {
    data.resize(data.size() / 4 - data.size() / 4 % std::max(frameBytes, 1u));
  } else {
    data += data;
  }
  if (fault != DecoderFaultForTest::kBytesPastHeader) {
    const auto size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
      bytes[4 + i] = static_cast<char>(((size + 38) >> (8 * i)) & 0xFF);
      bytes[42 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  }
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, kWrittenWavHeaderBytes, out);
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
  }
}

// A test's decoder that writes its temporary WAV steadily for 15 seconds:
// the decoded file at from, in thirty parts half a second apart, then its
// final header.
void WriteSlowlyForTest(const std::string& from, const std::string& to) {
  std::string bytes;
  if (std::FILE* in = std::fopen(from.c_str(), "rb")) {
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.append(block, n);
    std::fclose(in);
  }
  std::remove(from.c_str());
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr || bytes.size() < kWrittenWavHeaderBytes) {
    if (out != nullptr) std::fclose(out);
    return;
  }
  std::fwrite(std::string(kWrittenWavHeaderBytes, '\0').data(), 1, kWrittenWavHeaderBytes, out);
  constexpr size_t kParts = 30;
  const size_t data = bytes.size() - kWrittenWavHeaderBytes;
  for (size_t part = 0; part < kParts; ++part) {
    const size_t at = kWrittenWavHeaderBytes + data * part / kParts;
    const size_t end = kWrittenWavHeaderBytes + data * (part + 1) / kParts;
    std::fwrite(bytes.data() + at, 1, end - at, out);
    std::fflush(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(bytes.data(), 1, kWrittenWavHeaderBytes, out);
  std::fclose(out);
}

// Processor time this process has taken, in whole seconds rounded up.
uint64_t ProcessorSecondsUsed() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const uint64_t micro = static_cast<uint64_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000000u +
                         static_cast<uint64_t>(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
  return (micro + 999999u) / 1000000u;
}

// Decodes one source and tells the run how it went. False when the decoder
// is to end (a test's fault).
bool ServeOneRequest(DecodeRequest& request, RecordSender& sender, int in, int out) {
  const std::string& dest = request.dest;
  const int raise = request.raise;
  const DecoderFaultForTest fault = request.fault;
  // What the source before left is not this one's.
  ClearSessionLog();
  ClearDiskFullNote();
  ResetDecodeReport();
  ResetProgressPercent();
  if (request.translationsTold) SetTranslationTables(std::move(request.english), std::move(request.translated));
  SetGraphTimeouts(request.loadMs, request.stallMs);
  // The processor time this source may take, on top of what the decoder
  // has taken before it.
  rlimit cpu{};
  ::getrlimit(RLIMIT_CPU, &cpu);
  const uint64_t allowed = ProcessorSecondsUsed() + request.cpuSeconds;
  cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(allowed)
                                               : std::min(cpu.rlim_max, static_cast<rlim_t>(allowed));
  ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The data it may take, on top of what the decoder holds now (a
  // sanitizer's shadow memory is data too, by the terabyte).
  rlimit data{};
  ::getrlimit(RLIMIT_DATA, &data);
  const rlim_t held = static_cast<rlim_t>(DataBytesOf(::getpid()));
  data.rlim_cur = data.rlim_max == RLIM_INFINITY ? held + kDataLimitBytes
                                                 : std::min(data.rlim_max, held + kDataLimitBytes);
  ::setrlimit(RLIMIT_DATA, &data);
#endif
  // The signal a test asks for ends the decoder as it would end it without
  // a handler of its own (a sanitizer's reports a SIGSEGV and exits).
  if (raise != 0) ::signal(raise, SIG_DFL);
  const auto send = [&sender](char t, const std::string& p) { sender.Send(t, p); };
  std::atomic<bool> done{false};
  std::atomic<bool> faultBegun{false};
  std::thread progress([&] {
    int told = -2;
    for (int looks = 1; !done.load(); ++looks) {
      pollfd run{in, POLLIN, 0};
      if (::poll(&run, 1, 0) > 0 && (run.revents & (POLLHUP | POLLERR)) != 0) ::_exit(0);
      const int percent = GetProgressPercent();
      if (percent != told && fault != DecoderFaultForTest::kWriteWithoutProgress) {
        send('P', std::to_string(percent));
        told = percent;
      }
      if (raise != 0 && GetFileLength(dest) > 65536) ::raise(raise);
      if (fault != DecoderFaultForTest::kNone && GetFileLength(dest) > 65536 && !faultBegun.exchange(true))
        BeginFaultForTest(fault);
      if (looks % kThreadsCheckedEvery == 0) EndOnRunawayThreads(send);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  CountedSamples samples;
  const bool slowly = fault == DecoderFaultForTest::kWriteWithoutProgress;
  const bool result = RunDecodingGraphHere(request.source, slowly ? dest + ".whole" : dest, &samples,
                                           slowly ? OwnFileTokenBytes{} : request.token);
  if (slowly) WriteSlowlyForTest(dest + ".whole", dest);
  if (fault == DecoderFaultForTest::kPipeForTemporary) {
    ::unlink(dest.c_str());
    ::mkfifo(dest.c_str(), 0600);
  } else if (fault == DecoderFaultForTest::kShortWrite || fault == DecoderFaultForTest::kLongWrite ||
             fault == DecoderFaultForTest::kBytesPastHeader) {
    RewriteForTest(dest, fault);
  } else if (fault == DecoderFaultForTest::kClosePipeAndStay) {
    ::close(out);
    for (;;) ::pause();
  } else if (fault == DecoderFaultForTest::kOversizedRecord) {
    // A session log said to be 4 GB, whose bytes come and come.
    WriteWhole(out, std::string("L\xFF\xFF\xFF\xFF", 5));
    for (const std::string block(1 << 20, 'x');;) {
      WriteWhole(out, block);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else if (fault == DecoderFaultForTest::kJunk) {
    done = true;
    progress.join();
    WriteWhole(out, "garbage, no record\n");
    return false;
  } else if (fault == DecoderFaultForTest::kEndlessThreads || fault == DecoderFaultForTest::kStandStill) {
    // A decode too quick to be caught while it wrote goes wrong before it
    // tells, with the thread count still watched.
    if (!faultBegun.exchange(true)) BeginFaultForTest(fault);
    for (;;) ::pause();
  }
  done = true;
  progress.join();
  // A decode too quick to be caught while it wrote dies before it tells.
  if (raise != 0) ::raise(raise);
  send('L', GetSessionLog());
  if (IsDiskFullNoted()) send('F', std::to_string(ENOSPC));
  // The temporary WAV could not be written for another reason (the
  // system's error number), which the run names instead of the source.
  if (const int failed = TemporaryWriteFailure(); failed != 0) send('w', std::to_string(failed));
  for (const SourceTag& tag : samples.tags.items) {
    send('T', tag.key + std::string(1, '\0') + tag.name + std::string(1, '\0') + (tag.picture ? "1" : "0") +
                  tag.value);
    // Each picture read after the tag it belongs to: its kind, its media
    // type and description, its bytes.
    for (const TagPicture& p : tag.pictures) {
      send('G', std::string(1, static_cast<char>(p.type)) + p.mime + std::string(1, '\0') + p.description +
                    std::string(1, '\0') + std::string(p.data.begin(), p.data.end()));
    }
  }
  for (const uint64_t bytes : samples.tags.largePictures) send('H', std::to_string(bytes));
  const std::string endOfDecode = Format("%u %u %u %I64u %I64u %u", result ? 1u : 0u, samples.sourceDamaged ? 1u : 0u,
                                         samples.known ? 1u : 0u, samples.nonFinite, samples.frames, samples.rate);
  if (fault == DecoderFaultForTest::kJunkAfterEnd) {
    std::string record;
    PutRecord(record, 'E', endOfDecode);
    WriteWhole(out, record + "garbage after the end\n");
    return true;
  }
  send('E', endOfDecode);
  return true;
}

}  // namespace

std::string DecoderProcessPath() {
  {
    std::lock_guard<std::mutex> hold(gPathLock);
    if (gPathSet) return gPath;
  }
  static const std::string beside = DecoderBesideProgram();
  return beside;
}

std::string DecoderMissingFrom(const std::string& programPath) {
  if (GetFileNamePart(programPath) != "velmarod") return std::string();
  const std::string decoder = DecoderBeside(programPath);
  if (::access(decoder.c_str(), X_OK) == 0) return std::string();
  const int err = errno;
  if (::access(decoder.c_str(), F_OK) != 0) return decoder + " is missing";
  return decoder + " cannot be executed (" + GetSystemErrorText(err) + ")";
}

void NoteDecodingWithoutDecoderProcess() {
  {
    std::lock_guard<std::mutex> hold(gPathLock);
    if (gPathSet) return;
  }
  static const std::string missing = DecoderMissingFrom(ThisProgram());
  if (missing.empty() || gNoDecoderSaid.exchange(true)) return;
  LogLine("The decoder " + missing + ": the files GStreamer decodes are decoded in the program's own process");
  const char* english =
      "The decoder %s: the files GStreamer decodes are decoded in the program's own process, where a file that "
      "crashes a decoder ends the whole run instead of being refused alone. Install the program again.";
  AppendToFinalReport(FormatLocalized(english, Translate(english), missing));
}

void SetDecoderProcessPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(gPathLock);
  gPath = path;
  gPathSet = true;
}

DecodersPrepared PrepareDecoders() {
  if (gThisProcessDecodes) return DecodersPrepared::kNoDecoder;
  const std::string path = DecoderProcessPath();
  if (path.empty()) return DecodersPrepared::kNoDecoder;
  StartedDecoder decoder;
  std::string why;
  bool stopped = false;
  if (TakeReadyDecoder(path, decoder, why, stopped)) {
    KeepIdle(decoder);
    return DecodersPrepared::kYes;
  }
  if (stopped) return DecodersPrepared::kStopped;
  LogLine("No decoder could be made ready (" + why + ")");
  return DecodersPrepared::kFailed;
}

void SetDecoderPreparationLimitForTest(uint32_t ms) { gPreparationLimitMs = ms; }

void EndIdleDecoders() {
  std::vector<StartedDecoder> idle;
  {
    std::lock_guard<std::mutex> hold(gIdleLock);
    idle.swap(gIdle);
  }
  for (StartedDecoder& decoder : idle) EndDecoder(decoder);
  std::lock_guard<std::mutex> hold(gPrepareLock);
  if (gPreparation == Preparation::kDone || gPreparation == Preparation::kGivenUp) gPreparation = Preparation::kNotYet;
  gGivenUpBecause.clear();
  gPreparationLogged = false;
  gNoDecoderSaid = false;
}

DecoderRefusalHeld::DecoderRefusalHeld() : outer_(tHeld) { tHeld = this; }
DecoderRefusalHeld::~DecoderRefusalHeld() { tHeld = outer_; }

void DecoderRefusalHeld::Hold(const std::string& line, const std::string& namedPath, const std::string& what) {
  if (!what_.empty()) return;
  line_ = line;
  namedPath_ = namedPath;
  what_ = what;
}

void DecoderRefusalHeld::SayRefusal() {
  if (line_.empty()) return;
  ReportDecodeLine(line_, namedPath_);
  line_.clear();
}

void SetDecoderSignalForTest(int signal) { gSignalForTest = signal; }
void SetDecoderStartedForTest(void (*started)(pid_t pid)) { gStartedForTest = started; }
void SetDecoderFaultForTest(DecoderFaultForTest fault) { gFaultForTest = fault; }

bool RunDecodingGraphInProcessOfItsOwn(const std::string& decoderPath, const std::string& sourcePath,
                                       const std::string& destPath, CountedSamples* samples) {
  LogLine("Will decode " + sourcePath + " in a process of its own (" + decoderPath + ")");
  std::string request;
  PutRecord(request, 'S', sourcePath);
  PutRecord(request, 'O', destPath);
  PutRecord(request, 'H', OwnFileTokenRecord(OwnFileTokenBytesFor(destPath)));
  PutRecord(request, 'M', gSettings.mp3Decoding);
  PutRecord(request, 'W', std::to_string(gSettings.warnLowDiskSpace));
  PutRecord(request, 'C', std::to_string(gSettings.createLogFiles));
  PutRecord(request, 'Z', std::to_string(gSettings.createLogZippedHtml));
  PutRecord(request, 'A', std::to_string(GetGraphLoadTimeoutMs()));
  PutRecord(request, 'B', std::to_string(GetGraphStallTimeoutMs()));
  const int64_t sourceBytes = GetFileLength(sourcePath);
  const uint64_t megabytes = sourceBytes > 0 ? static_cast<uint64_t>(sourceBytes) >> 20 : 0;
  PutRecord(request, 'U', std::to_string(kCpuSecondsAtLeast + kCpuSecondsPerMegabyte * megabytes));
  PutRecord(request, 'X', std::to_string(gSignalForTest.load()));
  PutRecord(request, 'Y', std::to_string(static_cast<int>(gFaultForTest.load())));
  // What the report lines it writes depend on: the run's language, whether
  // anyone is there to open the help, the kinds of file the run takes.
  PutRecord(request, 'I', gSettings.inputMasks);
  PutRecord(request, 'N', IsUnattendedRun() ? "1" : "0");

  StartedDecoder decoder;
  std::string why;
  bool stoppedMeanwhile = false;
  if (!TakeReadyDecoder(decoderPath, decoder, why, stoppedMeanwhile)) {
    if (stoppedMeanwhile) {
      LogLine("Terminated by user: " + sourcePath + " was not decoded");
      return false;
    }
    ReportDecoderStopped(sourcePath, why);
    if (samples != nullptr) samples->decoderStopped = true;
    return false;
  }
  std::vector<std::string> english, translated;
  GetTranslationTables(english, translated);
  if (!decoder.translationsTold || english != decoder.english || translated != decoder.translated) {
    PutRecord(request, 'q', std::string());
    for (size_t i = 0; i < english.size() && i < translated.size(); ++i)
      PutRecord(request, 'Q', english[i] + std::string(1, '\0') + translated[i]);
    decoder.translationsTold = true;
    decoder.english = std::move(english);
    decoder.translated = std::move(translated);
  }
  PutRecord(request, 'G', std::string());

  DecoderEnd end;
  SourceTags tags;
  std::string received;
  uint64_t receivedBytes = 0;
  int diskFull = -1;
  int writeFailure = 0;
  std::string pending = std::move(request);
  // The samples are measured here as the decoder writes them, on a
  // processor of their own, instead of after the decode.
  WrittenWavMeasure measure(destPath, gSettings.deleteAfterProcessing != 0);
  bool measuring = false;
  std::string endedBecause;
  AnswerWatch watch(destPath);
  enum class Outcome { kTold, kStopped, kUnanswered, kPipeClosed, kJunk } outcome = Outcome::kTold;
  std::string junk;
  for (;;) {
    if (GetUserAbort() != 0) {
      outcome = Outcome::kStopped;
      break;
    }
    pollfd p[2] = {{decoder.from, POLLIN, 0}, {decoder.to, POLLOUT, 0}};
    const nfds_t looked = pending.empty() ? 1 : 2;
    bool closed = false;
    if (::poll(p, looked, measuring ? 0 : 100) > 0) {
      if (looked == 2 && p[1].revents != 0) {
        // The request goes out as the decoder takes it; one that takes none
        // is no answer, and the watch below ends it.
        const ssize_t n = WriteSome(decoder.to, pending);
        if (n > 0) pending.erase(0, static_cast<size_t>(n));
        if (n < 0) {
          // A decoder that reads no more: what it sends now says why.
          pending.clear();
          ::close(decoder.to);
          decoder.to = -1;
        }
      }
      if (p[0].revents != 0) {
        char block[65536];
        const ssize_t n = ::read(decoder.from, block, sizeof block);
        if (n > 0) {
          received.append(block, static_cast<size_t>(n));
          receivedBytes += static_cast<uint64_t>(n);
          watch.NoteTold();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          closed = true;
        }
      }
    }
    char type = 0;
    std::string payload;
    Taken taken;
    while ((taken = TakeCheckedRecord(received, type, payload, junk)) == Taken::kRecord) {
      if (type == 'P') {
        const int percent = std::atoi(payload.c_str());
        if (percent < 0) ResetProgressPercent();
        else SetProgressPercent(percent);
      } else if (type == 'L') {
        AppendToSessionLog(payload);
      } else if (type == 'D') {
        const size_t cut = payload.find('\0');
        if (cut != std::string::npos) ReportDecodeLine(payload.substr(cut + 1), payload.substr(0, cut));
      } else if (type == 'F') {
        diskFull = std::atoi(payload.c_str());
      } else if (type == 'w') {
        writeFailure = std::atoi(payload.c_str());
      } else if (type == 'T') {
        SourceTag tag;
        const size_t a = payload.find('\0');
        const size_t b = a == std::string::npos ? a : payload.find('\0', a + 1);
        if (b != std::string::npos && payload.size() > b + 1) {
          tag.key = payload.substr(0, a);
          tag.name = payload.substr(a + 1, b - a - 1);
          tag.picture = payload[b + 1] == '1';
          tag.value = payload.substr(b + 2);
          tags.items.push_back(std::move(tag));
        }
      } else if (type == 'G') {
        const size_t a = payload.find('\0', 1);
        const size_t b = a == std::string::npos ? a : payload.find('\0', a + 1);
        if (b != std::string::npos && !tags.items.empty() && tags.items.back().picture) {
          TagPicture picture;
          picture.type = static_cast<uint8_t>(payload[0]);
          picture.mime = payload.substr(1, a - 1);
          picture.description = payload.substr(a + 1, b - a - 1);
          picture.data.assign(payload.begin() + static_cast<std::ptrdiff_t>(b + 1), payload.end());
          tags.items.back().pictures.push_back(std::move(picture));
        }
      } else if (type == 'H') {
        tags.largePictures.push_back(std::strtoull(payload.c_str(), nullptr, 10));
      } else if (type == 'R') {
        endedBecause = payload;
      } else if (type == 'E') {
        if (!ReadDecoderEnd(payload, end)) {
          taken = Taken::kJunk;
          junk = "it told the end of its decode in words no decoder uses";
        }
        break;
      }
    }
    if (taken == Taken::kJunk) {
      outcome = Outcome::kJunk;
      break;
    }
    if (end.told) break;
    if (receivedBytes > kMostRecordBytesOfOneSource) {
      outcome = Outcome::kJunk;
      junk = Format("it sent more than %I64u MB for one source", kMostRecordBytesOfOneSource >> 20);
      break;
    }
    if (closed) {
      outcome = Outcome::kPipeClosed;
      break;
    }
    if (watch.Overdue()) {
      outcome = Outcome::kUnanswered;
      break;
    }
    if (samples != nullptr) measuring = measure.Step(size_t{1} << 20);
    PumpPendingMessages();
  }
  // A decoder that closed its pipe has said all it will: it has died, or
  // it ends by itself in a moment; one that lives on is ended.
  int status = 0;
  bool ended = false;
  if (outcome == Outcome::kPipeClosed) {
    ended = WaitForDecoderEnd(decoder, kClosedPipeGraceMs, status);
    if (!ended && GetUserAbort() != 0) outcome = Outcome::kStopped;
  }
  // Only a decoder whose decode went well serves the next source.
  if (outcome != Outcome::kTold || !end.result) EndDecoder(decoder);
  if (outcome == Outcome::kStopped) {
    // The decoder wrote the temporary WAV through a name: it goes at once.
    RemoveFileForce(destPath);
    LogLine("Terminated by user: the decoder of " + sourcePath + " was ended");
    return false;
  }
  if (diskFull == 0) NoteDiskFull();
  if (diskFull > 0) NoteDiskFullWrite(diskFull, destPath);
  if (writeFailure > 0) NoteTemporaryWriteFailure(writeFailure, destPath);
  if (outcome != Outcome::kTold) {
    RemoveFileForce(destPath);
    std::string how;
    if (outcome == Outcome::kUnanswered) how = watch.How();
    else if (outcome == Outcome::kJunk) how = junk;
    else if (!endedBecause.empty()) how = endedBecause;
    else if (!ended) how = "it closed its pipe before it told the end of its decode, and did not end";
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      how = "it ended before it told the end of its decode (exit status 0)";
    else how = DecoderEndText(status);
    ReportDecoderStopped(sourcePath, how);
    if (samples != nullptr) samples->decoderStopped = true;
    return false;
  }
  if (!end.result) {
    if (samples != nullptr) {
      samples->sourceDamaged = end.damaged;
      samples->tags = std::move(tags);
    }
    return false;
  }
  // What the decoder says it decoded is weighed against what the run counted
  // in the file as it was written: a decoder that wrote less or more is no
  // witness of the source. A file beyond the size any temporary WAV may
  // have is refused for that.
  if (end.known && GetFileLength(destPath) <= static_cast<int64_t>(kMaxTemporaryWavBytes)) {
    SampleLevels levels;
    uint64_t frames = 0;
    uint32_t rate = 0;
    const bool measured = MeasureWrittenWav(measure, destPath, levels, frames, rate);
    if (!measured || frames != end.frames || rate != end.rate) {
      EndDecoder(decoder);
      const bool counted = measured || CountWrittenFile(destPath, frames, rate);
      RemoveFileForce(destPath);
      ReportDecoderWordDiffers(sourcePath, destPath, end.frames, end.rate, counted, frames, rate);
      if (samples != nullptr) samples->decoderStopped = true;
      return false;
    }
    if (samples != nullptr) {
      samples->known = true;
      samples->levels = std::move(levels);
      samples->levels.nonFinite += end.nonFinite;
      samples->sound = samples->levels.sound;
      samples->nonFinite = end.nonFinite;
      // The run's own count: the proof of a whole decode rests on it.
      samples->frames = frames;
      samples->rate = rate;
    }
  }
  if (samples != nullptr) samples->tags = std::move(tags);
  // Not one that sent more after the end of its decode, which no decoder
  // does.
  if (!received.empty()) {
    LogLine("The decoder of source file " + sourcePath + " sent bytes after the end of its decode: it serves no more");
    EndDecoder(decoder);
  } else {
    KeepServing(decoder);
  }
  return true;
}

int ServeDecodeRequest(int in, int out) {
  gThisProcessDecodes = true;
  // A decoder whose run has ended ends too: waiting for a request, it reads
  // the end of the pipe; while it decodes, its watch sees that end; while
  // GStreamer starts, what it tells the run finds no reader, which ends it
  // (SIGPIPE).
  RecordSender sender(out);
  // GStreamer starts: where its list of plugins is missing or out of date,
  // it is made now, which may take minutes; the run hears all along that
  // the decoder is at it.
  bool ready = false;
  {
    std::mutex lock;
    std::condition_variable change;
    bool started = false;
    std::thread beat([&] {
      std::unique_lock<std::mutex> hold(lock);
      do {
        hold.unlock();
        sender.Send('K', std::string());
        hold.lock();
      } while (!change.wait_for(hold, std::chrono::milliseconds(kPreparingSignEveryMs), [&] { return started; }));
    });
    ready = EnsureGraphRuntime();
    {
      std::lock_guard<std::mutex> hold(lock);
      started = true;
    }
    change.notify_all();
    beat.join();
  }
  sender.Send('V', ready ? "1" : "0");
  if (!ready) return 2;
  SetDecodeReportSink([&](const std::string& line, const std::string& namedPath) {
    sender.Send('D', namedPath + std::string(1, '\0') + line);
  });
  // The run measures what the temporary WAV holds itself, as it is
  // written, and keeps the registry's copy of the log.
  gSettings.deleteAfterProcessing = 0;
  gSettings.logToRegistry = 0;
  SetWavDestMeasuresWrittenSamples(false);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The most a decoder ever holds: what it may keep between two sources,
  // and a source's own share (each source's limit is set when it comes).
  const rlimit data{kDataLimitBytes, kMostDataHeldBetweenSources + kDataLimitBytes};
  ::setrlimit(RLIMIT_DATA, &data);
#endif
  std::string buffered;
  DecodeRequest request;
  while (ReadRequest(in, buffered, request)) {
    if (!ServeOneRequest(request, sender, in, out)) return 0;
  }
  return 0;
}

}  // namespace velmarod
