// segments.h -- many series of any lengths laid end to end, in Arrow's list
// layout, with an optional validity bitmap (Segments, SegmentsDoubles).
// A missing value is skipped: the valid values of a segment are its series,
// continued from its state, and the runs of valid values between missing
// ones go to the state one after another, which any split allows.
// Included by QuendralStream.cpp alone.
#ifndef QUENDRAL_STREAM_SEGMENTS_H
#define QUENDRAL_STREAM_SEGMENTS_H

#include "doubles.h"
#include "series.h"
#include "state.h"

#include <limits>
#include <string.h>

namespace {

using namespace quendral_stream;

// What a missing value writes: the quiet NaN of a float, 0x7FC00000.
const float kMissing = std::numeric_limits<float>::quiet_NaN();

// The bits of the bitmap describing values i, i + 1, ... (bit 0 value i),
// `bits` of them, read as one little-endian word from byte i / 8 and never
// past byte (end - 1) / 8: every bit a value in [i, end).
QUENDRAL_INLINE uint64_t validityWord(const unsigned char *bitmap, int64_t i, int64_t end, int &bits)
{
    const int64_t at = i >> 3, bytes = ((end + 7) >> 3) - at;
    const int shift = int(i & 7);
    uint64_t w = 0;
    memcpy(&w, bitmap + at, bytes >= 8 ? 8 : size_t(bytes));
    w >>= shift;
    const int64_t n = (bytes >= 8 ? 64 : bytes * 8) - shift;
    bits = int(n < end - i ? n : end - i);
    return bits == 64 ? w : w & ((uint64_t(1) << bits) - 1);
}

// The first missing value in [i, end), or end; a null bitmap has none.
inline int64_t nextMissing(const unsigned char *bitmap, int64_t i, int64_t end)
{
    if (!bitmap)
        return end;
    while (i < end) {
        int bits;
        const uint64_t w = validityWord(bitmap, i, end, bits);
        const uint64_t missing = ~w & (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1);
        if (missing)
            return i + __builtin_ctzll(missing);
        i += bits;
    }
    return end;
}

// One segment, values [from, to), on its own: each run of valid values
// through one series read ahead (`one`: oneSeries, or oneSeriesOfDoubles),
// each missing value a kMissing out.
template <class In, class One>
void segmentAlone(QuendralState *state, const In *in, const unsigned char *bitmap, int64_t from, int64_t to,
                  float *out, One one)
{
    for (int64_t i = from; i < to;) {
        const int64_t j = nextMissing(bitmap, i, to);
        if (j > i)
            one(state, in + i, j - i, out ? out + i : nullptr);
        if (j < to && out)
            out[j] = kMissing;
        i = j + 1;
    }
}

// What the export hands over, checked.
template <class In>
struct Segments {
    QuendralState *states;
    int segments;
    const In *values;
    const int64_t *offsets;
    const unsigned char *bitmap; // null: every value valid
    float *out;                  // null: the states warmed only
};

inline void alone(QuendralState *s, const float *in, int64_t n, float *out) { oneSeries(s, in, n, out); }
inline void alone(QuendralState *s, const double *in, int64_t n, float *out) { oneSeriesOfDoubles(s, in, n, out); }

template <class In>
void segmentsOneByOne(const Segments<In> &g)
{
    for (int k = 0; k < g.segments; ++k)
        segmentAlone(g.states + k, g.values, g.bitmap, g.offsets[k], g.offsets[k + 1], g.out,
                     [](QuendralState *s, const In *in, int64_t n, float *out) { alone(s, in, n, out); });
}

} // namespace

#endif
