#pragma once
// The process-wide audio error code and the texts that describe a failure.
// Every processing function reports a failure the same way: it calls
// AppendAudioErrString, which records the code and writes the filled message
// template to the session log. Loops test GetAudioErrorCode() and stop.
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>

namespace velmarod {

// Codes 0 (no error) to 15 ("nCode out of bounds").
inline constexpr int kAudioErrorTableSize = 16;
inline constexpr int kAudioErrorOutOfBounds = 15;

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
void NoteDiskFull();
bool IsDiskFullNoted();
void ClearDiskFullNote();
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
