#pragma once
// The hiss step (Minimize Tape Hiss): a read-only pass that collects a hiss
// profile per channel from the file, and a pass that reduces the hiss in
// place against it. Profiles can be handed in or taken out, so the preview
// can reduce an excerpt with a profile collected from the whole source.
#include <cstdint>
#include <cstdio>
#include <string>

namespace velmarod {

struct GlobalSettings;
struct HissSettings;
struct NoiseInfo;

// The choices of the step as the settings hold them.
HissSettings HissSettingsFrom(const GlobalSettings& settings);

// Pass flags of DeNoise.
inline constexpr int kDeNoiseCollect = 1;
inline constexpr int kDeNoiseApply = 2;

// The step driver. tmp: the caller's open stream of the file; flags: bit
// value 1 collects, 2 applies; profiles: null or the caller's two records
// (made with InitNoiseInfo), read with flags exactly 2 and written with flags
// exactly 1. Returns the audio error code, or kPassStoppedByUser when the
// user stopped a pass.
template <class T>
int DeNoise(FILE* tmp, const std::string& fileName, int flags, NoiseInfo* profiles);

// Copies the arrays and scalars of source into destination, whose arrays
// already exist; returns destination.
NoiseInfo* AssignNoiseInfo(NoiseInfo* destination, const NoiseInfo* source);

// Writes the fixed profile of "DeNoise Restrict Prediction" into a record's
// profile array: 0 below bin 30 and from bin 2019 on, a ramp over bins 30 to
// 49 (mirrored at 1999 to 2018), 2000 / 32767 from bin 50 to 1997.
void FillFixedHissProfile(NoiseInfo* record);

// The sample rate in the 46-byte header of a WAV stream; the stream's
// position is not moved. 0 when the header cannot be read.
int GetWavSampleRate(FILE* file);

}  // namespace velmarod
