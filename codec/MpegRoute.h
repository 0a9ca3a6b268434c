#pragma once
// The internal MPEG-audio route: MP3, MP2 and MPA sources decoded by the
// built-in decoder into a side file, which is then moved onto the temporary
// WAV or converted into it. One instance per sample type, as Wav2Wav.
#include <string>

namespace velmarod {

struct MpegStreamReport;

// 1 when the temporary WAV has been made, 0 otherwise. report, when given,
// learns what the decoder gave of the stream, before any conversion.
template <typename Sample>
int ConvertMpegInternal(std::string srcPath, std::string tmpWavPath, MpegStreamReport* report = nullptr);

}  // namespace velmarod
