// lanes.h -- many parameter sets over one series, one set per double lane.
//
// Each lane runs the step of average.h, the one Quendral runs, on vectors:
// the same IEEE operations in the same grouping, so each row has the single
// call's bits. Included by the translation unit of each instruction set,
// which instantiates sweepRows for its lane type (the lane types are in
// common/lanetypes.h, shared with QuendralStream).
//
// Where the time goes. Every value of a set waits for the one before
// through the chain of blend(), a subtraction, a multiplication and an
// addition; with N vectors of sets the processor runs N chains at once.
// The weights do not wait for the chains, but each costs a division, and
// the divisions are what the processor has least of: so the weights are
// computed kWeightsAhead steps ahead of the chains, into a ring, and the chains
// never wait on a division. The lanes' results (one value of each set per
// vector) are gathered four steps at a time and transposed with shuffles
// into the rows.
#ifndef QUENDRAL_SWEEP_LANES_H
#define QUENDRAL_SWEEP_LANES_H

#include "../common/average.h"
#include "../common/lanetypes.h"

#include <stddef.h>

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace quendral_sweep {

// Row counts and pointers of one call, checked by the export.
struct Call {
    const float *input;
    int count;
    const int *periods, *rsPeriods;
    const float *multipliers;
    int sets;
    float *outputs;
};

// The rows written, by the lane type's bit in choice.h's set (lanetypes.h's
// LaneType): one template, made in the unit built for each lane type;
// AVX2's is in QuendralSweepAvx2.cpp, declared here.
template <unsigned Lanes>
int rowsOn(const Call &call);
template <>
int rowsOn<quendral_lanes::kAvx2>(const Call &call);

} // namespace quendral_sweep

namespace {

// The constants of one set (the step's, and its period as a double for the
// lanes' comparison), and where its row goes.
struct Set {
    Parameters k;
    double period;
    float *row;
};

// The steps whose weights are ready before the chains take them, and the
// ring they wait in.
const int kWeightsAhead = 8, kRing = 16;

// Vectors of sets in flight: enough chains to keep the processor busy,
// measured with bench/bench.cpp and the timing host. Sets that share their
// strength need fewer registers each, and run more to a group. On 32-bit x86,
// with 8 vector registers rather than 16, the same counts measured best too:
// spilling to the stack costs less than chains waiting on each other.
struct Vectors {
    int lanes, shared;
};
constexpr Vectors vectorsOf(unsigned lanes)
{
    return lanes == quendral_lanes::kScalar ? Vectors{4, 4} : Vectors{4, 8};
}

// The lanes' values of one step, one float per set, into tile[step].
template <class V, int N>
inline void toTile(const V (&v)[N], float *tile)
{
    int n = 0;
    for (; n + 2 <= N; n += 2)
        V::toFloats(v[n], v[n + 1], tile + n * V::width);
    if (n < N)
        v[n].toFloats(tile + n * V::width);
}

// The lanes' values of four steps, tile[step][set], into the rows.
template <int S>
inline void toRows(const float (&tile)[4][S], int steps, const Set *set, int used, int i)
{
    int k = 0;
#if defined(QUENDRAL_SSE2)
    if (steps == 4)
        for (; k + 4 <= used; k += 4) {
            __m128 r0 = _mm_loadu_ps(&tile[0][k]), r1 = _mm_loadu_ps(&tile[1][k]);
            __m128 r2 = _mm_loadu_ps(&tile[2][k]), r3 = _mm_loadu_ps(&tile[3][k]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(set[k].row + i, r0);
            _mm_storeu_ps(set[k + 1].row + i, r1);
            _mm_storeu_ps(set[k + 2].row + i, r2);
            _mm_storeu_ps(set[k + 3].row + i, r3);
        }
#elif defined(__wasm_simd128__)
    if (steps == 4)
        for (; k + 4 <= used; k += 4) {
            const v128_t r0 = wasm_v128_load(&tile[0][k]), r1 = wasm_v128_load(&tile[1][k]);
            const v128_t r2 = wasm_v128_load(&tile[2][k]), r3 = wasm_v128_load(&tile[3][k]);
            const v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
            const v128_t t2 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7), t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
            wasm_v128_store(set[k].row + i, wasm_i64x2_shuffle(t0, t1, 0, 2));
            wasm_v128_store(set[k + 1].row + i, wasm_i64x2_shuffle(t0, t1, 1, 3));
            wasm_v128_store(set[k + 2].row + i, wasm_i64x2_shuffle(t2, t3, 0, 2));
            wasm_v128_store(set[k + 3].row + i, wasm_i64x2_shuffle(t2, t3, 1, 3));
        }
#endif
    for (; k < used; ++k)
        for (int j = 0; j < steps; ++j)
            set[k].row[i + j] = tile[j][k];
}

// The chains of N vectors of sets. The Weights type takes each step's moves
// kWeightsAhead steps before the chains need them (ahead()), keeping what it makes
// of them in a ring of kRing slots, and gives each vector's weights when the
// chains come to that step (weight()). Sets set[0 .. N * width), of which
// the first `used` have rows; the others repeat set 0 to fill the vectors,
// and are thrown away.
template <class V, int N, class Weights>
void chains(const float *input, int count, const Set *set, int used, Weights &weights)
{
    const int L = V::width, S = L * N;
    V period[N];
    double lastPassThrough = 0.0;
    for (int n = 0; n < N; ++n) {
        double p[L];
        for (int l = 0; l < L; ++l) {
            p[l] = set[n * L + l].period;
            lastPassThrough = p[l] > lastPassThrough ? p[l] : lastPassThrough;
        }
        period[n] = V::load(p);
    }
    // Index 0 passes through and leaves every average at 0.
    for (int k = 0; k < used; ++k)
        set[k].row[0] = input[0];

    V smoothed[N];
    for (int n = 0; n < N; ++n)
        smoothed[n] = V(0.0);
    float tile[4][S];

    int next = 1; // the next step whose weight is due
    for (int i = 1; i < count; i += 4) {
        const int steps = count - i < 4 ? count - i : 4;
        const int due = count - 1 - i > 3 + kWeightsAhead ? i + 3 + kWeightsAhead : count - 1;
        for (; next <= due; ++next)
            weights.ahead(input[next], input[next - 1], next & (kRing - 1));
        if (static_cast<double>(i) > lastPassThrough) {
            for (int j = 0; j < steps; ++j) {
                const V x(static_cast<double>(input[i + j]));
                const int slot = (i + j) & (kRing - 1);
                for (int n = 0; n < N; ++n)
                    smoothed[n] = blend(smoothed[n], x, weights.weight(slot, n));
                toTile(smoothed, tile[j]);
            }
        } else {
            // Some lane still passes its values through: index i + j blends
            // only where it is past the lane's period.
            for (int j = 0; j < steps; ++j) {
                const V x(static_cast<double>(input[i + j])), at(static_cast<double>(i + j));
                const int slot = (i + j) & (kRing - 1);
                for (int n = 0; n < N; ++n)
                    smoothed[n] = V::pick(at > period[n], blend(smoothed[n], x, weights.weight(slot, n)), x);
                toTile(smoothed, tile[j]);
            }
        }
        toRows(tile, steps, set, used, i);
    }
}

// The weights of sets with any rsPeriods: each lane keeps its own averages of
// rises and falls, and its own division. The weights are made ahead, since
// the divisions are what the processor has least of.
template <class V, int N>
struct LaneWeights {
    V alpha[N], rsAlpha[N], rsKeep[N], multiplier[N], upAvg[N], downAvg[N];
    V ring[kRing][N];

    explicit LaneWeights(const Set *set)
    {
        const int L = V::width;
        for (int n = 0; n < N; ++n) {
            double a[L], r[L], k[L], m[L];
            for (int l = 0; l < L; ++l) {
                const Parameters &s = set[n * L + l].k;
                a[l] = s.alpha, r[l] = s.rsAlpha, k[l] = s.rsKeep, m[l] = s.multiplier;
            }
            alpha[n] = V::load(a), rsAlpha[n] = V::load(r), rsKeep[n] = V::load(k);
            multiplier[n] = V::load(m);
            upAvg[n] = downAvg[n] = V(0.0);
        }
    }

    void ahead(float x, float p, int slot)
    {
        const V up(static_cast<double>(rise(x, p))), down(static_cast<double>(rise(p, x)));
        for (int n = 0; n < N; ++n) {
            upAvg[n] = moveAverage(upAvg[n], rsKeep[n], up * rsAlpha[n]);
            downAvg[n] = moveAverage(downAvg[n], rsKeep[n], down * rsAlpha[n]);
            ring[slot][n] = weightOf(strengthOf(upAvg[n], downAvg[n]), multiplier[n], alpha[n]);
        }
    }

    V weight(int slot, int n) const { return ring[slot][n]; }
};

// The weights of sets that share one rsPeriod: the averages of rises and
// falls, and so the strength and its division, are the same for all of
// them, and are computed once per step, in double, as Quendral does. Only
// the strength waits in the ring; the weights are two multiplications and
// an addition away from it.
template <class V, int N>
struct SharedWeights {
    double rsAlpha, rsKeep, upAvg, downAvg;
    V alpha[N], multiplier[N];
    double strength[kRing];

    explicit SharedWeights(const Set *set)
        : rsAlpha(set[0].k.rsAlpha), rsKeep(set[0].k.rsKeep), upAvg(0.0), downAvg(0.0)
    {
        const int L = V::width;
        for (int n = 0; n < N; ++n) {
            double a[L], m[L];
            for (int l = 0; l < L; ++l)
                a[l] = set[n * L + l].k.alpha, m[l] = set[n * L + l].k.multiplier;
            alpha[n] = V::load(a), multiplier[n] = V::load(m);
        }
    }

    void ahead(float x, float p, int slot)
    {
        upAvg = moveAverage(upAvg, rsKeep, static_cast<double>(rise(x, p)) * rsAlpha);
        downAvg = moveAverage(downAvg, rsKeep, static_cast<double>(rise(p, x)) * rsAlpha);
        strength[slot] = strengthOf(upAvg, downAvg);
    }

    V weight(int slot, int n) const { return weightOf(V(strength[slot]), multiplier[n], alpha[n]); }
};

template <class V, int N>
void runVectors(const float *input, int count, const Set *set, int used, bool shared)
{
    if (shared) {
        SharedWeights<V, N> weights(set);
        chains<V, N>(input, count, set, used, weights);
    } else {
        LaneWeights<V, N> weights(set);
        chains<V, N>(input, count, set, used, weights);
    }
}

// The group of N vectors (N <= NMax) that `used` sets fill.
template <class V, int NMax>
void runGroup(const float *input, int count, Set *set, int used, bool shared)
{
    const int L = V::width, n = (used + L - 1) / L;
    for (int pad = used; pad < n * L; ++pad)
        set[pad] = set[0];
    if (n == NMax)
        runVectors<V, NMax>(input, count, set, used, shared);
    else if constexpr (NMax > 1)
        runGroup<V, NMax - 1>(input, count, set, used, shared);
}

inline bool computed(const quendral_sweep::Call &c, int k)
{
    return c.periods[k] >= 0 && c.rsPeriods[k] >= 0;
}

// average.h's parametersOf, written out: called here, it changes how GCC
// and clang schedule the sweep's loops.
inline Set setOf(const quendral_sweep::Call &c, int k)
{
    Set s;
    s.k.alpha = weightOfPeriod(c.periods[k]);
    s.k.rsAlpha = weightOfPeriod(c.rsPeriods[k]);
    s.k.rsKeep = 1.0 - s.k.rsAlpha;
    s.k.multiplier = c.multipliers[k];
    s.period = c.periods[k];
    s.row = c.outputs + static_cast<size_t>(k) * static_cast<size_t>(c.count);
    return s;
}

// Sets are taken kWindow at a time, in their order in the arrays, and sorted
// there by rsPeriod: sets that share one (at least two vectors of them) run
// together and share their strength; the others fill vectors of their own.
const int kWindow = 512;

template <class V, int NLanes, int NShared>
int sweepRows(const quendral_sweep::Call &c)
{
    const int L = V::width, SLanes = L * NLanes, SShared = L * NShared;
    int window[kWindow];
    Set set[SShared], mixed[SLanes];
    int k = 0, written = 0, unshared = 0;
    while (k < c.sets) {
        int n = 0;
        for (; k < c.sets && n < kWindow; ++k)
            if (computed(c, k))
                window[n++] = k;
        // Insertion sort by rsPeriod; equal ones keep their order.
        for (int a = 1; a < n; ++a) {
            const int moved = window[a];
            int b = a;
            for (; b > 0 && c.rsPeriods[window[b - 1]] > c.rsPeriods[moved]; --b)
                window[b] = window[b - 1];
            window[b] = moved;
        }
        for (int run = 0; run < n;) {
            int end = run + 1;
            while (end < n && c.rsPeriods[window[end]] == c.rsPeriods[window[run]])
                ++end;
            if (end - run >= 2 * L) {
                for (int from = run; from < end; from += SShared) {
                    const int used = end - from < SShared ? end - from : SShared;
                    for (int u = 0; u < used; ++u)
                        set[u] = setOf(c, window[from + u]);
                    runGroup<V, NShared>(c.input, c.count, set, used, true);
                    written += used;
                }
            } else {
                for (int u = run; u < end; ++u) {
                    mixed[unshared++] = setOf(c, window[u]);
                    if (unshared == SLanes) {
                        runGroup<V, NLanes>(c.input, c.count, mixed, unshared, false);
                        written += unshared;
                        unshared = 0;
                    }
                }
            }
            run = end;
        }
    }
    if (unshared > 0) {
        runGroup<V, NLanes>(c.input, c.count, mixed, unshared, false);
        written += unshared;
    }
    return written;
}

} // namespace

template <unsigned Lanes>
int quendral_sweep::rowsOn(const Call &call)
{
    static_assert(!kOwnUnit && (Lanes & kOwnUnitLanes) == 0, "a lane type's own unit defines its own entry points only");
    typedef typename LaneType<Lanes>::type V;
    static_assert(V::width == laneWidth(Lanes), "laneWidth() is each type's width");
    return sweepRows<V, vectorsOf(Lanes).lanes, vectorsOf(Lanes).shared>(call);
}

#endif
