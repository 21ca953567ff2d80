// series.h -- one symbol's bars, read ahead of the chain as Quendral reads
// its input (average.h's readAhead): Feed and FeedDoubles of one symbol, and
// the symbols of a wider call that no vector of lanes fills. Included by
// QuendralStream.cpp alone.
#ifndef QUENDRAL_STREAM_SERIES_H
#define QUENDRAL_STREAM_SERIES_H

#include "state.h"

namespace {

using namespace quendral_stream;

template <bool Write>
void series(Layout &l, const float *in, int64_t count, float *out)
{
    Constants k;
    k.of(l);
    Chain c = chainAfter(l);
    const uint64_t first = l.bars;
    const int64_t lastBar = count - 1;
    int64_t t = 0;
    // The first bar moves from the state's last input; the pass-through bars
    // go step by step.
    for (; t < lastBar && (t == 0 || first + uint64_t(t) <= k.period); ++t) {
        const float v = stepAt(c, k, first + uint64_t(t), in[t], t == 0 ? l.last : in[t - 1]);
        if (Write)
            out[t] = v;
    }
    // Then every bar blends, and the moves are read ahead as Quendral reads
    // them (average.h); the last bar is left for the state to keep what came
    // before it.
    t = readAhead(in, t, lastBar, k.rsAlpha, [&](int64_t j, double upRate, double downRate) {
        c.upAvg = moveAverage(c.upAvg, k.rsKeep, upRate);
        c.downAvg = moveAverage(c.downAvg, k.rsKeep, downRate);
        c.smoothed = blend(c.smoothed, static_cast<double>(in[j]),
                           weightOf(strengthOf(c.upAvg, c.downAvg), k.multiplier, k.alpha));
        if (Write)
            out[j] = static_cast<float>(c.smoothed);
    });
    for (; t < lastBar; ++t) {
        const float v = stepAt(c, k, first + uint64_t(t), in[t], in[t - 1]);
        if (Write)
            out[t] = v;
    }
    l.upBefore = c.upAvg, l.downBefore = c.downAvg, l.smoothedBefore = c.smoothed;
    l.previous = t == 0 ? l.last : in[t - 1];
    const float v = stepAt(c, k, first + uint64_t(t), in[t], l.previous);
    if (Write)
        out[t] = v;
    l.upAvg = c.upAvg, l.downAvg = c.downAvg, l.smoothed = c.smoothed;
    l.last = in[t];
    l.bars = first + uint64_t(count);
}

void oneSeries(QuendralState *state, const float *in, int64_t count, float *out)
{
    Layout l = unpack(*state);
    if (out)
        series<true>(l, in, count, out);
    else
        series<false>(l, in, count, out);
    pack(l, *state);
}

} // namespace

#endif
