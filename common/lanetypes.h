// lanetypes.h -- vectors of double lanes with the operators the step of
// average.h uses, one IEEE operation on every lane: QuendralSweep runs one
// parameter set per lane, QuendralStream one symbol per lane. Not installed.
//
// Included by the translation unit of each instruction set; Sse2 and Avx2
// never meet in one unit, so that the SSE2 units hold no AVX2 instruction.
#ifndef QUENDRAL_LANETYPES_H
#define QUENDRAL_LANETYPES_H

#include "average.h"
#include "choice.h"

#include <stddef.h>

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

// The lane types. Each holds V::width doubles and has the operators the
// step uses, each one IEEE operation on every lane; pick(mask, a, b) takes a
// where the mask is set and b elsewhere; toFloats rounds each lane to float.
// The two-lane types also move doubles between lanes, for Push and Amend's
// pairs of states: of(a, b) makes [a, b], lows and highs take the first or
// second lanes of two vectors, low() and high() give one lane, loadBytes and
// storeBytes move 16 bytes of any alignment.
//
// V::Floats is a type's single-precision side, for QuendralStream's frames
// and bars: F, the floats of V::width lanes; their loads and gathers (of
// floats, or of doubles rounded as they are read), stores and scatters; the
// moves between them in float, as Quendral takes them (rises, and rates
// from one subtraction, as average.h's moveRates4 explains); the widening
// to double (wide) and back (narrow, store); and the block transposes
// between lane-major frames and bar-major blocks (inBlock, outBlock).

// One lane: the portable path, and the reference for the others.
struct Scalar {
    static const int width = 1;
    struct Floats; // its single-precision side, below
    double v;
    Scalar() = default;
    explicit Scalar(double a) : v(a) {}
    static Scalar load(const double *p) { return Scalar(*p); }
    friend Scalar operator+(Scalar a, Scalar b) { return Scalar(a.v + b.v); }
    friend Scalar operator-(Scalar a, Scalar b) { return Scalar(a.v - b.v); }
    friend Scalar operator*(Scalar a, Scalar b) { return Scalar(a.v * b.v); }
    friend Scalar operator/(Scalar a, Scalar b) { return Scalar(a.v / b.v); }
    friend Scalar magnitude(Scalar a) { return Scalar(magnitude(a.v)); }
    friend bool operator>(Scalar a, Scalar b) { return a.v > b.v; }
    static Scalar pick(bool m, Scalar a, Scalar b) { return m ? a : b; }
    void toFloats(float *p) const { *p = static_cast<float>(v); }
    static void toFloats(Scalar a, Scalar b, float *p) { a.toFloats(p), b.toFloats(p + 1); }
};

struct Scalar::Floats {
    typedef float F;
    static void spill(Scalar v, double *p) { *p = v.v; }
    static F load(const float *p) { return *p; }
    static F gather(const float *p, size_t) { return *p; }
    static F fromArray(const float *p) { return *p; }
    static void toArray(F f, float *p) { *p = f; }
    static F rises(F x, F p) { return rise(x, p); }
    static Scalar wide(F f) { return Scalar(static_cast<double>(f)); }
    static void store(Scalar v, float *p) { *p = static_cast<float>(v.v); }
    static void scatter(Scalar v, float *p, size_t) { *p = static_cast<float>(v.v); }
    static F narrow(Scalar v) { return static_cast<float>(v.v); }
    static void rates(F x, F p, Scalar rsAlpha, Scalar &up, Scalar &down)
    {
        const double d = static_cast<double>(x - p) * rsAlpha.v;
        up = Scalar(d > 0.0 ? d : 0.0), down = Scalar(d < 0.0 ? -d : 0.0);
    }
    static void inBlock(const float *p, size_t, float *dst) { *dst = *p; }
    static void outBlock(const float *src, float *p, size_t) { *p = *src; }
    // FeedDoubles' inputs, rounded as they are read: to the nearest float
    // under the word the export sets, as a C cast.
    static F gather(const double *p, size_t) { return static_cast<float>(*p); }
    static void inBlock(const double *p, size_t, float *dst) { *dst = static_cast<float>(*p); }
};

#if defined(QUENDRAL_SSE2) && !defined(__AVX2__)

struct Sse2 {
    static const int width = 2;
    struct Floats; // its single-precision side, below
    __m128d v;
    Sse2() = default;
    explicit Sse2(double a) : v(_mm_set1_pd(a)) {}
    explicit Sse2(__m128d a) : v(a) {}
    static Sse2 load(const double *p) { return Sse2(_mm_loadu_pd(p)); }
    friend Sse2 operator+(Sse2 a, Sse2 b) { return Sse2(_mm_add_pd(a.v, b.v)); }
    friend Sse2 operator-(Sse2 a, Sse2 b) { return Sse2(_mm_sub_pd(a.v, b.v)); }
    friend Sse2 operator*(Sse2 a, Sse2 b) { return Sse2(_mm_mul_pd(a.v, b.v)); }
    friend Sse2 operator/(Sse2 a, Sse2 b) { return Sse2(_mm_div_pd(a.v, b.v)); }
    friend Sse2 magnitude(Sse2 a) { return Sse2(_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)); }
    friend Sse2 operator>(Sse2 a, Sse2 b) { return Sse2(_mm_cmpgt_pd(a.v, b.v)); }
    static Sse2 pick(Sse2 m, Sse2 a, Sse2 b)
    {
        return Sse2(_mm_or_pd(_mm_and_pd(m.v, a.v), _mm_andnot_pd(m.v, b.v)));
    }
    static Sse2 of(double a, double b) { return Sse2(_mm_set_pd(b, a)); }
    static Sse2 lows(Sse2 a, Sse2 b) { return Sse2(_mm_unpacklo_pd(a.v, b.v)); }
    static Sse2 highs(Sse2 a, Sse2 b) { return Sse2(_mm_unpackhi_pd(a.v, b.v)); }
    static Sse2 loadBytes(const unsigned char *p) { return Sse2(_mm_loadu_pd(reinterpret_cast<const double *>(p))); }
    void storeBytes(unsigned char *p) const { _mm_storeu_pd(reinterpret_cast<double *>(p), v); }
    double low() const { return _mm_cvtsd_f64(v); }
    double high() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    void toFloats(float *p) const { _mm_storel_pi(reinterpret_cast<__m64 *>(p), _mm_cvtpd_ps(v)); }
    // Two vectors in one store, which the transposition reloads whole.
    static void toFloats(Sse2 a, Sse2 b, float *p)
    {
        _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(a.v), _mm_cvtpd_ps(b.v)));
    }
};

struct Sse2::Floats {
    typedef __m128 F; // the two lanes' floats in the low half
    static F of(float a, float b) { return _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)); }
    static void spill(Sse2 v, double *p) { _mm_storeu_pd(p, v.v); }
    // Two floats as one 8-byte load: _mm_load_sd dereferences a double *,
    // which lets the compiler move the load past float stores to the same
    // bytes; a copy through __builtin_memcpy is the same movsd.
    static F load(const float *p)
    {
        double two;
        __builtin_memcpy(&two, p, sizeof two);
        return _mm_castpd_ps(_mm_set_sd(two));
    }
    static F gather(const float *p, size_t s) { return _mm_unpacklo_ps(_mm_load_ss(p), _mm_load_ss(p + s)); }
    static F fromArray(const float *p) { return load(p); }
    static void toArray(F f, float *p) { _mm_storel_pi(reinterpret_cast<__m64 *>(p), f); }
    static F rises(F x, F p) { return _mm_and_ps(_mm_cmpgt_ps(x, p), _mm_sub_ps(x, p)); }
    static Sse2 wide(F f) { return Sse2(_mm_cvtps_pd(f)); }
    static void store(Sse2 v, float *p) { _mm_storel_pi(reinterpret_cast<__m64 *>(p), _mm_cvtpd_ps(v.v)); }
    static void scatter(Sse2 v, float *p, size_t s)
    {
        const __m128 f = _mm_cvtpd_ps(v.v);
        _mm_store_ss(p, f);
        _mm_store_ss(p + s, _mm_shuffle_ps(f, f, 1));
    }
    static F narrow(Sse2 v) { return _mm_cvtpd_ps(v.v); }
    static void rates(F x, F p, Sse2 rsAlpha, Sse2 &up, Sse2 &down)
    {
        const __m128d d = _mm_mul_pd(_mm_cvtps_pd(_mm_sub_ps(x, p)), rsAlpha.v), zero = _mm_setzero_pd();
        up = Sse2(_mm_max_pd(d, zero)), down = Sse2(_mm_max_pd(_mm_xor_pd(d, _mm_set1_pd(-0.0)), zero));
    }
    // Two bars of two lanes, lane-major in the frame, bar-major in the block.
    static void inBlock(const float *p, size_t s, float *dst)
    {
        _mm_storeu_ps(dst, _mm_unpacklo_ps(load(p), load(p + s)));
    }
    static F gather(const double *p, size_t s) { return _mm_cvtpd_ps(_mm_setr_pd(p[0], p[s])); }
    static void inBlock(const double *p, size_t s, float *dst)
    {
        _mm_storeu_ps(dst, _mm_unpacklo_ps(_mm_cvtpd_ps(_mm_loadu_pd(p)), _mm_cvtpd_ps(_mm_loadu_pd(p + s))));
    }
    static void outBlock(const float *src, float *p, size_t s)
    {
        const __m128 f = _mm_loadu_ps(src); // a0 b0 a1 b1
        _mm_storel_pi(reinterpret_cast<__m64 *>(p), _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeh_pi(reinterpret_cast<__m64 *>(p + s), _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 2, 0)));
    }
};

#endif

#if defined(__AVX2__)

struct Avx2 {
    static const int width = 4;
    struct Floats; // its single-precision side, below
    __m256d v;
    Avx2() = default;
    explicit Avx2(double a) : v(_mm256_set1_pd(a)) {}
    explicit Avx2(__m256d a) : v(a) {}
    static Avx2 load(const double *p) { return Avx2(_mm256_loadu_pd(p)); }
    friend Avx2 operator+(Avx2 a, Avx2 b) { return Avx2(_mm256_add_pd(a.v, b.v)); }
    friend Avx2 operator-(Avx2 a, Avx2 b) { return Avx2(_mm256_sub_pd(a.v, b.v)); }
    friend Avx2 operator*(Avx2 a, Avx2 b) { return Avx2(_mm256_mul_pd(a.v, b.v)); }
    friend Avx2 operator/(Avx2 a, Avx2 b) { return Avx2(_mm256_div_pd(a.v, b.v)); }
    friend Avx2 magnitude(Avx2 a) { return Avx2(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)); }
    friend Avx2 operator>(Avx2 a, Avx2 b) { return Avx2(_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)); }
    static Avx2 pick(Avx2 m, Avx2 a, Avx2 b) { return Avx2(_mm256_blendv_pd(b.v, a.v, m.v)); }
    void toFloats(float *p) const { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static void toFloats(Avx2 a, Avx2 b, float *p) { a.toFloats(p), b.toFloats(p + 4); }
    // 32 bytes of any alignment, and four vectors' rows to columns (lane j
    // of r[i] becomes lane i of r[j]): QuendralStreamAvx2.cpp's fours of
    // states.
    QUENDRAL_INLINE static Avx2 loadBytes(const unsigned char *p)
    {
        return Avx2(_mm256_loadu_pd(reinterpret_cast<const double *>(p)));
    }
    QUENDRAL_INLINE void storeBytes(unsigned char *p) const { _mm256_storeu_pd(reinterpret_cast<double *>(p), v); }
    QUENDRAL_INLINE static void transpose(__m256d &r0, __m256d &r1, __m256d &r2, __m256d &r3)
    {
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        r0 = _mm256_permute2f128_pd(t0, t2, 0x20), r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
        r2 = _mm256_permute2f128_pd(t0, t2, 0x31), r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};

struct Avx2::Floats {
    typedef __m128 F;
    static void spill(Avx2 v, double *p) { _mm256_storeu_pd(p, v.v); }
    static F load(const float *p) { return _mm_loadu_ps(p); }
    static F gather(const float *p, size_t s) { return _mm_setr_ps(p[0], p[s], p[2 * s], p[3 * s]); }
    static F fromArray(const float *p) { return _mm_loadu_ps(p); }
    static void toArray(F f, float *p) { _mm_storeu_ps(p, f); }
    static F rises(F x, F p) { return _mm_and_ps(_mm_cmpgt_ps(x, p), _mm_sub_ps(x, p)); }
    static Avx2 wide(F f) { return Avx2(_mm256_cvtps_pd(f)); }
    static void store(Avx2 v, float *p) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v.v)); }
    static void scatter(Avx2 v, float *p, size_t s)
    {
        const __m128 f = _mm256_cvtpd_ps(v.v);
        _mm_store_ss(p, f);
        _mm_store_ss(p + s, _mm_shuffle_ps(f, f, 1));
        _mm_store_ss(p + 2 * s, _mm_shuffle_ps(f, f, 2));
        _mm_store_ss(p + 3 * s, _mm_shuffle_ps(f, f, 3));
    }
    static F narrow(Avx2 v) { return _mm256_cvtpd_ps(v.v); }
    static void rates(F x, F p, Avx2 rsAlpha, Avx2 &up, Avx2 &down)
    {
        const __m256d d = _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(x, p)), rsAlpha.v), zero = _mm256_setzero_pd();
        up = Avx2(_mm256_max_pd(d, zero)), down = Avx2(_mm256_max_pd(_mm256_xor_pd(d, _mm256_set1_pd(-0.0)), zero));
    }
    // Four bars of four lanes, lane-major in the frame, bar-major in the block.
    static void inBlock(const float *p, size_t s, float *dst)
    {
        __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + s), c = _mm_loadu_ps(p + 2 * s), d = _mm_loadu_ps(p + 3 * s);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(dst, a), _mm_storeu_ps(dst + 4, b), _mm_storeu_ps(dst + 8, c), _mm_storeu_ps(dst + 12, d);
    }
    static F gather(const double *p, size_t s) { return _mm256_cvtpd_ps(_mm256_setr_pd(p[0], p[s], p[2 * s], p[3 * s])); }
    static void inBlock(const double *p, size_t s, float *dst)
    {
        __m128 a = _mm256_cvtpd_ps(_mm256_loadu_pd(p)), b = _mm256_cvtpd_ps(_mm256_loadu_pd(p + s));
        __m128 c = _mm256_cvtpd_ps(_mm256_loadu_pd(p + 2 * s)), d = _mm256_cvtpd_ps(_mm256_loadu_pd(p + 3 * s));
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(dst, a), _mm_storeu_ps(dst + 4, b), _mm_storeu_ps(dst + 8, c), _mm_storeu_ps(dst + 12, d);
    }
    static void outBlock(const float *src, float *p, size_t s)
    {
        __m128 a = _mm_loadu_ps(src), b = _mm_loadu_ps(src + 4), c = _mm_loadu_ps(src + 8), d = _mm_loadu_ps(src + 12);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(p, a), _mm_storeu_ps(p + s, b), _mm_storeu_ps(p + 2 * s, c), _mm_storeu_ps(p + 3 * s, d);
    }
};

#endif

#if defined(QUENDRAL_NEON)

struct Neon {
    static const int width = 2;
    struct Floats; // its single-precision side, below
    float64x2_t v;
    Neon() = default;
    explicit Neon(double a) : v(vdupq_n_f64(a)) {}
    explicit Neon(float64x2_t a) : v(a) {}
    static Neon load(const double *p) { return Neon(vld1q_f64(p)); }
    friend Neon operator+(Neon a, Neon b) { return Neon(vaddq_f64(a.v, b.v)); }
    friend Neon operator-(Neon a, Neon b) { return Neon(vsubq_f64(a.v, b.v)); }
    friend Neon operator*(Neon a, Neon b) { return Neon(vmulq_f64(a.v, b.v)); }
    friend Neon operator/(Neon a, Neon b) { return Neon(vdivq_f64(a.v, b.v)); }
    friend Neon magnitude(Neon a) { return Neon(vabsq_f64(a.v)); }
    friend uint64x2_t operator>(Neon a, Neon b) { return vcgtq_f64(a.v, b.v); }
    static Neon pick(uint64x2_t m, Neon a, Neon b) { return Neon(vbslq_f64(m, a.v, b.v)); }
    static Neon of(double a, double b) { return Neon(vcombine_f64(vdup_n_f64(a), vdup_n_f64(b))); }
    static Neon lows(Neon a, Neon b) { return Neon(vzip1q_f64(a.v, b.v)); }
    static Neon highs(Neon a, Neon b) { return Neon(vzip2q_f64(a.v, b.v)); }
    static Neon loadBytes(const unsigned char *p) { return Neon(vreinterpretq_f64_u8(vld1q_u8(p))); }
    void storeBytes(unsigned char *p) const { vst1q_u8(p, vreinterpretq_u8_f64(v)); }
    double low() const { return vgetq_lane_f64(v, 0); }
    double high() const { return vgetq_lane_f64(v, 1); }
    void toFloats(float *p) const { vst1_f32(p, vcvt_f32_f64(v)); }
    static void toFloats(Neon a, Neon b, float *p)
    {
        vst1q_f32(p, vcombine_f32(vcvt_f32_f64(a.v), vcvt_f32_f64(b.v)));
    }
};

struct Neon::Floats {
    typedef float32x2_t F;
    static F of(float a, float b) { return vset_lane_f32(b, vdup_n_f32(a), 1); }
    static void spill(Neon v, double *p) { vst1q_f64(p, v.v); }
    static F load(const float *p) { return vld1_f32(p); }
    static F gather(const float *p, size_t s) { return vset_lane_f32(p[s], vdup_n_f32(p[0]), 1); }
    static F fromArray(const float *p) { return vld1_f32(p); }
    static void toArray(F f, float *p) { vst1_f32(p, f); }
    static F rises(F x, F p)
    {
        return vreinterpret_f32_u32(vand_u32(vcgt_f32(x, p), vreinterpret_u32_f32(vsub_f32(x, p))));
    }
    static Neon wide(F f) { return Neon(vcvt_f64_f32(f)); }
    static void store(Neon v, float *p) { vst1_f32(p, vcvt_f32_f64(v.v)); }
    static void scatter(Neon v, float *p, size_t s)
    {
        const float32x2_t f = vcvt_f32_f64(v.v);
        vst1_lane_f32(p, f, 0);
        vst1_lane_f32(p + s, f, 1);
    }
    static F narrow(Neon v) { return vcvt_f32_f64(v.v); }
    // vmaxq_f64 passes a NaN on, where the moves want 0: masks instead.
    static void rates(F x, F p, Neon rsAlpha, Neon &up, Neon &down)
    {
        const float64x2_t d = vmulq_f64(vcvt_f64_f32(vsub_f32(x, p)), rsAlpha.v), zero = vdupq_n_f64(0.0);
        up = Neon(vreinterpretq_f64_u64(vandq_u64(vcgtq_f64(d, zero), vreinterpretq_u64_f64(d))));
        down = Neon(vreinterpretq_f64_u64(vandq_u64(vcltq_f64(d, zero), vreinterpretq_u64_f64(vnegq_f64(d)))));
    }
    static void inBlock(const float *p, size_t s, float *dst)
    {
        const float32x2_t a = vld1_f32(p), b = vld1_f32(p + s);
        vst1q_f32(dst, vcombine_f32(vzip1_f32(a, b), vzip2_f32(a, b)));
    }
    static F gather(const double *p, size_t s) { return vcvt_f32_f64(vsetq_lane_f64(p[s], vdupq_n_f64(p[0]), 1)); }
    static void inBlock(const double *p, size_t s, float *dst)
    {
        const float32x2_t a = vcvt_f32_f64(vld1q_f64(p)), b = vcvt_f32_f64(vld1q_f64(p + s));
        vst1q_f32(dst, vcombine_f32(vzip1_f32(a, b), vzip2_f32(a, b)));
    }
    static void outBlock(const float *src, float *p, size_t s)
    {
        const float32x2_t a = vld1_f32(src), b = vld1_f32(src + 2); // a0 b0, a1 b1
        vst1_f32(p, vzip1_f32(a, b)), vst1_f32(p + s, vzip2_f32(a, b));
    }
};

#endif

#if defined(__wasm_simd128__)

// WebAssembly's 128-bit lanes (simd128, never relaxed-simd, whose fused
// multiply-add and loose rounding would give other bits): two doubles, as
// SSE2 and NEON. Each operation is one IEEE operation on each lane; the
// engine lowers them to the processor's own.
struct Simd128 {
    static const int width = 2;
    struct Floats; // its single-precision side, below
    v128_t v;
    Simd128() = default;
    explicit Simd128(double a) : v(wasm_f64x2_splat(a)) {}
    explicit Simd128(v128_t a) : v(a) {}
    static Simd128 load(const double *p) { return Simd128(wasm_v128_load(p)); }
    friend Simd128 operator+(Simd128 a, Simd128 b) { return Simd128(wasm_f64x2_add(a.v, b.v)); }
    friend Simd128 operator-(Simd128 a, Simd128 b) { return Simd128(wasm_f64x2_sub(a.v, b.v)); }
    friend Simd128 operator*(Simd128 a, Simd128 b) { return Simd128(wasm_f64x2_mul(a.v, b.v)); }
    friend Simd128 operator/(Simd128 a, Simd128 b) { return Simd128(wasm_f64x2_div(a.v, b.v)); }
    friend Simd128 magnitude(Simd128 a) { return Simd128(wasm_f64x2_abs(a.v)); }
    friend Simd128 operator>(Simd128 a, Simd128 b) { return Simd128(wasm_f64x2_gt(a.v, b.v)); }
    static Simd128 pick(Simd128 m, Simd128 a, Simd128 b) { return Simd128(wasm_v128_bitselect(a.v, b.v, m.v)); }
    static Simd128 of(double a, double b) { return Simd128(wasm_f64x2_make(a, b)); }
    static Simd128 lows(Simd128 a, Simd128 b) { return Simd128(wasm_i64x2_shuffle(a.v, b.v, 0, 2)); }
    static Simd128 highs(Simd128 a, Simd128 b) { return Simd128(wasm_i64x2_shuffle(a.v, b.v, 1, 3)); }
    static Simd128 loadBytes(const unsigned char *p) { return Simd128(wasm_v128_load(p)); }
    void storeBytes(unsigned char *p) const { wasm_v128_store(p, v); }
    double low() const { return wasm_f64x2_extract_lane(v, 0); }
    double high() const { return wasm_f64x2_extract_lane(v, 1); }
    void toFloats(float *p) const { wasm_v128_store64_lane(p, wasm_f32x4_demote_f64x2_zero(v), 0); }
    static void toFloats(Simd128 a, Simd128 b, float *p)
    {
        wasm_v128_store(p, wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a.v),
                                              wasm_f32x4_demote_f64x2_zero(b.v), 0, 1, 4, 5));
    }
};

struct Simd128::Floats {
    typedef v128_t F; // the two lanes' floats in the low half, as SSE2's
    static F of(float a, float b) { return wasm_f32x4_make(a, b, 0.0f, 0.0f); }
    static void spill(Simd128 v, double *p) { wasm_v128_store(p, v.v); }
    static F load(const float *p) { return wasm_v128_load64_zero(p); }
    static F gather(const float *p, size_t s) { return wasm_f32x4_make(p[0], p[s], 0.0f, 0.0f); }
    static F fromArray(const float *p) { return load(p); }
    static void toArray(F f, float *p) { wasm_v128_store64_lane(p, f, 0); }
    static F rises(F x, F p) { return wasm_v128_and(wasm_f32x4_gt(x, p), wasm_f32x4_sub(x, p)); }
    static Simd128 wide(F f) { return Simd128(wasm_f64x2_promote_low_f32x4(f)); }
    static void store(Simd128 v, float *p) { wasm_v128_store64_lane(p, wasm_f32x4_demote_f64x2_zero(v.v), 0); }
    static void scatter(Simd128 v, float *p, size_t s)
    {
        const v128_t f = wasm_f32x4_demote_f64x2_zero(v.v);
        wasm_v128_store32_lane(p, f, 0);
        wasm_v128_store32_lane(p + s, f, 1);
    }
    static F narrow(Simd128 v) { return wasm_f32x4_demote_f64x2_zero(v.v); }
    // f64x2.max passes a NaN on, where the moves want 0: masks, as NEON's.
    static void rates(F x, F p, Simd128 rsAlpha, Simd128 &up, Simd128 &down)
    {
        const v128_t d = wasm_f64x2_mul(wasm_f64x2_promote_low_f32x4(wasm_f32x4_sub(x, p)), rsAlpha.v);
        const v128_t zero = wasm_f64x2_const_splat(0.0);
        up = Simd128(wasm_v128_and(wasm_f64x2_gt(d, zero), d));
        down = Simd128(wasm_v128_and(wasm_f64x2_lt(d, zero), wasm_f64x2_neg(d)));
    }
    // Two bars of two lanes, lane-major in the frame, bar-major in the block.
    static void inBlock(const float *p, size_t s, float *dst)
    {
        wasm_v128_store(dst, wasm_i32x4_shuffle(load(p), load(p + s), 0, 4, 1, 5));
    }
    static F gather(const double *p, size_t s) { return wasm_f32x4_demote_f64x2_zero(wasm_f64x2_make(p[0], p[s])); }
    static void inBlock(const double *p, size_t s, float *dst)
    {
        const v128_t a = wasm_f32x4_demote_f64x2_zero(wasm_v128_load(p));
        const v128_t b = wasm_f32x4_demote_f64x2_zero(wasm_v128_load(p + s));
        wasm_v128_store(dst, wasm_i32x4_shuffle(a, b, 0, 4, 1, 5));
    }
    static void outBlock(const float *src, float *p, size_t s)
    {
        const v128_t f = wasm_v128_load(src); // a0 b0 a1 b1
        const v128_t lanes = wasm_i32x4_shuffle(f, f, 0, 2, 1, 3);
        wasm_v128_store64_lane(p, lanes, 0), wasm_v128_store64_lane(p + s, lanes, 1);
    }
};

#endif

// The lane types by their bit in choice.h's set: LaneType<L>::type is the
// type, where this unit builds it.
template <unsigned L>
struct LaneType;
template <>
struct LaneType<quendral_lanes::kScalar> {
    typedef Scalar type;
};
#if defined(QUENDRAL_SSE2) && !defined(__AVX2__)
template <>
struct LaneType<quendral_lanes::kSse2> {
    typedef Sse2 type;
};
#endif
#if defined(__AVX2__)
template <>
struct LaneType<quendral_lanes::kAvx2> {
    typedef Avx2 type;
};
#endif
#if defined(QUENDRAL_NEON)
template <>
struct LaneType<quendral_lanes::kNeon> {
    typedef Neon type;
};
#endif
#if defined(__wasm_simd128__)
template <>
struct LaneType<quendral_lanes::kSimd128> {
    typedef Simd128 type;
};
#endif

// The widest lane type every processor of the target runs, for the work a
// library does in its main unit whatever lanes a call takes.
#if defined(__AVX2__)
// (none: a unit of its own holds its lane type's entry points alone)
#elif defined(QUENDRAL_SSE2)
typedef Sse2 Baseline;
#elif defined(QUENDRAL_NEON)
typedef Neon Baseline;
#elif defined(__wasm_simd128__)
typedef Simd128 Baseline;
#else
typedef Scalar Baseline;
#endif

// The lane types this target's libraries are built with; of them, those
// built in a translation unit of their own, for an instruction set the
// rest of the library does not assume (cmake/QuendralLibrary.cmake's
// QUENDRAL_LANE_UNITS), which define their entry points there. A unit of
// its own defines those and nothing else: kOwnUnit.
#if defined(QUENDRAL_SSE2)
constexpr unsigned kBuiltLanes = quendral_lanes::kScalar | quendral_lanes::kSse2 | quendral_lanes::kAvx2;
constexpr unsigned kOwnUnitLanes = quendral_lanes::kAvx2;
#elif defined(QUENDRAL_NEON)
constexpr unsigned kBuiltLanes = quendral_lanes::kScalar | quendral_lanes::kNeon;
constexpr unsigned kOwnUnitLanes = 0;
#elif defined(__wasm_simd128__)
constexpr unsigned kBuiltLanes = quendral_lanes::kScalar | quendral_lanes::kSimd128;
constexpr unsigned kOwnUnitLanes = 0;
#else
constexpr unsigned kBuiltLanes = quendral_lanes::kScalar;
constexpr unsigned kOwnUnitLanes = 0;
#endif
#if defined(__AVX2__)
constexpr bool kOwnUnit = true;
#else
constexpr bool kOwnUnit = false;
#endif

// How many doubles a vector of each holds, known where the type is not.
constexpr int laneWidth(unsigned lanes) { return lanes == quendral_lanes::kScalar ? 1 : lanes == quendral_lanes::kAvx2 ? 4 : 2; }

// A library's table of lane paths, indexed by choice.h's rowOf: row r is
// Rows::of<1 << r>(), one row for each bit of choice.h's set, made at
// compile time.
template <class Entry>
struct LaneTable {
    Entry row[quendral_lanes::kLaneTypes];
};

template <class Entry, class Rows, int R = 0>
constexpr void fillLaneTable(LaneTable<Entry> &table)
{
    table.row[R] = Rows::template of<1u << R>();
    if constexpr (R + 1 < quendral_lanes::kLaneTypes)
        fillLaneTable<Entry, Rows, R + 1>(table);
}

template <class Entry, class Rows>
constexpr LaneTable<Entry> laneTable()
{
    LaneTable<Entry> table{};
    fillLaneTable<Entry, Rows>(table);
    return table;
}

} // namespace

#endif
