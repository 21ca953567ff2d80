// QuendralStream.cpp -- the exports: checks, the floating-point environment,
// one bar for many states (Push, Amend), one symbol's series read ahead as
// Quendral reads it, the choice of lanes for wide frames (frames.h), and
// FeedDoubles' rounding of doubles to floats.
#include "QuendralStream.h"
#include "bars.h"
#include "../common/checks.h"
#include "../common/choice.h"
#include "frames.h"
#include "state.h"

#include <stdlib.h>
#include <string.h>


void quendral_stream::framesScalar(const Frame &f) { takeFrames<Scalar>(f); }
#if defined(QUENDRAL_SSE2)
void quendral_stream::framesSse2(const Frame &f) { takeFrames<Sse2>(f); }
#elif defined(QUENDRAL_NEON)
void quendral_stream::framesNeon(const Frame &f) { takeFrames<Neon>(f); }
#elif defined(__wasm_simd128__)
void quendral_stream::framesSimd128(const Frame &f) { takeFrames<Simd128>(f); }
#endif

namespace {

using namespace quendral_stream;

// ---- The checks ---------------------------------------------------------

// Every state is a state: checked for all of them before any is touched,
// so that a refusal writes nothing.
bool allValid(const QuendralState *states, int symbols, bool needsBar)
{
    uint64_t wrong = 0, barless = 0;
    for (int k = 0; k < symbols; ++k) {
        wrong |= notAState(states[k]);
        barless |= uint64_t(field<uint64_t>(states[k], QUENDRAL_FIELD(bars)) == 0);
    }
    return wrong == 0 && !(needsBar && barless);
}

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

// ---- One bar for each state ---------------------------------------------

#if defined(QUENDRAL_SSE2) || defined(QUENDRAL_NEON) || defined(__wasm_simd128__)

// Two states in the two double lanes of SSE2, NEON or simd128: the usual bar of a
// live feed, where both states are past their pass-through and blend. The
// fields of each state are read and written in place, as oneBar does, the
// neighbouring doubles in one 16-byte move.
#if defined(QUENDRAL_SSE2)
typedef Sse2 Pair;
inline Pair pairOf(double a, double b) { return Pair(_mm_set_pd(b, a)); }
inline Pair lows(Pair a, Pair b) { return Pair(_mm_unpacklo_pd(a.v, b.v)); }
inline Pair highs(Pair a, Pair b) { return Pair(_mm_unpackhi_pd(a.v, b.v)); }
inline Pair load16(const unsigned char *p) { return Pair(_mm_loadu_pd(reinterpret_cast<const double *>(p))); }
inline void store16(Pair v, unsigned char *p) { _mm_storeu_pd(reinterpret_cast<double *>(p), v.v); }
inline double low(Pair v) { return _mm_cvtsd_f64(v.v); }
inline double high(Pair v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v.v, v.v)); }
inline __m128 floatsOf(float a, float b) { return _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)); }
#elif defined(QUENDRAL_NEON)
typedef Neon Pair;
inline Pair pairOf(double a, double b) { return Pair(vcombine_f64(vdup_n_f64(a), vdup_n_f64(b))); }
inline Pair lows(Pair a, Pair b) { return Pair(vzip1q_f64(a.v, b.v)); }
inline Pair highs(Pair a, Pair b) { return Pair(vzip2q_f64(a.v, b.v)); }
inline Pair load16(const unsigned char *p) { return Pair(vreinterpretq_f64_u8(vld1q_u8(p))); }
inline void store16(Pair v, unsigned char *p) { vst1q_u8(p, vreinterpretq_u8_f64(v.v)); }
inline double low(Pair v) { return vgetq_lane_f64(v.v, 0); }
inline double high(Pair v) { return vgetq_lane_f64(v.v, 1); }
inline float32x2_t floatsOf(float a, float b) { return vset_lane_f32(b, vdup_n_f32(a), 1); }
#elif defined(__wasm_simd128__)
typedef Simd128 Pair;
inline Pair pairOf(double a, double b) { return Pair(wasm_f64x2_make(a, b)); }
inline Pair lows(Pair a, Pair b) { return Pair(wasm_i64x2_shuffle(a.v, b.v, 0, 2)); }
inline Pair highs(Pair a, Pair b) { return Pair(wasm_i64x2_shuffle(a.v, b.v, 1, 3)); }
inline Pair load16(const unsigned char *p) { return Pair(wasm_v128_load(p)); }
inline void store16(Pair v, unsigned char *p) { wasm_v128_store(p, v.v); }
inline double low(Pair v) { return wasm_f64x2_extract_lane(v.v, 0); }
inline double high(Pair v) { return wasm_f64x2_extract_lane(v.v, 1); }
inline v128_t floatsOf(float a, float b) { return wasm_f32x4_make(a, b, 0.0f, 0.0f); }
#endif

// The constants of two lanes, made again only when a lane's periods differ
// from the last pair's: neighbouring symbols mostly share them.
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
        alpha = weightOfPeriod(pairOf(field<int32_t>(a, QUENDRAL_FIELD(period)), field<int32_t>(b, QUENDRAL_FIELD(period))));
        rsAlpha = weightOfPeriod(pairOf(field<int32_t>(a, QUENDRAL_FIELD(rsPeriod)), field<int32_t>(b, QUENDRAL_FIELD(rsPeriod))));
        rsKeep = Pair(1.0) - rsAlpha;
    }
};

// Two states' bar in two passes over a block of pairs: first the moves,
// their averages and the weight, which wait on a division; then the blend,
// the chain the output waits for. One pass of both would hold so many
// operations waiting on the divisions of a few pairs that the scheduler
// fills and the next pairs cannot start: 7 ns a symbol, against 2 in passes.
template <bool Amend>
QUENDRAL_INLINE Pair weightOfPair(QuendralState &s0, QuendralState &s1, PairConstants &k, const float *x)
{
    typedef Floats<Pair> FL;
    k.of(s0, s1);
    unsigned char *a = s0.opaque, *b = s1.opaque;
    // The averages the bar starts from, upAvg and downAvg as a 16-byte pair.
    const size_t from = Amend ? QUENDRAL_FIELD(upBefore) : QUENDRAL_FIELD(upAvg);
    const size_t previousAt = Amend ? QUENDRAL_FIELD(previous) : QUENDRAL_FIELD(last);
    const Pair ud0 = load16(a + from), ud1 = load16(b + from);
    const float p0 = field<float>(s0, previousAt), p1 = field<float>(s1, previousAt);
    if (!Amend) {
        store16(ud0, a + QUENDRAL_FIELD(upBefore)), store16(ud1, b + QUENDRAL_FIELD(upBefore));
        setField(s0, QUENDRAL_FIELD(previous), p0), setField(s1, QUENDRAL_FIELD(previous), p1);
    }
    const typename FL::F xf = FL::load(x), pf = floatsOf(p0, p1);
    const Pair m = pairOf(field<float>(s0, QUENDRAL_FIELD(multiplier)), field<float>(s1, QUENDRAL_FIELD(multiplier)));
    const Pair upAvg = moveAverage(lows(ud0, ud1), k.rsKeep, FL::wide(FL::rises(xf, pf)) * k.rsAlpha);
    const Pair downAvg = moveAverage(highs(ud0, ud1), k.rsKeep, FL::wide(FL::rises(pf, xf)) * k.rsAlpha);
    store16(lows(upAvg, downAvg), a + QUENDRAL_FIELD(upAvg)), store16(highs(upAvg, downAvg), b + QUENDRAL_FIELD(upAvg));
    setField(s0, QUENDRAL_FIELD(last), x[0]), setField(s1, QUENDRAL_FIELD(last), x[1]);
    return weightOf(strengthOf(upAvg, downAvg), m, k.alpha);
}

template <bool Amend>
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
    const Pair smoothed = blend(pairOf(sm0, sm1), FL::wide(FL::load(x)), weight);
    FL::store(smoothed, out);
    setField(s0, QUENDRAL_FIELD(smoothed), low(smoothed)), setField(s1, QUENDRAL_FIELD(smoothed), high(smoothed));
}

// States in blocks of this many, pairs of them in lanes when every state
// of the block blends at this bar.
const int kBarBlock = 32;

#endif

template <bool Amend>
void scalarBars(QuendralState *states, int symbols, const float *values, float *outputs)
{
    Constants k;
    for (int s = 0; s < symbols; ++s)
        oneBar<Amend>(states[s], k, values[s], outputs + s);
}

#if defined(QUENDRAL_SSE2) || defined(QUENDRAL_NEON) || defined(__wasm_simd128__)
template <bool Amend>
void pairedBars(QuendralState *states, int symbols, const float *values, float *outputs)
{
    Constants k;
    PairConstants pair;
    Pair weights[kBarBlock / 2];
    int s = 0;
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
            weights[j / 2] = weightOfPair<Amend>(block[j], block[j + 1], pair, values + s + j);
        for (int j = 0; j < kBarBlock; j += 2)
            blendPair<Amend>(block[j], block[j + 1], weights[j / 2], values + s + j, outputs + s + j);
    }
    for (; s < symbols; ++s)
        oneBar<Amend>(states[s], k, values[s], outputs + s);
}
#endif

} // namespace

void quendral_stream::barsScalar(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    if (amend)
        scalarBars<true>(states, symbols, values, outputs);
    else
        scalarBars<false>(states, symbols, values, outputs);
}

#if defined(QUENDRAL_SSE2) || defined(QUENDRAL_NEON) || defined(__wasm_simd128__)
void quendral_stream::barsPairs(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    if (amend)
        pairedBars<true>(states, symbols, values, outputs);
    else
        pairedBars<false>(states, symbols, values, outputs);
}
#endif

namespace {

// ---- One symbol's series ------------------------------------------------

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

// ---- Many symbols' series -----------------------------------------------

typedef void (*Frames)(const Frame &);

// What each lane type runs: its frames (Feed, FeedDoubles, Rows) and its
// bars (Push, Amend), and how many symbols fill one of its vectors.
struct LanePaths {
    Frames frames;
    Bars bars;
    int width;
};

// The lanes for this call: the best this machine runs, or the ones the
// environment names (read at each call, so that a host or a test may change
// it between calls); null for a name that cannot run here. The machine is
// asked as the sweep asks it (choice.h), once per process.
const LanePaths *lanesForThisCall()
{
    static const LanePaths scalar = {framesScalar, barsScalar, 1};
#if defined(QUENDRAL_SSE2)
    static const LanePaths sse2 = {framesSse2, barsPairs, 2}, avx2 = {framesAvx2, barsAvx2, 4};
#elif defined(QUENDRAL_NEON)
    static const LanePaths neon = {framesNeon, barsPairs, 2};
#elif defined(__wasm_simd128__)
    static const LanePaths simd128 = {framesSimd128, barsPairs, 2};
#endif
    switch (quendral_lanes::chooseLanes(getenv("QUENDRAL_STREAM_LANES"), lanesOfThisMachine())) {
    case quendral_lanes::kScalar:
        return &scalar;
#if defined(QUENDRAL_SSE2)
    case quendral_lanes::kSse2:
        return &sse2;
    case quendral_lanes::kAvx2:
        return &avx2;
#elif defined(QUENDRAL_NEON)
    case quendral_lanes::kNeon:
        return &neon;
#elif defined(__wasm_simd128__)
    case quendral_lanes::kSimd128:
        return &simd128;
#endif
    default:
        return nullptr;
    }
}

// Series whose length in bytes is within a cache line of a multiple of
// 4 KB put every lane's bar t, its input and its output, at the same
// address modulo 4 KB, and the lanes' loads then wait on each other's
// stores: a Feed of 256 symbols ran 1.8 ns a value at 4,096 bars against
// 1.2 at 4,112, and both at 0.93 without outputs. A group of lanes then
// starts each of its series a line further on than the one before (kSkew
// bytes): lane j takes bars [j * skew, j * skew + n) in the vectors, and
// the bars before and after them one by one, 1.2-1.3 ns a value at 4,096
// bars. Only for series long enough that those bars cost less than the
// waits.
const int kSkew = 64;
const int64_t kSkewFrom = 1024;

inline bool lanesAlias(int64_t count, size_t size)
{
    const size_t into = size_t(count) * size % 4096;
    return count >= kSkewFrom && (into < size_t(kSkew) || 4096 - into < size_t(kSkew));
}

inline void setInputs(Frame &f, const float *in) { f.in = in; }
inline void setInputs(Frame &f, const double *in) { f.wide = in; }

// Series one after another (Feed, FeedDoubles): the symbols that fill the
// lanes' vectors go to the lanes, and the few past the last full vector (all
// of them, without vectors) one by one, through the read-ahead of a single
// series, which runs a chain about a third faster than a lane of its own.
// Any symbol may take either way, and any split of a series between them:
// they give the same bits.
template <class In, class One>
void seriesFrames(const LanePaths &lanes, Frame &f, const In *in, One one)
{
    const int inLanes = lanes.width > 1 ? f.symbols - f.symbols % lanes.width : 0;
    const size_t count = size_t(f.count);
    auto at = [&](int k, size_t t) { return f.out ? f.out + size_t(k) * count + t : nullptr; };
    // Bars [from, to) of symbol k, one by one.
    auto piece = [&](int k, size_t from, size_t to) {
        one(f.states + k, in + size_t(k) * count + from, int64_t(to - from), at(k, from));
    };
    for (int k = inLanes; k < f.symbols; ++k)
        piece(k, 0, count);
    int k = 0;
    const int group = lanes.width * kStreamVectors;
    const size_t skew = kSkew / sizeof(In), lead = size_t(group - 1) * skew;
    if (lanesAlias(f.count, sizeof(In)) && count >= 2 * lead)
        for (; inLanes - k >= group; k += group) {
            for (int j = 1; j < group; ++j)
                piece(k + j, 0, size_t(j) * skew);
            Frame g = f;
            g.states = f.states + k, g.symbols = group, g.count = int64_t(count - lead);
            setInputs(g, in + size_t(k) * count);
            g.out = at(k, 0), g.laneStride = count + skew;
            lanes.frames(g);
            for (int j = 0; j < group - 1; ++j)
                piece(k + j, size_t(j) * skew + size_t(g.count), count);
        }
    if (inLanes - k > 0) {
        f.states += k, f.symbols = inLanes - k;
        setInputs(f, in + size_t(k) * count);
        if (f.out)
            f.out += size_t(k) * count;
        lanes.frames(f);
    }
}

// Feed and Rows under the IEEE defaults: one series read ahead, or lanes.
void feedOrRowsKernel(const LanePaths *lanes, QuendralState *states, int symbols, const float *in, int count,
                      float *out, bool rows)
{
    if (symbols == 1) {
        oneSeries(states, in, count, out); // one symbol's rows are its series
    } else {
        Frame f;
        f.states = states, f.symbols = symbols, f.in = in, f.count = count, f.out = out;
        f.wide = nullptr;
        f.laneStride = rows ? 1 : size_t(count);
        f.timeStride = rows ? size_t(symbols) : 1;
        if (rows)
            lanes->frames(f);
        else
            seriesFrames(*lanes, f, in, oneSeries);
    }
}

// Feed and Rows: checked, then computed.
int feedOrRows(QuendralState *states, int symbols, const float *in, int count, float *out, bool rows)
{
    if (symbols <= 0 || count <= 0 || !states || !in || (rows && !out))
        return 0;
    if (!acceptable(states, symbols, in, uint64_t(count), out) || !allValid(states, symbols, false))
        return 0;
    const LanePaths *lanes = nullptr;
    if (symbols > 1 && !(lanes = lanesForThisCall()))
        return 0;

    underIeeeDefaults([](auto... a) { feedOrRowsKernel(a...); }, lanes, states, symbols, in, count, out, rows);
    return symbols;
}

// ---- Doubles ------------------------------------------------------------

// n doubles rounded to floats under the word set by the export: to nearest,
// ties to even, NaN a NaN, beyond the float range an infinity, no flush of
// subnormals: the conversion of a C cast, four at a time.
QUENDRAL_INLINE void rounded(const double *in, float *out, int n)
{
    int i = 0;
#if defined(QUENDRAL_SSE2)
    for (; n - i >= 4; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(in + i)), hi = _mm_cvtpd_ps(_mm_loadu_pd(in + i + 2));
        _mm_storeu_ps(out + i, _mm_movelh_ps(lo, hi));
    }
#elif defined(QUENDRAL_NEON)
    for (; n - i >= 4; i += 4)
        vst1q_f32(out + i, vcvt_high_f32_f64(vcvt_f32_f64(vld1q_f64(in + i)), vld1q_f64(in + i + 2)));
#elif defined(__wasm_simd128__)
    for (; n - i >= 4; i += 4) {
        const v128_t lo = wasm_f32x4_demote_f64x2_zero(wasm_v128_load(in + i));
        const v128_t hi = wasm_f32x4_demote_f64x2_zero(wasm_v128_load(in + i + 2));
        wasm_v128_store(out + i, wasm_i32x4_shuffle(lo, hi, 0, 1, 4, 5));
    }
#endif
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
        rounded(in + t, block, n);
        if (out)
            series<true>(l, block, n, out + t);
        else
            series<false>(l, block, n, nullptr);
    }
    pack(l, *state);
}

void feedDoublesKernel(const LanePaths *lanes, QuendralState *states, int symbols, const double *in, int count,
                       float *out)
{
    if (symbols == 1)
        oneSeriesOfDoubles(states, in, count, out);
    else {
        Frame f;
        f.states = states, f.symbols = symbols, f.in = nullptr, f.wide = in, f.count = count, f.out = out;
        f.laneStride = size_t(count), f.timeStride = 1;
        seriesFrames(*lanes, f, in, oneSeriesOfDoubles);
    }
}

int feedDoubles(QuendralState *states, int symbols, const double *in, int count, float *out)
{
    if (symbols <= 0 || count <= 0 || !states || !in)
        return 0;
    if (!acceptable(states, symbols, in, uint64_t(count), out, sizeof(double)) ||
        !allValid(states, symbols, false))
        return 0;
    const LanePaths *lanes = nullptr;
    if (symbols > 1 && !(lanes = lanesForThisCall()))
        return 0;

    underIeeeDefaults([](auto... a) { feedDoublesKernel(a...); }, lanes, states, symbols, in, count, out);
    return symbols;
}

// Push and Amend of fewer symbols than this take them one by one, without
// asking for lanes: a live feed of one symbol pays for no choice.
const int kBarLanesFrom = 8;

Bars chooseBars()
{
    const LanePaths *lanes = lanesForThisCall();
    return lanes ? lanes->bars : nullptr;
}

int pushOrAmend(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    if (symbols <= 0 || !states || !values || !outputs)
        return 0;
    if (!acceptable(states, symbols, values, 1, outputs))
        return 0;
    Bars take = barsScalar;
    if (symbols >= kBarLanesFrom && !(take = chooseBars()))
        return 0;
#if defined(QUENDRAL_SSE2)
    if (!(take == barsAvx2 ? validAvx2(states, symbols, amend) : allValid(states, symbols, amend)))
        return 0;
#else
    if (!allValid(states, symbols, amend))
        return 0;
#endif
    underIeeeDefaults(take, states, symbols, values, outputs, amend);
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
