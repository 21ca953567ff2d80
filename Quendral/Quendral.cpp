// Quendral.cpp -- the strength-weighted exponential average and its export.
//
// The output is defined bit for bit, so the build matters as much as the
// code: double arithmetic in SSE2 or NEON registers (never x87), no fused
// multiply-add, nothing from -ffast-math. The checks in average.h stop a
// build that would silently give other bits.

#include "Quendral.h"
#include "average.h"

#include <stdint.h>

namespace {

// The running values of one call and the constants they are made with.
struct Average {
    double alpha, rsAlpha, rsKeep, multiplier;
    double upAvg, downAvg, smoothed;

    Average(int period, int rsPeriod, float m)
        : alpha(weightOfPeriod(period)), rsAlpha(weightOfPeriod(rsPeriod)), rsKeep(1.0 - rsAlpha),
          multiplier(m), upAvg(0.0), downAvg(0.0), smoothed(0.0)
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
    const float x = input[i];
    const float p = input[i - 1];
    a.moves(static_cast<double>(rise(x, p)) * a.rsAlpha,
            static_cast<double>(rise(p, x)) * a.rsAlpha);
    return i > period ? a.adapt(x) : a.passThrough(x);
}

void stepByStep(const float *input, int period, Average &a, int count, float *output)
{
    output[0] = input[0]; // index 0 passes through and leaves the averages at 0
    for (int i = 1; i < count; ++i)
        output[i] = static_cast<float>(step(a, input, i, period));
}

// How far the input is read ahead of the chain: while output[i] is the next
// value to be written, the moves of up to input[i + kReadAhead - 1] are
// already taken. They are taken four at a time, 12 values ahead, into a
// ring of kReadAhead.
const int kAhead = 12, kReadAhead = kAhead + 4;

// The same values when the input may be read ahead (see readsAheadSafely).
// Every value waits for the one before through smoothed, a subtraction, a
// multiplication and an addition in a row; everything else (the moves, the
// two move averages, the division, the weight) does not, and is kept out of
// that chain's way: the loop is left with the two move averages, the weight
// and the chain.
void streamed(const float *input, int period, Average &a, int count, float *output)
{
    output[0] = input[0];
    int i = 1;
    for (; i < count && i <= period; ++i)
        output[i] = static_cast<float>(step(a, input, i, period));

    alignas(16) double upRate[kReadAhead], downRate[kReadAhead];
    if (count - i >= kReadAhead) {
        for (int k = 0; k < kAhead; k += 4)
            moveRates4(input + i + k, a.rsAlpha, upRate + k, downRate + k);
        for (int slot = 0; count - i >= kReadAhead; i += 4, slot = (slot + 4) % kReadAhead) {
            const int ahead = (slot + kAhead) % kReadAhead;
            moveRates4(input + i + kAhead, a.rsAlpha, upRate + ahead, downRate + ahead);
            for (int k = 0; k < 4; ++k) {
                a.moves(upRate[slot + k], downRate[slot + k]);
                output[i + k] = static_cast<float>(a.adapt(input[i + k]));
            }
        }
    }
    for (; i < count; ++i)
        output[i] = static_cast<float>(step(a, input, i, period));
}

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

// Out of line, so that none of its arithmetic can be moved across the
// change of the control word in the caller.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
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

    const FpWord caller = enterIeeeDefaults();
    average(input, period, rsPeriod, multiplier, count, output);
    leave(caller);
    return count;
}
