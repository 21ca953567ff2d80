// bars.h -- one bar for each of many states, in place (Push, Amend): one
// state at a time, the way of every state the lanes leave to a step of its
// own (a pass-through, a first bar, the symbols no vector fills); and two
// states at a time in the lanes of a two-lane type. Included by the
// translation unit of each instruction set; the four lanes of AVX2 are in
// QuendralStreamAvx2.cpp.
#ifndef QUENDRAL_STREAM_BARS_H
#define QUENDRAL_STREAM_BARS_H

#include "frames.h"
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

// Two states in the two double lanes of a two-lane type: the usual bar of a
// live feed, where both states are past their pass-through and blend. The
// fields of each state are read and written in place, as oneBar does, the
// neighbouring doubles in one 16-byte move.

// The constants of two lanes, made again only when a lane's periods differ
// from the last pair's: neighbouring symbols mostly share them.
template <class Pair>
struct PairConstants {
    Pair alpha, rsAlpha, rsKeep;
    uint64_t of0, of1; // period and rsPeriod, as the 8 bytes at their offset
    PairConstants() : of0(~uint64_t(0)), of1(~uint64_t(0)) {}
    QUENDRAL_INLINE void of(const QuendralState &a, const QuendralState &b)
    {
        const uint64_t k0 = field<uint64_t>(a, QUENDRAL_FIELD(period));
        const uint64_t k1 = field<uint64_t>(b, QUENDRAL_FIELD(period));
        if (k0 == of0 && k1 == of1)
            return;
        of0 = k0, of1 = k1;
        alpha = weightOfPeriod(Pair::of(field<int32_t>(a, QUENDRAL_FIELD(period)), field<int32_t>(b, QUENDRAL_FIELD(period))));
        rsAlpha = weightOfPeriod(Pair::of(field<int32_t>(a, QUENDRAL_FIELD(rsPeriod)), field<int32_t>(b, QUENDRAL_FIELD(rsPeriod))));
        rsKeep = Pair(1.0) - rsAlpha;
    }
};

// Two states' bar in two passes over a block of pairs: first the moves,
// their averages and the weight, which wait on a division; then the blend,
// the chain the output waits for. One pass of both would hold so many
// operations waiting on the divisions of a few pairs that the scheduler
// fills and the next pairs cannot start: about three times as long a
// symbol (bench_stream.cpp's Push rows).
template <class Pair, bool Amend>
QUENDRAL_INLINE Pair weightOfPair(QuendralState &s0, QuendralState &s1, PairConstants<Pair> &k, const float *x)
{
    typedef Floats<Pair> FL;
    k.of(s0, s1);
    unsigned char *a = s0.opaque, *b = s1.opaque;
    // The averages the bar starts from, upAvg and downAvg as a 16-byte pair.
    const size_t from = Amend ? QUENDRAL_FIELD(upBefore) : QUENDRAL_FIELD(upAvg);
    const size_t previousAt = Amend ? QUENDRAL_FIELD(previous) : QUENDRAL_FIELD(last);
    const Pair ud0 = Pair::loadBytes(a + from), ud1 = Pair::loadBytes(b + from);
    const float p0 = field<float>(s0, previousAt), p1 = field<float>(s1, previousAt);
    if (!Amend) {
        ud0.storeBytes(a + QUENDRAL_FIELD(upBefore)), ud1.storeBytes(b + QUENDRAL_FIELD(upBefore));
        setField(s0, QUENDRAL_FIELD(previous), p0), setField(s1, QUENDRAL_FIELD(previous), p1);
    }
    const typename FL::F xf = FL::load(x), pf = FL::of(p0, p1);
    const Pair m = Pair::of(field<float>(s0, QUENDRAL_FIELD(multiplier)), field<float>(s1, QUENDRAL_FIELD(multiplier)));
    const Pair upAvg = moveAverage(Pair::lows(ud0, ud1), k.rsKeep, FL::wide(FL::rises(xf, pf)) * k.rsAlpha);
    const Pair downAvg = moveAverage(Pair::highs(ud0, ud1), k.rsKeep, FL::wide(FL::rises(pf, xf)) * k.rsAlpha);
    Pair::lows(upAvg, downAvg).storeBytes(a + QUENDRAL_FIELD(upAvg));
    Pair::highs(upAvg, downAvg).storeBytes(b + QUENDRAL_FIELD(upAvg));
    setField(s0, QUENDRAL_FIELD(last), x[0]), setField(s1, QUENDRAL_FIELD(last), x[1]);
    return weightOf(strengthOf(upAvg, downAvg), m, k.alpha);
}

template <class Pair, bool Amend>
QUENDRAL_INLINE void blendPair(QuendralState &s0, QuendralState &s1, Pair weight, const float *x, float *out)
{
    typedef Floats<Pair> FL;
    const size_t smoothedFrom = Amend ? QUENDRAL_FIELD(smoothedBefore) : QUENDRAL_FIELD(smoothed);
    const double sm0 = field<double>(s0, smoothedFrom), sm1 = field<double>(s1, smoothedFrom);
    if (!Amend) {
        setField(s0, QUENDRAL_FIELD(smoothedBefore), sm0), setField(s1, QUENDRAL_FIELD(smoothedBefore), sm1);
        setField(s0, QUENDRAL_FIELD(bars), field<uint64_t>(s0, QUENDRAL_FIELD(bars)) + 1);
        setField(s1, QUENDRAL_FIELD(bars), field<uint64_t>(s1, QUENDRAL_FIELD(bars)) + 1);
    }
    const Pair smoothed = blend(Pair::of(sm0, sm1), FL::wide(FL::load(x)), weight);
    FL::store(smoothed, out);
    setField(s0, QUENDRAL_FIELD(smoothed), smoothed.low()), setField(s1, QUENDRAL_FIELD(smoothed), smoothed.high());
}

// States in blocks of this many, pairs of them in lanes when every state
// of the block blends at this bar.
const int kBarBlock = 32;

template <class V, bool Amend>
void oneBarEachOf(QuendralState *states, int symbols, const float *values, float *outputs)
{
    static_assert(V::width <= 2, "one state, or pairs; four lanes are QuendralStreamAvx2.cpp's");
    Constants k;
    int s = 0;
    if constexpr (V::width == 2) {
        PairConstants<V> pair;
        V weights[kBarBlock / 2];
        for (; symbols - s >= kBarBlock; s += kBarBlock) {
            QuendralState *block = states + s;
            bool blends = true;
            for (int j = 0; j < kBarBlock; ++j)
                blends &= blendsNow<Amend>(block[j]);
            if (!blends) {
                for (int j = 0; j < kBarBlock; ++j)
                    oneBar<Amend>(block[j], k, values[s + j], outputs + s + j);
                continue;
            }
            for (int j = 0; j < kBarBlock; j += 2)
                weights[j / 2] = weightOfPair<V, Amend>(block[j], block[j + 1], pair, values + s + j);
            for (int j = 0; j < kBarBlock; j += 2)
                blendPair<V, Amend>(block[j], block[j + 1], weights[j / 2], values + s + j, outputs + s + j);
        }
    }
    for (; s < symbols; ++s)
        oneBar<Amend>(states[s], k, values[s], outputs + s);
}

} // namespace

template <unsigned Lanes>
void quendral_stream::oneBarEachOn(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    static_assert(!kOwnUnit && (Lanes & kOwnUnitLanes) == 0, "a lane type's own unit defines its own entry points only");
    typedef typename LaneType<Lanes>::type V;
    static_assert(V::width == laneWidth(Lanes), "laneWidth() is each type's width");
    if (amend)
        oneBarEachOf<V, true>(states, symbols, values, outputs);
    else
        oneBarEachOf<V, false>(states, symbols, values, outputs);
}

#endif
