#pragma once
// The decoding graph of a source run in a process of its own: GStreamer's
// demuxers and decoders are the system's code, and a file made to crash,
// hang or swell them must cost that file alone, never the run. The run
// starts a decoder (velmarod-decoder, beside the program) once GStreamer's
// list of plugins is ready, and hands it sources one after another: for
// each, the source, the temporary WAV and the settings the graph reads; it
// waits on it as on a graph, every wait bounded and ended by the user's
// Stop: its progress, the lines it reports, the tags it read and the end of
// its decode come back over a pipe, each kind of record within its size;
// the temporary WAV is all it writes, and the run measures and counts what
// it wrote as it writes it. A decoder that dies (a crash, an abort, a limit
// reached: memory, processor time, threads), stops answering, sends what no
// decoder sends or says it decoded other than it wrote is that source's
// refusal, its temporary removed, and serves no more; the next source
// starts a new one. The decoders left end with the run.
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "codec/ConvertWithGraph.h"

namespace velmarod {

// The decoder the run starts: the one beside the running program, or the
// one set (tests); "" when there is none, and the graph then runs in the
// run's own process.
std::string DecoderProcessPath();
void SetDecoderProcessPath(const std::string& path);

// What is wrong with the decoder beside the installed program at
// programPath ("/usr/libexec/velmarod/velmarod-decoder is missing", "...
// cannot be executed (Permission denied)"); "" when it can be started, or
// when programPath is not the program (a test's own program, which starts
// none).
std::string DecoderMissingFrom(const std::string& programPath);
// A source is decoded in the run's own process: where that is because the
// program's decoder is missing or cannot be executed, the session log and
// the report say so, once a run (the protection against files that crash
// a decoder is gone).
void NoteDecodingWithoutDecoderProcess();

// The decoders made ready before the run's own GStreamer starts
// (codec/GstreamerStart.h): the first decoder started makes or brings up to
// date GStreamer's list of plugins, which may take minutes where it is
// missing or out of date; that time, bounded (30 minutes) and ended by the
// user's Stop, counts against no source, and the progress window says
// "Preparing the decoders..." meanwhile. Every decoder started later waits
// for it. kNoDecoder: the run has no decoder (or this is one), and
// GStreamer makes its list where it starts; kFailed: no decoder could be
// made ready, which each source that needs one is told.
enum class DecodersPrepared { kYes, kStopped, kNoDecoder, kFailed };
DecodersPrepared PrepareDecoders();

// For tests: the longest a decoder may take to start GStreamer.
void SetDecoderPreparationLimitForTest(uint32_t ms);
// Ends the decoders that serve no source now (at the end of a run or of a
// preview's decode): the next source starts one, the decoders are prepared
// anew, and a missing decoder is said again.
void EndIdleDecoders();

// Runs the decoding graph of sourcePath into destPath in the decoder at
// decoderPath, with what it told copied into the run (session log, report
// lines, progress, disk-full note); samples, when given, learns what the
// decoded samples held (measured from the temporary WAV). True when the
// decode ended without an error.
bool RunDecodingGraphInProcessOfItsOwn(const std::string& decoderPath, const std::string& sourcePath,
                                       const std::string& destPath, CountedSamples* samples);

// While it lives, a decoder's failure on the calling thread's source (a
// crash, a limit, a silence, a length other than what it wrote) is not said
// in the report as the source's refusal, only kept: a route follows that
// hands the source to no decoder process (the program's own MPEG decoder),
// and the report says either that this route made the file or, should it
// fail too, the refusal.
class DecoderRefusalHeld {
 public:
  DecoderRefusalHeld();
  ~DecoderRefusalHeld();
  DecoderRefusalHeld(const DecoderRefusalHeld&) = delete;
  DecoderRefusalHeld& operator=(const DecoderRefusalHeld&) = delete;
  // What the decoder did, after "the system's decoder " ("stopped (signal
  // 11)"); "" when no decoder failed meanwhile.
  const std::string& What() const { return what_; }
  // Says the refusal kept, once.
  void SayRefusal();
  // A decoder failed: the first failure is kept.
  void Hold(const std::string& line, const std::string& namedPath, const std::string& what);

 private:
  DecoderRefusalHeld* outer_;
  std::string line_;
  std::string namedPath_;
  std::string what_;
};

// The decoder's side: reads the requests from in one after another, decodes
// each, and writes what it told to out, until in ends. The process's exit
// status.
int ServeDecodeRequest(int in, int out);

// For tests: the decoder raises this signal once its temporary WAV holds
// some audio (0: never); and a call with each decoder started.
void SetDecoderSignalForTest(int signal);
void SetDecoderStartedForTest(void (*started)(pid_t pid));

// For tests: what the decoder does wrong once its temporary WAV holds some
// audio: start threads without end, or stand still where it is (stopped, as
// a process that waits on nothing: it neither tells nor writes); or, once it
// has decoded: leave a pipe under the temporary WAV's name and tell the end
// of its decode as usual; close its pipe and stay alive; send a record that
// states 4 GB and then its bytes without end; send bytes that are no record
// and end; keep a quarter of the samples it wrote, or write each twice (its
// header stating them, or not), and tell what it decoded. Or write its
// temporary WAV steadily over 15 seconds without telling anything
// meanwhile (a decode whose length is not known tells no progress). Or
// decode well and send bytes that are no record right after the end of its
// decode, in the same write.
enum class DecoderFaultForTest {
  kNone,
  kEndlessThreads,
  kStandStill,
  kPipeForTemporary,
  kClosePipeAndStay,
  kOversizedRecord,
  kJunk,
  kShortWrite,
  kLongWrite,
  kBytesPastHeader,
  kWriteWithoutProgress,
  kJunkAfterEnd,
};
void SetDecoderFaultForTest(DecoderFaultForTest fault);

}  // namespace velmarod
