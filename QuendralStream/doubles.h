// doubles.h -- FeedDoubles' doubles rounded to floats, for one symbol's
// series (series.h); the lanes round theirs as they read them (frames.h's
// Floats<V>::gather and inBlock). Included by QuendralStream.cpp alone.
#ifndef QUENDRAL_STREAM_DOUBLES_H
#define QUENDRAL_STREAM_DOUBLES_H

#include "series.h"

namespace {

// n doubles rounded to floats under the word set by the export: to nearest,
// ties to even, NaN a NaN, beyond the float range an infinity, no flush of
// subnormals: the conversion of a C cast, two vectors of V at a time.
template <class V>
QUENDRAL_INLINE void rounded(const double *in, float *out, int n)
{
    int i = 0;
    if constexpr (V::width > 1)
        for (; n - i >= 2 * V::width; i += 2 * V::width)
            V::toFloats(V::load(in + i), V::load(in + i + V::width), out + i);
    for (; i < n; ++i)
        out[i] = static_cast<float>(in[i]);
}

// One symbol's doubles go through Quendral's read-ahead (series) a block at
// a time, rounded into floats on the stack: any split of a series gives the
// same bits, so each block is a Feed of its own with the state continuing.
// 16 KB: the block stays in the nearest cache while it is taken.
const int kDoublesBlock = 4096;

void oneSeriesOfDoubles(QuendralState *state, const double *in, int64_t count, float *out)
{
    float block[kDoublesBlock];
    Layout l = unpack(*state);
    for (int64_t t = 0; t < count; t += kDoublesBlock) {
        const int n = count - t < kDoublesBlock ? int(count - t) : kDoublesBlock;
        rounded<Baseline>(in + t, block, n);
        if (out)
            series<true>(l, block, n, out + t);
        else
            series<false>(l, block, n, nullptr);
    }
    pack(l, *state);
}

} // namespace

#endif
