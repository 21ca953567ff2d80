// lanetypes.h -- vectors of double lanes with the operators the step of
// average.h uses, one IEEE operation on every lane: QuendralSweep runs one
// parameter set per lane, QuendralStream one symbol per lane. Not installed.
//
// Included by the translation unit of each instruction set; Sse2 and Avx2
// never meet in one unit, so that the SSE2 units hold no AVX2 instruction.
#ifndef QUENDRAL_LANETYPES_H
#define QUENDRAL_LANETYPES_H

#include "average.h"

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

// One lane: the portable path, and the reference for the others.
struct Scalar {
    static const int width = 1;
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

#if defined(QUENDRAL_SSE2) && !defined(__AVX2__)

struct Sse2 {
    static const int width = 2;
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
    void toFloats(float *p) const { _mm_storel_pi(reinterpret_cast<__m64 *>(p), _mm_cvtpd_ps(v)); }
    // Two vectors in one store, which the transposition reloads whole.
    static void toFloats(Sse2 a, Sse2 b, float *p)
    {
        _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(a.v), _mm_cvtpd_ps(b.v)));
    }
};

#endif

#if defined(__AVX2__)

struct Avx2 {
    static const int width = 4;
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
};

#endif

#if defined(QUENDRAL_NEON)

struct Neon {
    static const int width = 2;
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
    void toFloats(float *p) const { vst1_f32(p, vcvt_f32_f64(v)); }
    static void toFloats(Neon a, Neon b, float *p)
    {
        vst1q_f32(p, vcombine_f32(vcvt_f32_f64(a.v), vcvt_f32_f64(b.v)));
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
    void toFloats(float *p) const { wasm_v128_store64_lane(p, wasm_f32x4_demote_f64x2_zero(v), 0); }
    static void toFloats(Simd128 a, Simd128 b, float *p)
    {
        wasm_v128_store(p, wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a.v),
                                              wasm_f32x4_demote_f64x2_zero(b.v), 0, 1, 4, 5));
    }
};

#endif

} // namespace

#endif
