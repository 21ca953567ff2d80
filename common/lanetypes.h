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
