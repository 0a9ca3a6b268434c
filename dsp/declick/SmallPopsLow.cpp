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

  // Each copy is made only when the one before it was.
  WavePtr a54(LowPassNyquist(image, 54));
  WavePtr a18(a54 ? LowPassNyquist(image, 18) : nullptr);
  WavePtr a6(a18 ? LowPassNyquist(image, 6) : nullptr);
  WavePtr a1(a6 ? LowPassNyquist(image, 1) : nullptr);
  if (a1 == nullptr) return nullptr;

  // Highest band first, so each difference uses the unchanged lower copy:
  // a1 becomes band 3, a6 band 2, a18 band 1; a54 is band 0.
  if (Add(a1.get(), a6.get(), 0, 1) == nullptr || Add(a6.get(), a18.get(), 0, 1) == nullptr ||
      Add(a18.get(), a54.get(), 0, 1) == nullptr) {
    return nullptr;
  }
  WavImage* bands[4] = {a54.get(), a18.get(), a6.get(), a1.get()};
  constexpr int kSmoothing[4] = {0, 18, 6, 1};

  WavePtr result(CopyWave(a54.get(), 1));
  if (result == nullptr) return nullptr;

  for (int k = 1; k <= 3; ++k) {
    WavePtr q(DePopAux(bands[k], P, settings.timeWindow));
    if (q == nullptr) return nullptr;
    WavePtr r(LowPassNyquist(q.get(), kSmoothing[k]));
    q.reset();
    if (r == nullptr) return nullptr;
    if (B && P <= 34) {
      if (k == 2) {
        Volume(r.get(), 52, 44);
      } else if (k == 3) {
        Volume(r.get(), P < 22 ? 56 : InterpolateInt(P, 22, 34, 56, 44), 44);
      }
    }
    Volume(r.get(), 11, 10);
    if (Add(result.get(), r.get(), 0, 0) == nullptr) return nullptr;
  }
  return result.release();  // the caller owns the result from here
}

}  // namespace velmarod
