#include "dsp/declick/SmallPopsLow.h"

#include "core/Progress.h"
#include "core/Translate.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/Nyquist.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {

WavImage* RemovePopsLowPrecision(const WavImage* image, int32_t /*channel*/, const SmallPopsSettings& settings) {
  SetProgressStatus(Translate("Minimizing Small Pops (low precision)"));
  const int32_t P = settings.peakFactor;
  const bool B = settings.boostHighFrequencies;

  WavImage* a54 = LowPassNyquist(image, 54);
  WavImage* a18 = a54 ? LowPassNyquist(image, 18) : nullptr;
  WavImage* a6 = a18 ? LowPassNyquist(image, 6) : nullptr;
  WavImage* a1 = a6 ? LowPassNyquist(image, 1) : nullptr;
  WavImage* result = nullptr;
  auto fail = [&]() -> WavImage* {
    FreeWave(a54);
    FreeWave(a18);
    FreeWave(a6);
    FreeWave(a1);
    FreeWave(result);
    return nullptr;
  };
  if (a1 == nullptr) return fail();

  // Highest band first, so each difference uses the unchanged lower copy:
  // a1 becomes band 3, a6 band 2, a18 band 1; a54 is band 0.
  if (Add(a1, a6, 0, 1) == nullptr || Add(a6, a18, 0, 1) == nullptr || Add(a18, a54, 0, 1) == nullptr) return fail();
  WavImage* bands[4] = {a54, a18, a6, a1};
  constexpr int kSmoothing[4] = {0, 18, 6, 1};

  result = CopyWave(a54, 1);
  if (result == nullptr) return fail();

  for (int k = 1; k <= 3; ++k) {
    WavImage* q = DePopAux(bands[k], P, settings.timeWindow);
    if (q == nullptr) return fail();
    WavImage* r = LowPassNyquist(q, kSmoothing[k]);
    FreeWave(q);
    if (r == nullptr) return fail();
    if (B && P <= 34) {
      if (k == 2) {
        Volume(r, 52, 44);
      } else if (k == 3) {
        Volume(r, P < 22 ? 56 : InterpolateInt(P, 22, 34, 56, 44), 44);
      }
    }
    Volume(r, 11, 10);
    const bool added = Add(result, r, 0, 0) != nullptr;
    FreeWave(r);
    if (!added) return fail();
  }
  FreeWave(a54);
  FreeWave(a18);
  FreeWave(a6);
  FreeWave(a1);
  return result;
}

}  // namespace velmarod
