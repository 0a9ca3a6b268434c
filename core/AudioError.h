#pragma once
// The process-wide audio error code and the texts that describe a failure.
// Every processing function reports a failure the same way: it calls
// AppendAudioErrString, which records the code and writes the filled message
// template to the session log. Loops test GetAudioErrorCode() and stop.
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace velmarod {

// The audio error codes, each named after its message template. A code is
// the index of its template in the error-text table and the number written
// to the log for an unknown code, so the numbers never change.
enum AudioErrorCode : int {
  kAudioErrorNone = 0,                  // "No error"
  kAudioErrorOutOfMemory = 1,           // "Could not allocate %ld bytes of memory when %s"
  kAudioErrorOpenFile = 2,              // "Could not open file %s.\nReason: %s"
  kAudioErrorZeroLength = 3,            // "File %s has zero length"
  kAudioErrorFileSize = 4,              // "Could not determine size of file %s"
  kAudioErrorReadFile = 5,              // "Could not read from file %s.\nReason: %s"
  kAudioErrorWriteFile = 6,             // "Could not write to file %s.\nReason: %s"
  kAudioErrorSeekFile = 7,              // "Could not seek file %s.\nReason: %s"
  kAudioErrorCreateFile = 8,            // "Could not create file %s.\nReason: %s"
  kAudioErrorCloseFile = 9,             // "Could not close file %s.\nReason: %s"
  kAudioErrorNotStereo = 10,            // "Error in routine %s: source must be stereo"
  kAudioErrorNotMono = 11,              // "Error in routine %s: source must be mono"
  kAudioErrorNullParameter = 12,        // "Null parameter %s in routine %s"
  kAudioErrorWrongParameter = 13,       // "Wrong parameter value in routine %s"
  kAudioErrorIncompatibleSources = 14,  // "Error in routine %s: both sources must be compatible"
  kAudioErrorOutOfBounds = 15,          // "nCode out of bounds": a code outside this table was given
};
inline constexpr int kAudioErrorTableSize = kAudioErrorOutOfBounds + 1;

// The audio error code: one atomic integer shared by all threads.
int GetAudioErrorCode();
void SetAudioErrorCode(int code);

// The filled message of the first error recorded (AppendAudioErrString)
// since the code was last set to 0, or "": what a report names as the reason.
std::string GetAudioErrorText();

// Fills the audio error-text table (called once by the start-up).
void InitAudioErrorTable();
// The template of a code, or an empty text outside 0..15.
std::string GetAudioErrorTemplate(int code);

// Sets the audio error code to nCode (15 when nCode is outside 0..15) and logs
// the code's template filled with a1 and a2 by the placeholder rule of LogLine.
void AppendAudioErrString(int nCode, const std::string& a1, const std::string& a2 = std::string());

// The same with a number as first argument, written as signed decimal.
void AppendAudioErrStringWithInt(int nCode, long long n, const std::string& a2);
template <std::integral N>
  requires(!std::same_as<N, bool>)
inline void AppendAudioErrString(int nCode, N n, const std::string& a2 = std::string()) {
  AppendAudioErrStringWithInt(nCode, static_cast<long long>(n), a2);
}

// The reason text of the calling thread's errno. For a full disk it also adds a
// line to the final report.
std::string GetCrtErrorText();

// The disk-full mark of a run: raised whenever a file operation anywhere
// meets a full disk (GetCrtErrorText raises it for ENOSPC and EDQUOT), read
// by the batch run to stop the remaining files, cleared when a run starts.
// It also marks the entry being worked on (else the run) as stopped by a
// full disk.
void NoteDiskFull();
bool IsDiskFullNoted();
void ClearDiskFullNote();
// A write to `file` failed with the error number err. When err tells of a
// full disk (ENOSPC, EDQUOT), the disk-full mark is raised, the log and the
// final report say "Disk full or disk quota exceeded" (once a run), and the
// entry being worked on (else the run) keeps `file` as the one whose write
// its full disk stopped. True when err told of a full disk.
bool NoteDiskFullWrite(int err, const std::string& file);
// The same for a write to an open file (a descriptor, a stream), whose name
// is looked up only when err tells of a full disk.
bool NoteDiskFullWriteTo(int err, int fd);
bool NoteDiskFullWriteTo(int err, std::FILE* stream);
bool IsDiskFullErrno(int err);
// Whether a full disk stopped a write of the entry being worked on (else of
// the run since its mark was cleared); file gets the file that write was
// for, "" when the writer did not say.
bool DiskFullMet(std::string* file = nullptr);
// A decoder's write to the temporary file `file` failed with the error
// number err for another reason than a full disk (a disk turned read-only,
// an input/output error): kept for the entry being worked on (else for the
// run, until its mark is cleared), so that the entry names that file, its
// folder and the system's reason instead of the source. The first such
// failure is kept.
void NoteTemporaryWriteFailure(int err, const std::string& file);
// That failure's error number, 0 when there was none; file gets its file.
int TemporaryWriteFailure(std::string* file = nullptr);
// GetCrtErrorText() + " - Module Audio, line <line>".
std::string GetErrnoReasonWithLine(int line);
// The system's message for an error number of the operating system.
std::string GetSystemErrorText(int code);

// The text for a result code of the decoding graph: 0 has a fixed text; other
// codes are described by the graph layer when it has registered a describer,
// else shown as "The system reports error code 0x.." in hexadecimal.
std::string GetDirectShowErrorText(int32_t hr);
using GraphErrorDescriber = std::function<std::string(int32_t)>;
void SetGraphErrorDescriber(GraphErrorDescriber describer);

}  // namespace velmarod
