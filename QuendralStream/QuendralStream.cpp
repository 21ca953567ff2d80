// QuendralStream.cpp -- the exports: the checks of each call, the lanes it
// takes (one table, a row per lane type, indexed by choice.h's answer) and
// the floating-point environment it computes in. The work is in bars.h
// (Push, Amend), series.h (one symbol), doubles.h (FeedDoubles' rounding),
// skew.h and frames.h (many symbols' series, or rows, in lanes), segments.h
// and segmentlanes.h (series of any lengths end to end, with missing
// values).
#include "QuendralStream.h"
#include "../common/checks.h"
#include "../common/choice.h"
#include "bars.h"
#include "doubles.h"
#include "frames.h"
#include "segmentlanes.h"
#include "segments.h"
#include "series.h"
#include "skew.h"
#include "state.h"

#include <string.h>

namespace {

using namespace quendral_stream;
using namespace quendral_lanes;

// ---- The lanes ------------------------------------------------------------

// A lane type's row: its entry points where this target builds it, else
// none.
struct PathsOf {
    template <unsigned Lanes>
    static constexpr LanePaths of()
    {
        if constexpr ((kBuiltLanes & Lanes) != 0)
            return LanePaths{framesOn<Lanes>, oneBarEachOn<Lanes>, validOn<Lanes>, laneWidth(Lanes), segmentFramesOn<Lanes>};
        else
            return LanePaths{nullptr, nullptr, nullptr, 0, nullptr};
    }
};

constexpr LaneTable<LanePaths> kPaths = laneTable<LanePaths, PathsOf>();

// The lanes for this call: the best this machine runs, or the ones the
// environment names (read at each call, so that a host or a test may change
// it between calls); null for a name that cannot run here. The machine is
// asked as the sweep asks it (choice.h), once per process.
const LanePaths *lanesForThisCall()
{
    const Lanes lanes = chooseLanes(forcedLanes("QUENDRAL_STREAM_LANES"), lanesOfThisMachine());
    if (lanes == kNoLanes || kPaths.row[rowOf(lanes)].frames == nullptr)
        return nullptr;
    return &kPaths.row[rowOf(lanes)];
}

// ---- The checks -------------------------------------------------------------

// The arrays of one call: the states, the inputs and the outputs (null for
// none), `values` inputs of inSize bytes and as many floats out per state.
bool acceptable(const QuendralState *states, int symbols, const void *in, uint64_t values,
                const float *out, uint64_t inSize = sizeof(float))
{
    const uint64_t stateBytes = uint64_t(symbols) * sizeof(QuendralState);
    const uint64_t bytes = uint64_t(symbols) * values * sizeof(float), inBytes = bytes / sizeof(float) * inSize;
    if (!fits(states, stateBytes) || !fits(in, inBytes) || (out && !fits(out, bytes)))
        return false;
    if (overlap(states, stateBytes, in, inBytes))
        return false;
    if (out && (overlap(out, bytes, in, inBytes) || overlap(out, bytes, states, stateBytes)))
        return false;
    return true;
}

// ---- The calls --------------------------------------------------------------

// Feed and Rows under the IEEE defaults: one series read ahead, or lanes.
void feedOrRowsKernel(const LanePaths *lanes, QuendralState *states, int symbols, const float *in, int count,
                      float *out, bool rows)
{
    if (symbols == 1) {
        oneSeries(states, in, count, out); // one symbol's rows are its series
    } else {
        Frame f;
        f.states = states, f.symbols = symbols, f.in = in, f.count = count, f.out = out;
        f.doubles = nullptr;
        f.laneStride = rows ? 1 : size_t(count);
        f.timeStride = rows ? size_t(symbols) : 1;
        if (rows)
            lanes->frames(f);
        else
            splitSeries(*lanes, f, in, oneSeries);
    }
}

int feedOrRows(QuendralState *states, int symbols, const float *in, int count, float *out, bool rows)
{
    if (symbols <= 0 || count <= 0 || !states || !in || (rows && !out))
        return 0;
    if (!acceptable(states, symbols, in, uint64_t(count), out) || !validOn<kScalar>(states, symbols, false))
        return 0;
    const LanePaths *lanes = nullptr;
    if (symbols > 1 && !(lanes = lanesForThisCall()))
        return 0;
    underIeeeDefaults([](auto... a) { feedOrRowsKernel(a...); }, lanes, states, symbols, in, count, out, rows);
    return symbols;
}

void feedDoublesKernel(const LanePaths *lanes, QuendralState *states, int symbols, const double *in, int count,
                       float *out)
{
    if (symbols == 1)
        oneSeriesOfDoubles(states, in, count, out);
    else {
        Frame f;
        f.states = states, f.symbols = symbols, f.in = nullptr, f.doubles = in, f.count = count, f.out = out;
        f.laneStride = size_t(count), f.timeStride = 1;
        splitSeries(*lanes, f, in, oneSeriesOfDoubles);
    }
}

int feedDoubles(QuendralState *states, int symbols, const double *in, int count, float *out)
{
    if (symbols <= 0 || count <= 0 || !states || !in)
        return 0;
    if (!acceptable(states, symbols, in, uint64_t(count), out, sizeof(double)) ||
        !validOn<kScalar>(states, symbols, false))
        return 0;
    const LanePaths *lanes = nullptr;
    if (symbols > 1 && !(lanes = lanesForThisCall()))
        return 0;
    underIeeeDefaults([](auto... a) { feedDoublesKernel(a...); }, lanes, states, symbols, in, count, out);
    return symbols;
}

// Segments and SegmentsDoubles: the offsets in order from 0 up, every array
// within the address space, the outputs clear of every input and of the
// states, the states clear of every input.
template <class In>
int segmentsCall(QuendralState *states, int segments, const In *values, const int64_t *offsets,
                 const unsigned char *bitmap, float *out)
{
    if (segments <= 0 || !states || !values || !offsets)
        return 0;
    const uint64_t offsetBytes = (uint64_t(segments) + 1) * sizeof(int64_t);
    if (!fits(offsets, offsetBytes) || offsets[0] < 0)
        return 0;
    for (int k = 0; k < segments; ++k)
        if (offsets[k + 1] < offsets[k])
            return 0;
    const uint64_t extent = uint64_t(offsets[segments]);
    if (extent > UINTPTR_MAX / sizeof(In))
        return 0;
    const uint64_t stateBytes = uint64_t(segments) * sizeof(QuendralState), inBytes = extent * sizeof(In);
    const uint64_t outBytes = extent * sizeof(float), bitBytes = (extent + 7) / 8;
    if (!fits(states, stateBytes) || !fits(values, inBytes) || (bitmap && !fits(bitmap, bitBytes)) ||
        (out && !fits(out, outBytes)))
        return 0;
    if (overlap(states, stateBytes, values, inBytes) || overlap(states, stateBytes, offsets, offsetBytes) ||
        (bitmap && overlap(states, stateBytes, bitmap, bitBytes)))
        return 0;
    if (out && (overlap(out, outBytes, values, inBytes) || overlap(out, outBytes, states, stateBytes) ||
                overlap(out, outBytes, offsets, offsetBytes) || (bitmap && overlap(out, outBytes, bitmap, bitBytes))))
        return 0;
    if (!validOn<kScalar>(states, segments, false))
        return 0;
    const LanePaths *lanes = nullptr;
    if (segments > 1 && !(lanes = lanesForThisCall()))
        return 0;
    const Segments<In> g = {states, segments, values, offsets, bitmap, out};
    underIeeeDefaults([](auto... a) { segmentsKernel(a...); }, lanes, &g);
    return segments;
}

// Push and Amend of fewer symbols than this take them one by one, without
// asking for lanes: a live feed of one symbol pays for no choice.
const int kBarLanesFrom = 8;

int pushOrAmend(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    if (symbols <= 0 || !states || !values || !outputs)
        return 0;
    if (!acceptable(states, symbols, values, 1, outputs))
        return 0;
    const LanePaths *lanes = &kPaths.row[rowOf(kScalar)];
    if (symbols >= kBarLanesFrom && !(lanes = lanesForThisCall()))
        return 0;
    // The scalar row by name: its check inline and its step's address a
    // constant. Through the row's pointers one symbol's Push pays a call and
    // a load its jump waits for, 8 % of it (bench_stream.cpp's Push 1 row).
    const bool scalar = lanes == &kPaths.row[rowOf(kScalar)];
    if (!(scalar ? validOn<kScalar>(states, symbols, amend) : lanes->valid(states, symbols, amend)))
        return 0;
    underIeeeDefaults(scalar ? oneBarEachOn<kScalar> : lanes->oneBarEach, states, symbols, values, outputs, amend);
    return symbols;
}

} // namespace

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamStart(QuendralState *state, int period, int rsPeriod,
                                                        float multiplier)
{
    if (!state || period < 0 || rsPeriod < 0)
        return 0;
    Layout l;
    memset(&l, 0, sizeof l); // every average 0, the reserved bytes too
    l.magic = kMagic, l.version = kVersion;
    l.period = period, l.rsPeriod = rsPeriod, l.multiplier = multiplier;
    pack(l, *state);
    return 1;
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamPush(QuendralState *states, int symbols, const float *values,
                                                       float *outputs)
{
    return pushOrAmend(states, symbols, values, outputs, false);
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamAmend(QuendralState *states, int symbols, const float *values,
                                                        float *outputs)
{
    return pushOrAmend(states, symbols, values, outputs, true);
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamFeed(QuendralState *states, int symbols, const float *inputs,
                                                       int count, float *outputs)
{
    return feedOrRows(states, symbols, inputs, count, outputs, false);
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamRows(QuendralState *states, int symbols, const float *rows,
                                                       int bars, float *outputs)
{
    return feedOrRows(states, symbols, rows, bars, outputs, true);
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamFeedDoubles(QuendralState *states, int symbols,
                                                              const double *inputs, int count, float *outputs)
{
    return feedDoubles(states, symbols, inputs, count, outputs);
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamSegments(QuendralState *states, int segments, const float *values,
                                                           const int64_t *offsets, const unsigned char *validity,
                                                           float *outputs)
{
    return segmentsCall(states, segments, values, offsets, validity, outputs);
}

extern "C" int QUENDRAL_STREAM_CALL QuendralStreamSegmentsDoubles(QuendralState *states, int segments,
                                                                  const double *values, const int64_t *offsets,
                                                                  const unsigned char *validity, float *outputs)
{
    return segmentsCall(states, segments, values, offsets, validity, outputs);
}
