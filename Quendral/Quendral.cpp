// Quendral.cpp -- the strength-weighted exponential average and its export.
//
// The output is defined bit for bit, so the build matters as much as the
// code: double arithmetic in SSE2 or NEON registers (never x87), no fused
// multiply-add, nothing from -ffast-math. The checks in average.h stop a
// build that would silently give other bits.

#include "Quendral.h"
#include "../common/average.h"
#include "../common/lanetypes.h"

#include <stdint.h>

namespace {

// The running values of one call and the constants they are made with.
struct Average : Parameters {
    double upAvg, downAvg, smoothed;

    Average(int period, int rsPeriod, float m)
        : Parameters(parametersOf(period, rsPeriod, m)), upAvg(0.0), downAvg(0.0), smoothed(0.0)
    {
    }

    // upRate and downRate are upMove * rsAlpha and downMove * rsAlpha.
    void moves(double upRate, double downRate)
    {
        upAvg = moveAverage(upAvg, rsKeep, upRate);
        downAvg = moveAverage(downAvg, rsKeep, downRate);
    }

    double adapt(float x)
    {
        return smoothed = blend(smoothed, static_cast<double>(x),
                                weightOf(strengthOf(upAvg, downAvg), multiplier, alpha));
    }

    double passThrough(float x) { return smoothed = x; }
};

// One step i >= 1, reading input[i] and input[i - 1] now: when output
// overlaps input, input[i - 1] may be the value written by the step before.
inline double step(Average &a, const float *input, int i, int period)
{
    const float x = load(input + i);
    const float p = load(input + i - 1);
    a.moves(static_cast<double>(rise(x, p)) * a.rsAlpha,
            static_cast<double>(rise(p, x)) * a.rsAlpha);
    return i > period ? a.adapt(x) : a.passThrough(x);
}

void stepByStep(const float *input, int period, Average &a, int count, float *output)
{
    store(output, load(input)); // index 0 passes through and leaves the averages at 0
    for (int i = 1; i < count; ++i)
        store(output + i, static_cast<float>(step(a, input, i, period)));
}

#if defined(QUENDRAL_SSE2) && (defined(__i386__) || defined(_M_IX86))

// 32-bit x86 has eight XMM registers, and the loop the other targets use
// (below) runs above the floor there (up to 1.14 times it in the timing
// host's rows for the 32-bit DLL; at the floor on x86-64). Without the
// division, or without the two move averages, that loop is at the floor;
// with both, the moves, the division and the weight of each value queue in
// the same processor as the chain and hold it up, and the spills of eight
// registers make that queue longer. So here the weights are made kAhead values ahead
// of the chain, two at a time in the two lanes of a register ([upAvg,
// downAvg] is one register, one division serves two values), and wait in a
// ring; the chain reads its weight from memory, as the floor loop does. Each
// lane does the operations of one step in their grouping: the same values.

// [upRate, downRate] of x[0..3], one pair each.
inline void movePairs4(const float *x, Sse2 rsAlpha, Sse2 pair[4])
{
    typedef Sse2::Floats FL;
    const __m128 now = _mm_loadu_ps(x), before = _mm_loadu_ps(x - 1);
    const __m128 up = _mm_and_ps(_mm_cmpgt_ps(now, before), _mm_sub_ps(now, before));
    const __m128 down = _mm_and_ps(_mm_cmpgt_ps(before, now), _mm_sub_ps(before, now));
    const __m128 low = _mm_unpacklo_ps(up, down), high = _mm_unpackhi_ps(up, down);
    pair[0] = FL::wide(low) * rsAlpha;
    pair[1] = FL::wide(_mm_movehl_ps(low, low)) * rsAlpha;
    pair[2] = FL::wide(high) * rsAlpha;
    pair[3] = FL::wide(_mm_movehl_ps(high, high)) * rsAlpha;
}

// The constants in both lanes of lanetypes.h's Sse2, the sweep's and the
// stream's two-lane type.
struct Lanes {
    Sse2 rsAlpha, rsKeep, multiplier, alpha;
    __m128d magnitude;

    explicit Lanes(const Parameters &a)
        : rsAlpha(a.rsAlpha), rsKeep(a.rsKeep), multiplier(a.multiplier), alpha(a.alpha),
          magnitude(_mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll)))
    {
    }

    // The weights of two values from their [upAvg, downAvg] pairs. The
    // strength is average.h's strengthOf but for the magnitude: Sse2's, an
    // andnpd of -0.0, makes GCC rebuild that constant in a register at each
    // use here (movsd, unpcklpd); andpd takes this mask from memory.
    Sse2 weights(Sse2 first, Sse2 second) const
    {
        const Sse2 up = Sse2::lows(first, second), down = Sse2::highs(first, second);
        const Sse2 strength = Sse2(_mm_and_pd((up - down).v, magnitude)) / ((down + up) + Sse2(0.00001));
        return weightOf(strength, multiplier, alpha);
    }
};

// The moves of x[0..3] into avg = [upAvg, downAvg], and the weights of the
// four values into weight[0..3].
inline void weights4(const float *x, const Lanes &c, Sse2 &avg, double *weight)
{
    Sse2 pair[4];
    movePairs4(x, c.rsAlpha, pair);
    const Sse2 a0 = moveAverage(avg, c.rsKeep, pair[0]);
    const Sse2 a1 = moveAverage(a0, c.rsKeep, pair[1]);
    const Sse2 a2 = moveAverage(a1, c.rsKeep, pair[2]);
    avg = moveAverage(a2, c.rsKeep, pair[3]);
    _mm_store_pd(weight, c.weights(a0, a1).v);
    _mm_store_pd(weight + 2, c.weights(a2, avg).v);
}

void streamed(const float *input, int period, Average &a, int count, float *output)
{
    store(output, load(input));
    int i = 1;
    for (; i < count && i <= period; ++i)
        store(output + i, static_cast<float>(step(a, input, i, period)));

    if (count - i >= kReadAhead) {
        const Lanes c(a);
        Sse2 avg = Sse2::of(a.upAvg, a.downAvg);
        double smoothed = a.smoothed;
        alignas(16) double weight[kReadAhead];
        for (int k = 0; k < kAhead; k += 4)
            weights4(input + i + k, c, avg, weight + k);
        int slot = 0;
        for (; count - i >= kReadAhead; i += 4, slot = (slot + 4) % kReadAhead) {
            weights4(input + i + kAhead, c, avg, weight + (slot + kAhead) % kReadAhead);
            for (int k = 0; k < 4; ++k) {
                smoothed = blend(smoothed, static_cast<double>(load(input + i + k)), weight[slot + k]);
                store(output + i + k, static_cast<float>(smoothed));
            }
        }
        // The moves are kAhead values further on than the chain.
        for (int k = 0; k < kAhead; ++k, ++i) {
            smoothed = blend(smoothed, static_cast<double>(load(input + i)), weight[(slot + k) % kReadAhead]);
            store(output + i, static_cast<float>(smoothed));
        }
        a.upAvg = avg.low();
        a.downAvg = avg.high();
        a.smoothed = smoothed;
    }
    for (; i < count; ++i)
        store(output + i, static_cast<float>(step(a, input, i, period)));
}

#else

// The same values when the input may be read ahead (see readsAheadSafely):
// the read-ahead of average.h leaves the loop the two move averages, the
// weight and the chain.
void streamed(const float *input, int period, Average &a, int count, float *output)
{
    store(output, load(input));
    int i = 1;
    for (; i < count && i <= period; ++i)
        store(output + i, static_cast<float>(step(a, input, i, period)));

    i = readAhead(input, i, count, a.rsAlpha, [&](int j, double upRate, double downRate) {
        a.moves(upRate, downRate);
        store(output + j, static_cast<float>(a.adapt(load(input + j))));
    });
    for (; i < count; ++i)
        store(output + i, static_cast<float>(step(a, input, i, period)));
}

#endif

// Reading ahead gives the step-by-step result unless a value is written
// between its early read and the step that would read it. That happens when
// the output starts at the input or less than kReadAhead values after it
// (step i reads input[i - 1], written by step i - 1, and the ring has read
// further still), or less than one float before it (output[i] then reaches
// into input[i], which step i + 1 reads). An output further before the input
// writes only where every read is done; one kReadAhead values or more after
// it has written each value the ring reads before the ring reads it. Separate
// arrays closer than that are too short for the ring, which never starts.
// In bytes: nothing makes the two pointers a whole number of floats apart.
bool readsAheadSafely(const float *input, const float *output)
{
    const uintptr_t in = reinterpret_cast<uintptr_t>(input);
    const uintptr_t out = reinterpret_cast<uintptr_t>(output);
    const uintptr_t after = out - in, before = in - out; // modulo: one of them is small
    return after >= kReadAhead * sizeof(float) && before >= sizeof(float);
}

void average(const float *input, int period, int rsPeriod, float multiplier, int count,
             float *output)
{
    Average a(period, rsPeriod, multiplier);
    if (readsAheadSafely(input, output))
        streamed(input, period, a, count, output);
    else
        stepByStep(input, period, a, count, output);
}

} // namespace

extern "C" int QUENDRAL_CALL Quendral(const float *input, int period, int rsPeriod,
                                      float multiplier, int count, float *output)
{
    // A null array is a mistake that costs nothing to catch; a crash inside
    // the host is the worst answer to it.
    if (count <= 0 || period < 0 || rsPeriod < 0 || input == nullptr || output == nullptr)
        return 0;

    underIeeeDefaults([](auto... a) { average(a...); }, input, period, rsPeriod, multiplier, count, output);
    return count;
}
