// average.h -- the arithmetic of one step of the average, and the
// floating-point environment it runs in: one definition for Quendral,
// QuendralSweep and QuendralStream. Not installed; nothing here is part of
// any library's interface.
//
// The step is written once, over a number type `Real`: double in Quendral,
// a vector of double lanes (a parameter set or a symbol each) in
// QuendralSweep and QuendralStream. Every
// lane then performs the very operations of the single call, rounded one by
// one in the same grouping, so each lane gives the single call's bits.
//
// Everything here has internal linkage on purpose: QuendralSweep compiles
// this header into translation units built for different instruction sets
// (SSE2, AVX2), and an inline function with external linkage would let the
// linker keep the AVX2 copy for the SSE2 code.
#ifndef QUENDRAL_AVERAGE_H
#define QUENDRAL_AVERAGE_H

// No fused multiply-add, whatever the build flags say: a fused (a * b) + c
// is rounded once where the definition rounds twice. GCC fuses by default
// on aarch64 and on x86 with FMA (-march=native), clang within an
// expression; -ffp-contract=off says the same for the whole build, and this
// keeps it so for the libraries when a build drops the flag.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <float.h>
#include <stdint.h>

#if defined(__FAST_MATH__)
#error "Quendral must not be built with -ffast-math: its output is defined bit for bit"
#endif
#if FLT_EVAL_METHOD != 0
#error "Quendral needs float and double arithmetic in their own precision (-msse2 -mfpmath=sse on 32-bit x86)"
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QUENDRAL_SSE2 1
#include <emmintrin.h>
#elif defined(__aarch64__)
#define QUENDRAL_NEON 1
#include <arm_neon.h>
#endif

// Forced inline, for the helpers whose values must stay in registers
// (and, on 32-bit x86, off the x87 stack a float or double returns on).
#if defined(__GNUC__)
#define QUENDRAL_INLINE __attribute__((always_inline)) inline
#else
#define QUENDRAL_INLINE inline
#endif

namespace {

// Hosts change the floating-point control word: flush-to-zero, another
// rounding mode, unmasked exceptions (a NaN in the input would then trap).
// A call computes under the IEEE defaults and gives the caller its word
// back exactly, status flags included. One instruction each way.
#if defined(QUENDRAL_SSE2)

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

#elif defined(QUENDRAL_NEON)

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

// kernel(args...) in a function of its own, never inlined into its caller:
// the compiler may move arithmetic across the instruction that sets the
// control word, but not into or out of a call. A kernel that is a lambda
// without captures is inlined into this function (the exports pass their
// functions as [](auto... a) { f(a...); }: a call through a pointer would
// be an indirect call, which -fsanitize=function checks with a handler a C
// host's runtime does not have); one that is a pointer is called through
// it.
template <class Kernel, class... Args>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
auto outOfLine(Kernel kernel, Args... args) -> decltype(kernel(args...))
{
    return kernel(args...);
}

// kernel(args...) under the IEEE defaults, the caller's word given back
// exactly afterwards: how every export computes.
template <class Kernel, class... Args>
inline auto underIeeeDefaults(Kernel kernel, Args... args) -> decltype(kernel(args...))
{
    const FpWord caller = enterIeeeDefaults();
    struct Leave {
        FpWord word;
        ~Leave() { leave(word); }
    } restore = {caller};
    return outOfLine(kernel, args...);
}

// fabs from 32-bit mingw's math.h goes through the x87 stack; the builtin
// stays in SSE registers. Forced inline: built without -ffp-contract=off,
// GCC 12 has been seen to call it out of line, and on 32-bit x86 a double
// comes back from a call on the x87 stack.
#if defined(__GNUC__)
__attribute__((always_inline)) inline double magnitude(double a) { return __builtin_fabs(a); }
#else
inline double magnitude(double a) { return a < 0.0 ? -a : a; }
#endif

// The weight of a period, 2 / (period + 1): alpha of period, rsAlpha of
// rsPeriod. The periods are doubles (or lanes of them) from the start:
// period + 1 in int overflows at INT_MAX.
template <class Real>
inline Real weightOfPeriod(Real period)
{
    return Real(2.0) / (period + Real(1.0));
}

inline double weightOfPeriod(int period) { return weightOfPeriod(static_cast<double>(period)); }

// The constants of one parameter set, as its step takes them: the weights
// of period and rsPeriod, rsKeep = 1 - rsAlpha, and the multiplier.
// Quendral's Average has them as its base, the sweep's Set as its member k
// (as a base there, GCC for 32-bit x86 inlines the AVX2 sweep's setup
// otherwise); the stream's Constants keeps the same four doubles itself
// (state.h says why).
struct Parameters {
    double alpha, rsAlpha, rsKeep, multiplier;
};

inline Parameters parametersOf(int period, int rsPeriod, float multiplier)
{
    Parameters k;
    k.alpha = weightOfPeriod(period);
    k.rsAlpha = weightOfPeriod(rsPeriod);
    k.rsKeep = 1.0 - k.rsAlpha;
    k.multiplier = multiplier;
    return k;
}

// x > p ? x - p : 0, in single precision: equal values and NaN move nothing.
// Branch-free, since on prices the comparison is a coin toss.
inline float rise(float x, float p)
{
#if defined(QUENDRAL_SSE2)
    const __m128 vx = _mm_set_ss(x), vp = _mm_set_ss(p);
    return _mm_cvtss_f32(_mm_and_ps(_mm_cmpgt_ss(vx, vp), _mm_sub_ss(vx, vp)));
#elif defined(__wasm__)
    // V8 compiles a select to a branch, which mispredicts half the time on
    // prices and makes the call twice as slow: the difference masked in
    // integers instead. The empty asm keeps the mask opaque, or LLVM turns
    // the and back into a select.
    uint32_t mask = 0u - static_cast<uint32_t>(x > p);
    __asm__("" : "+r"(mask));
    return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x - p) & mask);
#else
    return x > p ? x - p : 0.0f;
#endif
}

// The rates of a move from one subtraction, as the lanes take them
// (frames.h's Floats<V>::rates): with d = (x - p) * rsAlpha,
// rise(x, p) * rsAlpha is d where d > 0 and 0 elsewhere, and rise(p, x) *
// rsAlpha is -d where d < 0 and 0 elsewhere. x - p is the float rise()
// subtracts, rsAlpha is positive, so d has the sign of x - p and is that
// rise times rsAlpha; p - x is -(x - p) exactly, so -d is the fall times
// rsAlpha. Equal values give d = 0 or -0, and NaN gives NaN: both must give
// 0, which x86's maximum with +0 does (SSE2's and AVX's return the second
// operand unless the first is greater); NEON's and simd128's maximum pass a
// NaN on, so theirs compare and mask instead.

// The step, in four parts. Only the last is the chain every value waits
// for; the others can run ahead of it.

// The average of rises (or falls), where rate is the move times rsAlpha.
template <class Real>
inline Real moveAverage(Real average, Real rsKeep, Real rate)
{
    return (average * rsKeep) + rate;
}

// The strength of the recent movement: how one-sided the rises and falls
// have been. It depends on rsPeriod alone, not on period or multiplier.
template <class Real>
inline Real strengthOf(Real upAvg, Real downAvg)
{
    return magnitude(upAvg - downAvg) / ((downAvg + upAvg) + Real(0.00001));
}

// The weight that strength gives the next value.
template <class Real>
inline Real weightOf(Real strength, Real multiplier, Real alpha)
{
    return ((strength * multiplier) + Real(1.0)) * alpha;
}

// The chain: the average moves the weighted way towards x.
template <class Real>
inline Real blend(Real smoothed, Real x, Real weight)
{
    return ((x - smoothed) * weight) + smoothed;
}

// An output may start a few bytes from the input (Quendral.cpp: readsAheadSafely), and
// one of the two arrays is then not aligned for float. Values are read and
// written as floats of alignment 1: the same instructions as plain float
// accesses on every target, and no misaligned access in C++'s terms (the
// undefined-behaviour sanitizer reported one before).
#if defined(__GNUC__)
typedef float __attribute__((aligned(1))) AnyFloat;
#else
typedef float AnyFloat;
#endif

inline float load(const float *p) { return *reinterpret_cast<const AnyFloat *>(p); }
inline void store(float *p, float v) { *reinterpret_cast<AnyFloat *>(p) = v; }

// The rates of the moves into x[0..3], four at a time:
// upRate[k] = (x[k] > x[k - 1] ? x[k] - x[k - 1] : 0) * rsAlpha, and the
// falls likewise.
inline void moveRates4(const float *x, double rsAlpha, double *upRate, double *downRate)
{
#if defined(QUENDRAL_SSE2)
    const __m128 now = _mm_loadu_ps(x), before = _mm_loadu_ps(x - 1);
    const __m128 up = _mm_and_ps(_mm_cmpgt_ps(now, before), _mm_sub_ps(now, before));
    const __m128 down = _mm_and_ps(_mm_cmpgt_ps(before, now), _mm_sub_ps(before, now));
    const __m128d r = _mm_set1_pd(rsAlpha);
    _mm_store_pd(upRate, _mm_mul_pd(_mm_cvtps_pd(up), r));
    _mm_store_pd(upRate + 2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(up, up)), r));
    _mm_store_pd(downRate, _mm_mul_pd(_mm_cvtps_pd(down), r));
    _mm_store_pd(downRate + 2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(down, down)), r));
#elif defined(QUENDRAL_NEON)
    const float32x4_t now = vld1q_f32(x), before = vld1q_f32(x - 1);
    const float32x4_t up = vreinterpretq_f32_u32(
        vandq_u32(vcgtq_f32(now, before), vreinterpretq_u32_f32(vsubq_f32(now, before))));
    const float32x4_t down = vreinterpretq_f32_u32(
        vandq_u32(vcgtq_f32(before, now), vreinterpretq_u32_f32(vsubq_f32(before, now))));
    const float64x2_t r = vdupq_n_f64(rsAlpha);
    vst1q_f64(upRate, vmulq_f64(vcvt_f64_f32(vget_low_f32(up)), r));
    vst1q_f64(upRate + 2, vmulq_f64(vcvt_high_f64_f32(up), r));
    vst1q_f64(downRate, vmulq_f64(vcvt_f64_f32(vget_low_f32(down)), r));
    vst1q_f64(downRate + 2, vmulq_f64(vcvt_high_f64_f32(down), r));
#else
    for (int k = 0; k < 4; ++k) {
        upRate[k] = static_cast<double>(rise(load(x + k), load(x + k - 1))) * rsAlpha;
        downRate[k] = static_cast<double>(rise(load(x + k - 1), load(x + k))) * rsAlpha;
    }
#endif
}

// The read-ahead: while the chain takes value i, the moves of up to
// x[i + kReadAhead - 1] are already taken, four at a time, kAhead values
// ahead, into a ring of kReadAhead. Every value waits for the one before
// through the chain (blend: a subtraction, a multiplication and an
// addition); the moves do not, and are kept out of its way.
const int kAhead = 12, kReadAhead = kAhead + 4;

// Values [i, end) of x, or all but the last few, in steps of four:
// take(j, upRate, downRate) for each value j, its move's rates given.
// Returns the first value not taken; x[i - 1] is read.
template <class Index, class Take>
QUENDRAL_INLINE Index readAhead(const float *x, Index i, Index end, double rsAlpha, Take take)
{
    alignas(16) double upRate[kReadAhead], downRate[kReadAhead];
    if (end - i >= kReadAhead) {
        for (int k = 0; k < kAhead; k += 4)
            moveRates4(x + i + k, rsAlpha, upRate + k, downRate + k);
        for (int slot = 0; end - i >= kReadAhead; i += 4, slot = (slot + 4) % kReadAhead) {
            const int ahead = (slot + kAhead) % kReadAhead;
            moveRates4(x + i + kAhead, rsAlpha, upRate + ahead, downRate + ahead);
            for (int k = 0; k < 4; ++k)
                take(i + k, upRate[slot + k], downRate[slot + k]);
        }
    }
    return i;
}

} // namespace

#endif
