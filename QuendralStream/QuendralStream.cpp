// QuendralStream.cpp -- the exports: checks, the floating-point environment,
// one bar for many states (Push, Amend), one symbol's series read ahead as
// Quendral reads it, and the choice of lanes for wide frames (frames.h).
#include "QuendralStream.h"
#include "choice.h"
#include "frames.h"
#include "state.h"

#include <stdlib.h>
#include <string.h>


void quendral_stream::framesScalar(const Frame &f) { takeFrames<Scalar>(f); }
#if defined(QUENDRAL_SSE2)
void quendral_stream::framesSse2(const Frame &f) { takeFrames<Sse2>(f); }
#elif defined(QUENDRAL_NEON)
void quendral_stream::framesNeon(const Frame &f) { takeFrames<Neon>(f); }
#endif

namespace {

using namespace quendral_stream;

// ---- The checks ---------------------------------------------------------

// [a, a + an) and [b, b + bn), in bytes, share a byte. Compared as
// addresses: the arrays are separate objects as far as C++ is concerned.
bool overlap(const void *a, uint64_t an, const void *b, uint64_t bn)
{
    const uint64_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bn && y < x + an;
}

// n bytes from p fit below the end of the address space; then no address
// computed below passes it, and the sums in overlap() do not wrap.
bool fits(const void *p, uint64_t n)
{
    return n <= static_cast<uint64_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(p));
}

// Every state is a state: checked for all of them before any is touched,
// so that a refusal writes nothing.
bool allValid(const QuendralState *states, int symbols, bool needsBar)
{
    for (int k = 0; k < symbols; ++k)
        if (!valid(states[k]) || (needsBar && field<uint64_t>(states[k], QUENDRAL_FIELD(bars)) == 0))
            return false;
    return true;
}

// The arrays of one call: the states, the inputs and the outputs (null for
// none), `values` floats each per state.
bool acceptable(const QuendralState *states, int symbols, const float *in, uint64_t values,
                const float *out)
{
    const uint64_t stateBytes = uint64_t(symbols) * sizeof(QuendralState);
    const uint64_t bytes = uint64_t(symbols) * values * sizeof(float);
    if (!fits(states, stateBytes) || !fits(in, bytes) || (out && !fits(out, bytes)))
        return false;
    if (overlap(states, stateBytes, in, bytes))
        return false;
    if (out && (overlap(out, bytes, in, bytes) || overlap(out, bytes, states, stateBytes)))
        return false;
    return true;
}

// ---- One bar for each state ---------------------------------------------

// Out of line, as every computing function here, so that none of its
// arithmetic can be moved across the change of the control word in the
// caller.
#if defined(__GNUC__)
#define QUENDRAL_OUT_OF_LINE __attribute__((noinline))
#else
#define QUENDRAL_OUT_OF_LINE
#endif

// A push keeps the state as it was before the new bar, then takes the bar;
// an amend takes the last bar again from there.
QUENDRAL_OUT_OF_LINE void bars(QuendralState *states, int symbols, const float *values, float *outputs,
                               bool amend)
{
    Constants k;
    for (int s = 0; s < symbols; ++s) {
        QuendralState &st = states[s];
        k.of(field<int32_t>(st, QUENDRAL_FIELD(period)), field<int32_t>(st, QUENDRAL_FIELD(rsPeriod)),
             field<float>(st, QUENDRAL_FIELD(multiplier)));
        uint64_t bars = field<uint64_t>(st, QUENDRAL_FIELD(bars));
        Chain c;
        float previous;
        if (amend) {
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
        const float x = values[s];
        outputs[s] = stepAt(c, k, bars - 1, x, previous);
        setField(st, QUENDRAL_FIELD(upAvg), c.upAvg);
        setField(st, QUENDRAL_FIELD(downAvg), c.downAvg);
        setField(st, QUENDRAL_FIELD(smoothed), c.smoothed);
        setField(st, QUENDRAL_FIELD(last), x);
    }
}

// ---- One symbol's series ------------------------------------------------

// Read ahead of the chain as Quendral reads its input (Quendral.cpp): the
// moves of four values at a time, 12 values before the chain takes them.
const int kAhead = 12, kReadAhead = kAhead + 4;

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
    // Then every bar blends, and the moves can be taken ahead; the last bar
    // is left for the state to keep what came before it.
    alignas(16) double upRate[kReadAhead], downRate[kReadAhead];
    if (lastBar - t >= kReadAhead) {
        for (int r = 0; r < kAhead; r += 4)
            moveRates4(in + t + r, k.rsAlpha, upRate + r, downRate + r);
        for (int slot = 0; lastBar - t >= kReadAhead; t += 4, slot = (slot + 4) % kReadAhead) {
            const int ahead = (slot + kAhead) % kReadAhead;
            moveRates4(in + t + kAhead, k.rsAlpha, upRate + ahead, downRate + ahead);
            for (int j = 0; j < 4; ++j) {
                c.upAvg = moveAverage(c.upAvg, k.rsKeep, upRate[slot + j]);
                c.downAvg = moveAverage(c.downAvg, k.rsKeep, downRate[slot + j]);
                c.smoothed = blend(c.smoothed, static_cast<double>(in[t + j]),
                                   weightOf(strengthOf(c.upAvg, c.downAvg), k.multiplier, k.alpha));
                if (Write)
                    out[t + j] = static_cast<float>(c.smoothed);
            }
        }
    }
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

QUENDRAL_OUT_OF_LINE void oneSeries(QuendralState *state, const float *in, int64_t count, float *out)
{
    Layout l = unpack(*state);
    if (out)
        series<true>(l, in, count, out);
    else
        series<false>(l, in, count, out);
    pack(l, *state);
}

// ---- Many symbols' series -----------------------------------------------

typedef void (*Frames)(const Frame &);

// The lanes for this call: the best this machine runs, or the ones the
// environment names (read at each call, so that a host or a test may change
// it between calls); null for a name that cannot run here. The machine is
// asked as the sweep asks it (choice.h), once per process.
Frames chooseFrames()
{
    switch (quendral_lanes::chooseLanes(getenv("QUENDRAL_STREAM_LANES"), lanesOfThisMachine())) {
    case quendral_lanes::kScalar:
        return framesScalar;
#if defined(QUENDRAL_SSE2)
    case quendral_lanes::kSse2:
        return framesSse2;
    case quendral_lanes::kAvx2:
        return framesAvx2;
#elif defined(QUENDRAL_NEON)
    case quendral_lanes::kNeon:
        return framesNeon;
#endif
    default:
        return nullptr;
    }
}

QUENDRAL_OUT_OF_LINE void frames(Frames take, const Frame &f) { take(f); }

// Feed and Rows: checked, then one series read ahead, or lanes.
int feedOrRows(QuendralState *states, int symbols, const float *in, int count, float *out, bool rows)
{
    if (symbols <= 0 || count <= 0 || !states || !in || (rows && !out))
        return 0;
    if (!acceptable(states, symbols, in, uint64_t(count), out) || !allValid(states, symbols, false))
        return 0;
    Frames take = nullptr;
    if (symbols > 1 && !(take = chooseFrames()))
        return 0;

    const FpWord caller = enterIeeeDefaults();
    if (symbols == 1) {
        oneSeries(states, in, count, out); // one symbol's rows are its series
    } else {
        Frame f;
        f.states = states, f.symbols = symbols, f.in = in, f.count = count, f.out = out;
        f.laneStride = rows ? 1 : size_t(count);
        f.timeStride = rows ? size_t(symbols) : 1;
        frames(take, f);
    }
    leave(caller);
    return symbols;
}

int pushOrAmend(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    if (symbols <= 0 || !states || !values || !outputs)
        return 0;
    if (!acceptable(states, symbols, values, 1, outputs) || !allValid(states, symbols, amend))
        return 0;
    const FpWord caller = enterIeeeDefaults();
    bars(states, symbols, values, outputs, amend);
    leave(caller);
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
