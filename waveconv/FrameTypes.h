#pragma once
// The frame type of each SampleFormatCode: the sample type alone for the mono
// codes 1..6, a left-right pair for the stereo codes 7..12. The conversion
// passes are templates over a source and a destination frame type.
#include <cstdint>

#include "dsp/SampleFormatCode.h"
#include "dsp/SampleTypes.h"

namespace velmarod {

template <class F> struct FrameCode;
template <> struct FrameCode<uint8_t> { static constexpr SampleFormatCode value = 1; };
template <> struct FrameCode<int16_t> { static constexpr SampleFormatCode value = 2; };
template <> struct FrameCode<int24> { static constexpr SampleFormatCode value = 3; };
template <> struct FrameCode<int32_t> { static constexpr SampleFormatCode value = 4; };
template <> struct FrameCode<float> { static constexpr SampleFormatCode value = 5; };
template <> struct FrameCode<double> { static constexpr SampleFormatCode value = 6; };
template <class T> struct FrameCode<StereoFrame<T>> {
  static constexpr SampleFormatCode value = FrameCode<T>::value + 6;
};

template <SampleFormatCode C> struct FrameOfCode;
template <> struct FrameOfCode<1> { using type = uint8_t; };
template <> struct FrameOfCode<2> { using type = int16_t; };
template <> struct FrameOfCode<3> { using type = int24; };
template <> struct FrameOfCode<4> { using type = int32_t; };
template <> struct FrameOfCode<5> { using type = float; };
template <> struct FrameOfCode<6> { using type = double; };
template <SampleFormatCode C> requires(C >= 7 && C <= 12) struct FrameOfCode<C> {
  using type = StereoFrame<typename FrameOfCode<C - 6>::type>;
};

template <SampleFormatCode C> using FrameOf = typename FrameOfCode<C>::type;

static_assert(sizeof(FrameOf<9>) == 6 && FrameCode<FrameOf<12>>::value == 12);

}  // namespace velmarod
