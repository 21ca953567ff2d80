// bars.h -- one bar for one state, in place: the way of every state that
// the lanes of Push and Amend leave to a step of its own (a pass-through, a
// first bar, the symbols no vector fills). Included by the translation unit
// of each instruction set.
#ifndef QUENDRAL_STREAM_BARS_H
#define QUENDRAL_STREAM_BARS_H

#include "state.h"

namespace {

using namespace quendral_stream;

// A push keeps the state as it was before the new bar, then takes the bar;
// an amend takes the last bar again from there. One state, any bar: the
// pass-through, the first bar, a state whose parameters differ from its
// neighbour's.
template <bool Amend>
QUENDRAL_INLINE void oneBar(QuendralState &st, Constants &k, float x, float *output)
{
    k.of(field<int32_t>(st, QUENDRAL_FIELD(period)), field<int32_t>(st, QUENDRAL_FIELD(rsPeriod)),
         field<float>(st, QUENDRAL_FIELD(multiplier)));
    uint64_t bars = field<uint64_t>(st, QUENDRAL_FIELD(bars));
    Chain c;
    float previous;
    if (Amend) {
        c.upAvg = field<double>(st, QUENDRAL_FIELD(upBefore));
        c.downAvg = field<double>(st, QUENDRAL_FIELD(downBefore));
        c.smoothed = field<double>(st, QUENDRAL_FIELD(smoothedBefore));
        previous = field<float>(st, QUENDRAL_FIELD(previous));
    } else {
        c.upAvg = bars ? field<double>(st, QUENDRAL_FIELD(upAvg)) : 0.0;
        c.downAvg = bars ? field<double>(st, QUENDRAL_FIELD(downAvg)) : 0.0;
        c.smoothed = bars ? field<double>(st, QUENDRAL_FIELD(smoothed)) : 0.0;
        previous = field<float>(st, QUENDRAL_FIELD(last));
        setField(st, QUENDRAL_FIELD(upBefore), c.upAvg);
        setField(st, QUENDRAL_FIELD(downBefore), c.downAvg);
        setField(st, QUENDRAL_FIELD(smoothedBefore), c.smoothed);
        setField(st, QUENDRAL_FIELD(previous), previous);
        setField(st, QUENDRAL_FIELD(bars), ++bars);
    }
    *output = stepAt(c, k, bars - 1, x, previous);
    setField(st, QUENDRAL_FIELD(upAvg), c.upAvg);
    setField(st, QUENDRAL_FIELD(downAvg), c.downAvg);
    setField(st, QUENDRAL_FIELD(smoothed), c.smoothed);
    setField(st, QUENDRAL_FIELD(last), x);
}

// The state blends at this bar: its bar's index (bars before a push, bars
// - 1 for an amend) is past the period.
template <bool Amend>
QUENDRAL_INLINE bool blendsNow(const QuendralState &st)
{
    const uint64_t i = field<uint64_t>(st, QUENDRAL_FIELD(bars)) - (Amend ? 1 : 0);
    return i > uint64_t(uint32_t(field<int32_t>(st, QUENDRAL_FIELD(period))));
}

} // namespace

#endif
