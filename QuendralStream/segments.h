// segments.h -- many series of any lengths laid end to end, in Arrow's list
// layout, with an optional validity bitmap (Segments, SegmentsDoubles).
// A missing value is skipped: the valid values of a segment are its series,
// continued from its state, and the runs of valid values between missing
// ones go to the state one after another, which any split allows. The
// segments go through the lanes as rows (frames.h): each lane takes the
// next segment when its own ends, and a frame ends where any lane's does.
// Included by QuendralStream.cpp alone.
#ifndef QUENDRAL_STREAM_SEGMENTS_H
#define QUENDRAL_STREAM_SEGMENTS_H

#include "doubles.h"
#include "frames.h"
#include "series.h"
#include "state.h"

#include <string.h>

namespace {

using namespace quendral_stream;

// What a missing value writes: the quiet NaN of a float, 0x7FC00000.
const float kMissing = __builtin_nanf("");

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

// The bits set in a word, in plain arithmetic: __builtin_popcountll calls
// libgcc's __popcountdi2 on processors the baseline gives no popcnt, and the
// libraries link no compiler runtime.
inline int bitsSet(uint64_t w)
{
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((w * 0x0101010101010101ull) >> 56);
}

// The valid values in [i, end).
inline int64_t validIn(const unsigned char *bitmap, int64_t i, int64_t end)
{
    if (!bitmap)
        return end - i;
    int64_t valid = 0;
    while (i < end) {
        int bits;
        valid += bitsSet(validityWord(bitmap, i, end, bits));
        i += bits;
    }
    return valid;
}

// One run of valid values through one series read ahead.
inline void alone(QuendralState *s, const float *in, int64_t n, float *out) { oneSeries(s, in, n, out); }
inline void alone(QuendralState *s, const double *in, int64_t n, float *out) { oneSeriesOfDoubles(s, in, n, out); }

// One segment, values [from, to), on its own: each run of valid values
// through alone, each missing value a kMissing out.
template <class In>
void segmentAlone(QuendralState *state, const In *in, const unsigned char *bitmap, int64_t from, int64_t to,
                  float *out)
{
    for (int64_t i = from; i < to;) {
        const int64_t j = nextMissing(bitmap, i, to);
        if (j > i)
            alone(state, in + i, j - i, out ? out + i : nullptr);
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

template <class In>
void segmentsOneByOne(const Segments<In> &g)
{
    for (int k = 0; k < g.segments; ++k)
        segmentAlone(g.states + k, g.values, g.bitmap, g.offsets[k], g.offsets[k + 1], g.out);
}

// A frame's rows, in values: 8 KB of inputs and 8 KB of outputs on the
// stack, a frame of 170 bars for twelve lanes, 128 for sixteen.
const int kSegmentRows = 2048;
const int kMostSegmentLanes = 16; // four vectors of four lanes
const int kSegmentSkew = 512;

// A lane's segment: its state's index, the next value it takes, its end,
// and its valid values not yet taken.
struct SegmentLane {
    int segment;
    int64_t at, end, left;
};

// The segments in lanes, a row of S of them per bar: each lane's next n
// valid values, its missing ones passed over, go to its column of the rows,
// the lanes' states to a row of states; the frame runs the rows (Rows'
// path, which any split of a series gives the same bits as Feed's); and the
// averages go back to the values' places, a missing value's kMissing. A
// frame is as long as the shortest of the lanes' segments left, so that a
// lane whose segment ends takes the next at the next frame. When no segment
// is left to hand out, the segments still in lanes finish one by one.
template <class In>
void segmentsInLanes(const LanePaths &lanes, const Segments<In> &g)
{
    const int S = lanes.width * rowVectorsOfWidth(lanes.width);
    const int64_t most = kSegmentRows / S;
    // The outputs 2 KB further on than a multiple of 4 KB from the inputs:
    // at the same address modulo 4 KB, each load of a row would wait on
    // the store of the output before it (skew.h).
    alignas(64) float buffer[2 * kSegmentRows + kSegmentSkew];
    float *const rows = buffer, *const outs = buffer + kSegmentRows + kSegmentSkew;
    QuendralState states[kMostSegmentLanes];
    SegmentLane lane[kMostSegmentLanes];
    int64_t from[kMostSegmentLanes];
    auto missingIn = [&](int64_t i, int64_t end) {
        if (g.out)
            for (; i < end; ++i)
                g.out[i] = kMissing;
    };
    // The next segment with a valid value to lane l (those without one have
    // only missing values to write), or false when none is left.
    int next = 0;
    auto hand = [&](int l) {
        for (; next < g.segments; ++next) {
            const int64_t a = g.offsets[next], b = g.offsets[next + 1], valid = validIn(g.bitmap, a, b);
            if (valid > 0) {
                lane[l] = SegmentLane{next, a, b, valid};
                states[l] = g.states[next++];
                return true;
            }
            missingIn(a, b);
        }
        lane[l].segment = -1;
        return false;
    };
    bool full = true;
    for (int l = 0; l < S; ++l)
        full = hand(l) && full;
    Frame f;
    f.states = states, f.symbols = S, f.in = rows, f.doubles = nullptr;
    f.laneStride = 1, f.timeStride = size_t(S), f.out = g.out ? outs : nullptr;
    while (full) {
        int64_t n = most;
        for (int l = 0; l < S; ++l)
            n = lane[l].left < n ? lane[l].left : n;
        for (int l = 0; l < S; ++l) {
            SegmentLane &s = lane[l];
            int64_t i = s.at;
            from[l] = i;
            for (int64_t t = 0; t < n;) {
                const int64_t j = nextMissing(g.bitmap, i, i + (n - t));
                for (; i < j; ++i, ++t)
                    rows[t * S + l] = static_cast<float>(g.values[i]);
                i += t < n; // the missing value at j
            }
            s.at = i, s.left -= n;
        }
        f.count = n;
        lanes.frames(f);
        for (int l = 0; l < S; ++l) {
            SegmentLane &s = lane[l];
            if (g.out)
                for (int64_t i = from[l], t = 0; i < s.at;) {
                    const int64_t j = nextMissing(g.bitmap, i, s.at);
                    for (; i < j; ++i, ++t)
                        g.out[i] = outs[t * S + l];
                    if (i < s.at)
                        g.out[i++] = kMissing;
                }
            if (s.left == 0) {
                missingIn(s.at, s.end);
                g.states[s.segment] = states[l];
                full = hand(l) && full;
            }
        }
    }
    for (int l = 0; l < S; ++l)
        if (lane[l].segment >= 0) {
            g.states[lane[l].segment] = states[l];
            segmentAlone(g.states + lane[l].segment, g.values, g.bitmap, lane[l].at, lane[l].end, g.out);
        }
}

// Through the lanes where there are lanes of two or more; one by one
// otherwise (one segment, or the scalar path, where the single series read
// ahead runs faster than a lane).
template <class In>
void segmentsKernel(const LanePaths *lanes, const Segments<In> *g)
{
    if (lanes && lanes->width > 1)
        segmentsInLanes(*lanes, *g);
    else
        segmentsOneByOne(*g);
}

} // namespace

#endif
