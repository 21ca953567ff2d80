// segments.h -- many series of any lengths laid end to end, in Arrow's list
// layout, with an optional validity bitmap (Segments, SegmentsDoubles).
// A missing value is skipped: the valid values of a segment are its series,
// continued from its state, and the runs of valid values between missing
// ones go to the state one after another, which any split allows. The
// segments go through lanes that each read their own in place
// (segmentlanes.h): each lane takes the next segment when its own ends,
// and a frame ends where any lane's run does. Included by
// QuendralStream.cpp alone.
#ifndef QUENDRAL_STREAM_SEGMENTS_H
#define QUENDRAL_STREAM_SEGMENTS_H

#include "doubles.h"
#include "frames.h"
#include "segmentlanes.h"
#include "series.h"
#include "state.h"

#include <string.h>

namespace {

using namespace quendral_stream;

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

// The first valid value in [i, end), or end.
inline int64_t nextValid(const unsigned char *bitmap, int64_t i, int64_t end)
{
    if (!bitmap)
        return i;
    while (i < end) {
        int bits;
        const uint64_t w = validityWord(bitmap, i, end, bits);
        if (w)
            return i + __builtin_ctzll(w);
        i += bits;
    }
    return end;
}

// The last valid value in [from, end), or from - 1.
inline int64_t lastValid(const unsigned char *bitmap, int64_t from, int64_t end)
{
    if (!bitmap)
        return end - 1;
    while (end > from) {
        const int64_t i = end - from > 56 ? end - 56 : from;
        int bits;
        const uint64_t w = validityWord(bitmap, i, end, bits);
        if (w)
            return i + 63 - __builtin_clzll(w);
        end = i;
    }
    return from - 1;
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
// through alone, each missing value a kMissingValue out.
template <class In>
void segmentAlone(QuendralState *state, const In *in, const unsigned char *bitmap, int64_t from, int64_t to,
                  float *out)
{
    for (int64_t i = from; i < to;) {
        const int64_t j = nextMissing(bitmap, i, to);
        if (j > i)
            alone(state, in + i, j - i, out ? out + i : nullptr);
        if (j < to && out)
            out[j] = kMissingValue;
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

// Segments with fewer values than this before their last valid one go one
// by one, and so does a lane's segment once it has fewer left: a frame
// ends where any lane's run does, and a run this short would make frames
// shorter than they cost to start.
const int64_t kLaneRunFrom = 16;

// How many segments ahead of the one handed to a lane the next are asked
// for.
const int kAskAhead = 2;

// A lane's segment: its state's index, the next value the lane takes, its
// last valid value (which the lane leaves to the state's own step, as the
// state keeps the bar before it) and its end; the bars its state had and
// has now.
struct SegmentLane {
    int segment;
    int64_t at, last, end;
    uint64_t bars, now;
};

// A frame's values in each lane, at most: its count of bars taken is then
// an int32 (a double's conversion to a 64-bit integer is a call on 32-bit
// x86).
const int64_t kMostFrame = int64_t(1) << 30;

inline void laneInputs(SegmentFrame &f, int l, const float *in) { f.in[l] = in, f.doubles[l] = nullptr; }
inline void laneInputs(SegmentFrame &f, int l, const double *in) { f.in[l] = nullptr, f.doubles[l] = in; }

// Each lane takes the next segment when its own ends; a frame runs every
// lane as far as the shortest run left (segmentlanes.h), reading and
// writing the values in place. A lane's state goes to its lane's chain
// when it takes the segment, and back, with its last valid value and what
// follows it taken one by one, when the run ends. When no segment is left
// to hand out, the segments still in lanes finish one by one.
template <class In>
void segmentsInLanes(const LanePaths &lanes, const Segments<In> &g)
{
    const int L = lanes.width, S = L * segmentVectors(L, g.bitmap != nullptr);
    SegmentFrame f;
    f.lanes = S, f.write = g.out != nullptr, f.bitmap = g.bitmap;
    SegmentLane lane[kMostSegmentLanes];
    Constants k;
    // The next segment with a run long enough to lane l (the others one by
    // one meanwhile), or false when none is left.
    int next = 0;
    auto hand = [&](int l) {
        for (; next < g.segments; ++next) {
            // The first values, the state and the bitmap of a segment handed
            // out soon, asked for now: each lane's stream of values is one
            // the processor follows, but a segment's first value, read
            // here, would wait for memory.
            if (next + kAskAhead < g.segments) {
                const int64_t soon = g.offsets[next + kAskAhead];
                __builtin_prefetch(g.values + soon, 0), __builtin_prefetch(g.states + next + kAskAhead, 1);
                if (g.bitmap)
                    __builtin_prefetch(g.bitmap + soon / 8, 0);
            }
            const int64_t a = g.offsets[next], b = g.offsets[next + 1], last = lastValid(g.bitmap, a, b);
            if (last - a < kLaneRunFrom) {
                segmentAlone(g.states + next, g.values, g.bitmap, a, b, g.out);
                continue;
            }
            const Layout s = unpack(g.states[next]);
            k.of(s);
            const Chain c = chainAfter(s);
            f.alpha[l] = k.alpha, f.rsAlpha[l] = k.rsAlpha, f.rsKeep[l] = k.rsKeep, f.multiplier[l] = k.multiplier;
            f.period[l] = static_cast<double>(s.period);
            f.age[l] = s.bars > k.period ? f.period[l] + 1.0 : static_cast<double>(static_cast<int32_t>(s.bars));
            f.up[l] = c.upAvg, f.down[l] = c.downAvg, f.smoothed[l] = c.smoothed;
            // A state's first bar moves from itself.
            f.prev[l] = s.bars == 0 ? static_cast<float>(g.values[nextValid(g.bitmap, a, b)]) : s.last;
            lane[l] = SegmentLane{next++, a, last, b, s.bars, s.bars};
            return true;
        }
        lane[l].segment = -1;
        return false;
    };
    // Lane l's chain back to its state, if it took a valid value, and the
    // rest of its segment one by one.
    auto finish = [&](int l) {
        const SegmentLane &s = lane[l];
        QuendralState &state = g.states[s.segment];
        if (s.now != s.bars) {
            Layout t = unpack(state);
            t.upAvg = f.up[l], t.downAvg = f.down[l], t.smoothed = f.smoothed[l];
            t.last = f.prev[l], t.bars = s.now;
            pack(t, state);
        }
        segmentAlone(&state, g.values, g.bitmap, s.at, s.end, g.out);
    };
    bool full = true;
    for (int l = 0; l < S; ++l)
        full = hand(l) && full;
    double age[kMostSegmentLanes];
    while (full) {
        int64_t n = kMostFrame;
        for (int l = 0; l < S; ++l) {
            const SegmentLane &s = lane[l];
            n = s.last - s.at < n ? s.last - s.at : n;
            laneInputs(f, l, g.values + s.at);
            f.out[l] = g.out ? g.out + s.at : nullptr;
            f.bit[l] = s.at;
            age[l] = f.age[l];
        }
        f.count = n - n % L;
        lanes.segments(f);
        for (int l = 0; l < S; ++l) {
            SegmentLane &s = lane[l];
            s.at += f.count;
            s.now += uint64_t(static_cast<int32_t>(f.age[l] - age[l]));
            if (s.last - s.at < kLaneRunFrom) {
                finish(l);
                full = hand(l) && full;
            }
        }
    }
    for (int l = 0; l < S; ++l)
        if (lane[l].segment >= 0)
            finish(l);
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
