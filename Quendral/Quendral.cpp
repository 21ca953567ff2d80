// Quendral.cpp -- the strength-weighted exponential average and its export.
//
// The output is defined bit for bit, so the build matters as much as the
// code: double arithmetic in SSE2 or NEON registers (never x87), no fused
// multiply-add, nothing from -ffast-math. The checks below stop a build that
// would silently give other bits.

#include "Quendral.h"

#include <float.h>

#if defined(__FAST_MATH__)
#error "Quendral must not be built with -ffast-math: its output is defined bit for bit"
#endif
#if FLT_EVAL_METHOD != 0
#error "Quendral needs float and double arithmetic in their own precision (-msse2 -mfpmath=sse on 32-bit x86)"
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#endif

namespace {

// Hosts change the floating-point control word: flush-to-zero, another
// rounding mode, unmasked exceptions (a NaN in the input would then trap).
// The call computes under the IEEE defaults and gives the caller its word
// back exactly, status flags included. One instruction each way.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)

struct FpWord {
    unsigned int mxcsr;
};

inline FpWord enterIeeeDefaults()
{
    const FpWord caller = {_mm_getcsr()};
    _mm_setcsr(0x1F80u); // all exceptions masked, round to nearest, no FTZ/DAZ, flags clear
    return caller;
}

inline void leave(FpWord caller) { _mm_setcsr(caller.mxcsr); }

#elif defined(__aarch64__)

struct FpWord {
    unsigned long fpcr, fpsr;
};

inline FpWord enterIeeeDefaults()
{
    FpWord caller;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(caller.fpcr));
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(caller.fpsr));
    // 0: round to nearest, no flush-to-zero, no default NaN, no traps.
    __asm__ __volatile__("msr fpcr, %0" : : "r"(0ul) : "memory");
    return caller;
}

inline void leave(FpWord caller)
{
    __asm__ __volatile__("msr fpsr, %0" : : "r"(caller.fpsr) : "memory");
    __asm__ __volatile__("msr fpcr, %0" : : "r"(caller.fpcr) : "memory");
}

#else

// Elsewhere the caller's settings stand; they are the defaults in practice.
struct FpWord {};
inline FpWord enterIeeeDefaults() { return FpWord(); }
inline void leave(FpWord) {}

#endif

// fabs from 32-bit mingw's math.h goes through the x87 stack; the builtin
// stays in SSE registers.
inline double magnitude(double a)
{
#if defined(__GNUC__)
    return __builtin_fabs(a);
#else
    return a < 0.0 ? -a : a;
#endif
}

// Out of line, so that none of its arithmetic can be moved across the
// change of the control word in the caller.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void average(const float *input, int period, int rsPeriod, float multiplier,
             int count, float *output)
{
    // In double from the start: period + 1 in int overflows at INT_MAX.
    const double alpha = 2.0 / (static_cast<double>(period) + 1.0);
    const double rsAlpha = 2.0 / (static_cast<double>(rsPeriod) + 1.0);
    const double rsKeep = 1.0 - rsAlpha;
    const double m = multiplier;

    double upAvg = 0.0, downAvg = 0.0, smoothed = 0.0;

    // Index 0 passes through and leaves all three averages at 0.
    output[0] = input[0];

    for (int i = 1; i < count; ++i) {
        // Both read now: when output overlaps input, input[i - 1] may be the
        // value written by the step before.
        const float x = input[i];
        const float p = input[i - 1];

        // Strict single-precision comparisons: equal values and NaN move nothing.
        const float upMove = x > p ? x - p : 0.0f;
        const float downMove = p > x ? p - x : 0.0f;
        upAvg = (upAvg * rsKeep) + (static_cast<double>(upMove) * rsAlpha);
        downAvg = (downAvg * rsKeep) + (static_cast<double>(downMove) * rsAlpha);

        double v = x;
        if (i > period) {
            const double strength =
                magnitude(upAvg - downAvg) / ((downAvg + upAvg) + 0.00001);
            const double weight = ((strength * m) + 1.0) * alpha;
            v = ((static_cast<double>(x) - smoothed) * weight) + smoothed;
        }
        smoothed = v; // the double, not the float written out
        output[i] = static_cast<float>(v);
    }
}

} // namespace

extern "C" int QUENDRAL_CALL Quendral(const float *input, int period, int rsPeriod,
                                      float multiplier, int count, float *output)
{
    if (count <= 0 || period < 0 || rsPeriod < 0)
        return 0;

    const FpWord caller = enterIeeeDefaults();
    average(input, period, rsPeriod, multiplier, count, output);
    leave(caller);
    return count;
}
