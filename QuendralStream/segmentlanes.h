// segmentlanes.h -- Segments' runs of values in lanes, each lane reading
// and writing its own segment in place, with or without a validity bitmap.
//
// A lane's values are read L bars at a time from its own place and turned
// into rows in a block, as Feed turns its series (frames.h), and the
// averages go back to the same places. A missing value keeps its lane's
// state: its rates and blend are computed on a stand-in (the lane's last
// valid value) and dropped by a pick, and its output is kMissingValue.
// Blocks whose lanes are all valid and past their pass-through take Feed's
// arithmetic alone; the others also pick. Included by the translation unit
// of each instruction set, which makes segmentFramesOn (state.h) for its
// lane type from runSegmentFrame.
#ifndef QUENDRAL_STREAM_SEGMENTLANES_H
#define QUENDRAL_STREAM_SEGMENTLANES_H

#include "frames.h"
#include "state.h"

#include <string.h>

namespace quendral_stream {

// The vectors of lanes a frame runs: two, as Feed's groups, but one of
// four lanes or more where there is a bitmap. Four lanes alone keep the
// processor's arithmetic as busy as eight, and a block of one vector holds
// a missing value half as often as a block of two (at 1 % missing, 15 % of
// AVX2's blocks rather than 27.5 %), each one a break out of Feed's blocks.
constexpr int segmentVectors(int width, bool bitmap) { return bitmap && width >= 4 ? 1 : 2; }
const int kMostSegmentLanes = 2 * 4;

// What the segments' driver (segments.h) hands to the lanes: `lanes` lanes
// (segmentVectors vectors), each `count` values on from in[l] (or
// doubles[l]), a multiple of the lane width, none of them its segment's
// last valid value; the averages to out[l] (write false: none); bit[l] the
// index of in[l]'s value in the bitmap (null: all valid). Each lane's
// constants and chain, updated in place: age counts the bars its state
// has taken (the driver starts it at no more than period + 1, past which
// the count only tells how many the frame took); prev is the last valid
// input.
struct SegmentFrame {
    int lanes;
    int64_t count;
    bool write;
    const unsigned char *bitmap;
    const float *in[kMostSegmentLanes];
    const double *doubles[kMostSegmentLanes]; // SegmentsDoubles: in is then null
    float *out[kMostSegmentLanes];
    int64_t bit[kMostSegmentLanes];
    double alpha[kMostSegmentLanes], rsAlpha[kMostSegmentLanes], rsKeep[kMostSegmentLanes];
    double multiplier[kMostSegmentLanes], period[kMostSegmentLanes], age[kMostSegmentLanes];
    double up[kMostSegmentLanes], down[kMostSegmentLanes], smoothed[kMostSegmentLanes];
    float prev[kMostSegmentLanes];
};

} // namespace quendral_stream

namespace {

using namespace quendral_stream;

// What a missing value writes: the quiet NaN of a float, 0x7FC00000 (the
// compiler's builtin: WebAssembly's build has no <limits>).
const float kMissingValue = __builtin_nanf("");

// The bits of the bitmap describing values i, i + 1, ... (bit 0 value i),
// `bits` of them, read as one little-endian word from byte i / 8 and never
// past byte (end - 1) / 8: every bit a value in [i, end). At least
// min(57, end - i) bits.
QUENDRAL_INLINE uint64_t validityWord(const unsigned char *bitmap, int64_t i, int64_t end, int &bits)
{
    const int64_t at = i >> 3, bytes = ((end + 7) >> 3) - at;
    const int shift = int(i & 7);
    uint64_t w = 0;
    if (bytes >= 8)
        memcpy(&w, bitmap + at, 8); // one load, where a length not known is a call
    else
        memcpy(&w, bitmap + at, size_t(bytes));
    w >>= shift;
    const int64_t n = (bytes >= 8 ? 64 : bytes * 8) - shift;
    bits = int(n < end - i ? n : end - i);
    return bits == 64 ? w : w & ((uint64_t(1) << bits) - 1);
}

// The bits set in a word, in plain arithmetic: __builtin_popcountll calls
// libgcc's __popcountdi2 on processors the baseline gives no popcnt, and the
// libraries link no compiler runtime.
inline int bitsSet(uint64_t w)
{
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((w * 0x0101010101010101ull) >> 56);
}

// L bars of L lanes between the lanes' own places (bar t on from each
// lane's pointer) and a block, bar-major: the block's bar b, lane l at
// [b * L + l].
template <class V>
struct LaneBlocks;

template <>
struct LaneBlocks<Scalar> {
    template <class In>
    static void in(const In *const *p, size_t t, float *dst) { *dst = static_cast<float>(p[0][t]); }
    static void out(const float *src, float *const *p, size_t t) { p[0][t] = *src; }
};

#if defined(QUENDRAL_SSE2) && !defined(__AVX2__)
template <>
struct LaneBlocks<Sse2> {
    typedef Floats<Sse2> FL;
    static void in(const float *const *p, size_t t, float *dst)
    {
        _mm_storeu_ps(dst, _mm_unpacklo_ps(FL::load(p[0] + t), FL::load(p[1] + t)));
    }
    static void in(const double *const *p, size_t t, float *dst)
    {
        _mm_storeu_ps(dst, _mm_unpacklo_ps(_mm_cvtpd_ps(_mm_loadu_pd(p[0] + t)), _mm_cvtpd_ps(_mm_loadu_pd(p[1] + t))));
    }
    static void out(const float *src, float *const *p, size_t t)
    {
        const __m128 f = _mm_loadu_ps(src), lanes = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_pi(reinterpret_cast<__m64 *>(p[0] + t), lanes);
        _mm_storeh_pi(reinterpret_cast<__m64 *>(p[1] + t), lanes);
    }
};
#endif

#if defined(__AVX2__)
template <>
struct LaneBlocks<Avx2> {
    static void rows(__m128 a, __m128 b, __m128 c, __m128 d, float *dst)
    {
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(dst, a), _mm_storeu_ps(dst + 4, b), _mm_storeu_ps(dst + 8, c), _mm_storeu_ps(dst + 12, d);
    }
    static void in(const float *const *p, size_t t, float *dst)
    {
        rows(_mm_loadu_ps(p[0] + t), _mm_loadu_ps(p[1] + t), _mm_loadu_ps(p[2] + t), _mm_loadu_ps(p[3] + t), dst);
    }
    static void in(const double *const *p, size_t t, float *dst)
    {
        rows(_mm256_cvtpd_ps(_mm256_loadu_pd(p[0] + t)), _mm256_cvtpd_ps(_mm256_loadu_pd(p[1] + t)),
             _mm256_cvtpd_ps(_mm256_loadu_pd(p[2] + t)), _mm256_cvtpd_ps(_mm256_loadu_pd(p[3] + t)), dst);
    }
    static void out(const float *src, float *const *p, size_t t)
    {
        __m128 a = _mm_loadu_ps(src), b = _mm_loadu_ps(src + 4), c = _mm_loadu_ps(src + 8), d = _mm_loadu_ps(src + 12);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(p[0] + t, a), _mm_storeu_ps(p[1] + t, b), _mm_storeu_ps(p[2] + t, c), _mm_storeu_ps(p[3] + t, d);
    }
};
#endif

#if defined(QUENDRAL_NEON)
template <>
struct LaneBlocks<Neon> {
    static void rows(float32x2_t a, float32x2_t b, float *dst) { vst1q_f32(dst, vcombine_f32(vzip1_f32(a, b), vzip2_f32(a, b))); }
    static void in(const float *const *p, size_t t, float *dst) { rows(vld1_f32(p[0] + t), vld1_f32(p[1] + t), dst); }
    static void in(const double *const *p, size_t t, float *dst)
    {
        rows(vcvt_f32_f64(vld1q_f64(p[0] + t)), vcvt_f32_f64(vld1q_f64(p[1] + t)), dst);
    }
    static void out(const float *src, float *const *p, size_t t)
    {
        const float32x2_t a = vld1_f32(src), b = vld1_f32(src + 2); // a0 b0, a1 b1
        vst1_f32(p[0] + t, vzip1_f32(a, b)), vst1_f32(p[1] + t, vzip2_f32(a, b));
    }
};
#endif

#if defined(__wasm_simd128__)
template <>
struct LaneBlocks<Simd128> {
    static void rows(v128_t a, v128_t b, float *dst) { wasm_v128_store(dst, wasm_i32x4_shuffle(a, b, 0, 4, 1, 5)); }
    static void in(const float *const *p, size_t t, float *dst)
    {
        rows(wasm_v128_load64_zero(p[0] + t), wasm_v128_load64_zero(p[1] + t), dst);
    }
    static void in(const double *const *p, size_t t, float *dst)
    {
        rows(wasm_f32x4_demote_f64x2_zero(wasm_v128_load(p[0] + t)), wasm_f32x4_demote_f64x2_zero(wasm_v128_load(p[1] + t)),
             dst);
    }
    static void out(const float *src, float *const *p, size_t t)
    {
        const v128_t f = wasm_v128_load(src); // a0 b0 a1 b1
        const v128_t lanes = wasm_i32x4_shuffle(f, f, 0, 2, 1, 3);
        wasm_v128_store64_lane(p[0] + t, lanes, 0), wasm_v128_store64_lane(p[1] + t, lanes, 1);
    }
};
#endif

// Picks of a block's rows in registers by its lanes' validity, from a
// word a lane (bit 0 the stretch's first bar): block(valid, b0) reads bars
// b0 .. b0 + L - 1, then mask(k, b) is the double lanes' mask of bar b and
// pick(k, b, a, c) the float lanes' choice. Lane types without them (kOn
// false) pick through the block in memory instead (SegmentGroup::someBlock).
template <class V>
struct RowPicks {
    static const bool kOn = false;
};

#if defined(QUENDRAL_SSE2) && !defined(__AVX2__)
template <>
struct RowPicks<Sse2> {
    static const bool kOn = true;
    struct Block {
        __m128i bits; // lane l's bits from b0 on in dword l
    };
    static Block block(const uint64_t *valid, int b0)
    {
        const __m128i q = _mm_srl_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(valid)), _mm_cvtsi32_si128(b0));
        return Block{_mm_shuffle_epi32(q, _MM_SHUFFLE(2, 0, 2, 0))};
    }
    // Each lane's dword all ones where bar b is valid.
    static __m128i lanes(Block k, int b) { return _mm_srai_epi32(_mm_slli_epi32(k.bits, 31 - b), 31); }
    static Sse2 mask(Block k, int b)
    {
        const __m128i m = lanes(k, b);
        return Sse2(_mm_castsi128_pd(_mm_unpacklo_epi32(m, m)));
    }
    static __m128 pick(Block k, int b, __m128 a, __m128 c)
    {
        const __m128 m = _mm_castsi128_ps(lanes(k, b));
        return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, c));
    }
};
#endif

#if defined(__AVX2__)
template <>
struct RowPicks<Avx2> {
    static const bool kOn = true;
    // The blends read each lane's sign bit alone.
    struct Block {
        __m256i wide;   // lane l's bits from b0 on in qword l
        __m128i narrow; // and in dword l
    };
    static Block block(const uint64_t *valid, int b0)
    {
        const __m256i q = _mm256_srl_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(valid)), _mm_cvtsi32_si128(b0));
        return Block{q, _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)))};
    }
    static Avx2 mask(Block k, int b) { return Avx2(_mm256_castsi256_pd(_mm256_slli_epi64(k.wide, 63 - b))); }
    static __m128 pick(Block k, int b, __m128 a, __m128 c)
    {
        return _mm_blendv_ps(c, a, _mm_castsi128_ps(_mm_slli_epi32(k.narrow, 31 - b)));
    }
};
#endif

// One vector of lanes: constants, chain, and where each lane's values are.
template <class V, class In>
struct SegmentVector {
    typedef Floats<V> FL;
    typedef typename FL::F F;
    static const int L = V::width;
    V alpha, rsAlpha, rsKeep, multiplier, period, age;
    V up, down, smoothed;
    F prev;
    const In *in[L];
    float *out[L];
    double periods[L];
    bool warm; // some lane may still pass its values through

    // The move and its averages, as frames.h's Vector::weigh: the fast way.
    QUENDRAL_INLINE V weigh(F x)
    {
        V upRate, downRate;
        FL::rates(x, prev, rsAlpha, upRate, downRate);
        prev = x;
        up = moveAverage(up, rsKeep, upRate);
        down = moveAverage(down, rsKeep, downRate);
        return weightOf(strengthOf(up, down), multiplier, alpha);
    }

    // The same where some lanes are missing (taken, 1 or 0 a lane), whose
    // x is then their last valid value: their move is 0, and an average
    // kept by 1 and moved by 0 stays as it was (an average is never -0).
    QUENDRAL_INLINE V weighSome(F x, V taken) { return weighValid(x, taken > V(0.5)); }

    // The same by a pick's mask of the lanes valid.
    template <class M>
    QUENDRAL_INLINE V weighValid(F x, M valid)
    {
        V upRate, downRate;
        FL::rates(x, prev, rsAlpha, upRate, downRate);
        prev = x;
        const V keep = V::pick(valid, rsKeep, V(1.0));
        up = moveAverage(up, keep, upRate);
        down = moveAverage(down, keep, downRate);
        return weightOf(strengthOf(up, down), multiplier, alpha);
    }

    QUENDRAL_INLINE V blendWith(F x, V weight) { return smoothed = blend(smoothed, FL::wide(x), weight); }

    // The chain where some lanes are missing or passing through: bar index
    // age, passed through up to period; bar 0 leaves the average at 0, as
    // Quendral's first step does.
    template <bool Warm>
    QUENDRAL_INLINE V blendSome(F x, V weight, V taken)
    {
        const V xd = FL::wide(x);
        V v = blend(smoothed, xd, weight);
        V moves = taken;
        if constexpr (Warm) {
            v = V::pick(age > period, v, xd);
            moves = taken * age;
        }
        age = age + taken;
        smoothed = V::pick(moves > V(0.5), v, smoothed);
        return v;
    }
};

// The validity of a stretch of a frame's values in each lane of N vectors,
// bit 0 the first, and the bits valid in every lane of each.
template <int L, int N>
struct Stretch {
    uint64_t valid[N][L];
    uint64_t all[N];
};

// The vectors of a frame over its values, L bars at a time. Bitmap:
// the frame has one; Write: it has outputs.
template <class V, bool Bitmap, bool Write, class In>
class SegmentGroup {
    typedef Floats<V> FL;
    typedef typename FL::F F;
    typedef SegmentVector<V, In> Vec;
    static const int L = V::width;
    static const int N = segmentVectors(L, Bitmap);
    static_assert(N * L <= kMostSegmentLanes, "a frame's lanes");
    typedef Stretch<L, N> Bits;
    static const uint64_t kBlockBits = (uint64_t(1) << L) - 1;
    // A stretch of bars read from the bitmap at once: a word of at least
    // 57 bits, in blocks of L.
    static const int kStretch = 56;

    SegmentFrame &f_;

    template <class Fn>
    QUENDRAL_INLINE static void each(Vec *vs, Fn fn)
    {
        for (int n = 0; n < N; ++n)
            fn(vs[n], n);
    }

    // Some lane of some vector may still pass its values through.
    QUENDRAL_INLINE static bool anyWarm(const Vec *vs)
    {
        bool warm = false;
        for (int n = 0; n < N; ++n)
            warm = warm || vs[n].warm;
        return warm;
    }

    static const float *const *inputs(const SegmentFrame &f, int first, const float *) { return f.in + first; }
    static const double *const *inputs(const SegmentFrame &f, int first, const double *) { return f.doubles + first; }

    QUENDRAL_INLINE void begin(Vec &v, int first)
    {
        const SegmentFrame &f = f_;
        v.alpha = V::load(f.alpha + first), v.rsAlpha = V::load(f.rsAlpha + first), v.rsKeep = V::load(f.rsKeep + first);
        v.multiplier = V::load(f.multiplier + first), v.period = V::load(f.period + first), v.age = V::load(f.age + first);
        v.up = V::load(f.up + first), v.down = V::load(f.down + first), v.smoothed = V::load(f.smoothed + first);
        v.prev = FL::fromArray(f.prev + first);
        const In *const *in = inputs(f, first, static_cast<const In *>(nullptr));
        v.warm = false;
        for (int l = 0; l < L; ++l) {
            v.in[l] = in[l], v.out[l] = f.out[first + l], v.periods[l] = f.period[first + l];
            v.warm = v.warm || !(f.age[first + l] > f.period[first + l]);
        }
    }

    QUENDRAL_INLINE void end(Vec &v, int first)
    {
        SegmentFrame &f = f_;
        FL::spill(v.age, f.age + first);
        FL::spill(v.up, f.up + first), FL::spill(v.down, f.down + first), FL::spill(v.smoothed, f.smoothed + first);
        FL::toArray(v.prev, f.prev + first);
    }

    // Bit l of index i at [i * L + l], as 1.0 or 0.0: which lanes of a bar
    // take it.
    struct Taken {
        double row[(1 << L) * L];
        constexpr Taken() : row()
        {
            for (int i = 0; i < (1 << L) * L; ++i)
                row[i] = (i / L) >> (i % L) & 1 ? 1.0 : 0.0;
        }
    };
    static constexpr Taken kTaken = Taken();

    // A block's validity, lane l's bars at bits l * L on, from bits
    // [b0, b0 + L) of each lane's word.
    QUENDRAL_INLINE static uint64_t blockBits(const uint64_t *valid, int b0)
    {
        uint64_t m = 0;
        for (int l = 0; l < L; ++l)
            m |= (valid[l] >> b0 & kBlockBits) << (l * L);
        return m;
    }

    // The lanes valid at each bar of a block, bit l for lane l.
    QUENDRAL_INLINE static void lanesAt(uint64_t m, unsigned *at)
    {
        for (int b = 0; b < L; ++b) {
            unsigned a = 0;
            for (int l = 0; l < L; ++l)
                a |= unsigned(m >> (l * L + b) & 1) << l;
            at[b] = a;
        }
    }

    // Bars [t, end) where every lane is valid and blends: Feed's blocks
    // (frames.h's Group::takeBlock), the weights of every bar first, then
    // the chains, bar by bar across the vectors.
    QUENDRAL_INLINE static void fastRun(Vec *vs, size_t t, size_t end)
    {
        const V bars(static_cast<double>(static_cast<int32_t>(end - t)));
        for (; t < end; t += L) {
            float x[N][L * L];
            double w[N][L * L];
            each(vs, [&](Vec &v, int n) { LaneBlocks<V>::in(v.in, t, x[n]); });
            for (int b = 0; b < L; ++b)
                each(vs, [&](Vec &v, int n) { FL::spill(v.weigh(FL::fromArray(x[n] + b * L)), w[n] + b * L); });
            for (int b = 0; b < L; ++b)
                each(vs, [&](Vec &v, int n) {
                    const V s = v.blendWith(FL::fromArray(x[n] + b * L), V::load(w[n] + b * L));
                    if (Write)
                        FL::toArray(FL::narrow(s), x[n] + b * L);
                });
            if (Write)
                each(vs, [&](Vec &v, int n) { LaneBlocks<V>::out(x[n], v.out, t); });
        }
        each(vs, [&](Vec &v, int) { v.age = v.age + bars; });
    }

    // The same where some vector has a missing value or a lane passing
    // through (some[n]): that vector's picks, by the rows of kTaken of each
    // bar; a missing value's output kMissingValue.
    QUENDRAL_INLINE static void someBlock(Vec *vs, size_t t, int b0, const Bits &bits)
    {
        bool some[N];
        each(vs, [&](Vec &v, int n) { some[n] = v.warm || (Bitmap && (bits.all[n] >> b0 & kBlockBits) != kBlockBits); });
        float x[N][L * L];
        double w[N][L * L];
        unsigned at[N][L];
        uint64_t gaps[N] = {}; // the missing values, bar b of lane l at bit l * L + b
        each(vs, [&](Vec &v, int n) {
            LaneBlocks<V>::in(v.in, t, x[n]);
            if (Bitmap && (bits.all[n] >> b0 & kBlockBits) != kBlockBits) {
                const uint64_t m = blockBits(bits.valid[n], b0);
                lanesAt(m, at[n]);
                gaps[n] = ~m & ((uint64_t(1) << (L * L)) - 1);
                // Each missing x the lane's last valid one, bar by bar.
                // Stored by copies, which alias the loads of any type that
                // read the block back (frames.h's loads of two floats are
                // loads of a double).
                float last[L];
                FL::toArray(v.prev, last);
                for (uint64_t g = gaps[n]; g; g &= g - 1) {
                    const int i = __builtin_ctzll(g), l = i / L, b = i % L;
                    const float stand = b == 0 ? last[l] : x[n][(b - 1) * L + l];
                    memcpy(x[n] + b * L + l, &stand, sizeof stand);
                }
            } else {
                for (int b = 0; b < L; ++b)
                    at[n][b] = unsigned(kBlockBits);
            }
        });
        for (int b = 0; b < L; ++b)
            each(vs, [&](Vec &v, int n) {
                const F xb = FL::fromArray(x[n] + b * L);
                const V wb = some[n] ? v.weighSome(xb, V::load(kTaken.row + at[n][b] * L)) : v.weigh(xb);
                FL::spill(wb, w[n] + b * L);
            });
        for (int b = 0; b < L; ++b)
            each(vs, [&](Vec &v, int n) {
                const F xb = FL::fromArray(x[n] + b * L);
                const V wb = V::load(w[n] + b * L);
                const double *taken = kTaken.row + at[n][b] * L;
                V s;
                if (!some[n])
                    s = v.blendWith(xb, wb), v.age = v.age + V(1.0);
                else if (v.warm)
                    s = v.template blendSome<true>(xb, wb, V::load(taken));
                else
                    s = v.template blendSome<false>(xb, wb, V::load(taken));
                if (Write)
                    FL::toArray(FL::narrow(s), x[n] + b * L);
            });
        each(vs, [&](Vec &v, int n) {
            if (Write && Bitmap)
                for (uint64_t g = gaps[n]; g; g &= g - 1) {
                    const int i = __builtin_ctzll(g);
                    memcpy(x[n] + i % L * L + i / L, &kMissingValue, sizeof kMissingValue);
                }
            if (!v.warm)
                return;
            double age[L];
            FL::spill(v.age, age);
            bool warm = false;
            for (int l = 0; l < L; ++l)
                warm = warm || !(age[l] > v.periods[l]);
            v.warm = warm;
        });
        if (Write)
            each(vs, [&](Vec &v, int n) { LaneBlocks<V>::out(x[n], v.out, t); });
    }

    // someBlock where every lane is past its pass-through, its picks in
    // registers (RowPicks), with no branch on which lanes are missing: an
    // all-valid lane's picks take what Feed's block computes. The ages are
    // left to agePicked.
    QUENDRAL_INLINE static void pickBlock(Vec *vs, size_t t, int b0, const Bits &bits)
    {
        typedef RowPicks<V> P;
        float x[N][L * L];
        double w[N][L * L];
        typename P::Block k[N];
        F rows[N][L];
        each(vs, [&](Vec &v, int n) {
            LaneBlocks<V>::in(v.in, t, x[n]);
            k[n] = P::block(bits.valid[n], b0);
            // Each missing x its lane's last valid one, bar by bar.
            F last = v.prev;
            for (int b = 0; b < L; ++b)
                rows[n][b] = last = P::pick(k[n], b, FL::fromArray(x[n] + b * L), last);
        });
        for (int b = 0; b < L; ++b)
            each(vs, [&](Vec &v, int n) { FL::spill(v.weighValid(rows[n][b], P::mask(k[n], b)), w[n] + b * L); });
        const F missing = FL::narrow(V(static_cast<double>(kMissingValue)));
        for (int b = 0; b < L; ++b)
            each(vs, [&](Vec &v, int n) {
                const V s = blend(v.smoothed, FL::wide(rows[n][b]), V::load(w[n] + b * L));
                v.smoothed = V::pick(P::mask(k[n], b), s, v.smoothed);
                if (Write)
                    FL::toArray(P::pick(k[n], b, FL::narrow(s), missing), x[n] + b * L);
            });
        if (Write)
            each(vs, [&](Vec &v, int n) { LaneBlocks<V>::out(x[n], v.out, t); });
    }

    // Each lane's age moved by its valid values among the bars picked,
    // bit b for the stretch's bar b.
    QUENDRAL_INLINE static void agePicked(Vec *vs, uint64_t picked, const Bits &bits)
    {
        each(vs, [&](Vec &v, int k) {
            double taken[L];
            for (int l = 0; l < L; ++l)
                taken[l] = static_cast<double>(bitsSet(bits.valid[k][l] & picked));
            v.age = v.age + V::load(taken);
        });
    }

public:
    explicit SegmentGroup(SegmentFrame &f) : f_(f) {}

    // Stretches of the frame's values, and in each its blocks: Feed's where
    // every vector's lanes are all valid and past their pass-through.
    void run()
    {
        Vec vs[N];
        Bits bits;
        for (int n = 0; n < N; ++n) {
            begin(vs[n], n * L);
            bits.all[n] = ~uint64_t(0);
        }
        bool warm = anyWarm(vs);
        const SegmentFrame &f = f_;
        for (int64_t t0 = 0; t0 < f.count; t0 += kStretch) {
            const int64_t n = f.count - t0 < kStretch ? f.count - t0 : kStretch;
            if (Bitmap)
                for (int k = 0; k < N; ++k) {
                    bits.all[k] = ~uint64_t(0);
                    for (int l = 0; l < L; ++l) {
                        const int64_t at = f.bit[k * L + l] + t0;
                        int got;
                        bits.valid[k][l] = validityWord(f.bitmap, at, at + n, got);
                        bits.all[k] &= bits.valid[k][l];
                    }
                }
            uint64_t everyLane = ~uint64_t(0);
            for (int k = 0; k < N; ++k)
                everyLane &= bits.all[k];
            uint64_t picked = 0;
            for (int b0 = 0; b0 < n;) {
                int b1 = b0;
                if (!warm)
                    while (b1 < n && (everyLane >> b1 & kBlockBits) == kBlockBits)
                        b1 += L;
                if (b1 > b0)
                    fastRun(vs, size_t(t0 + b0), size_t(t0 + b1)), b0 = b1;
                if (b0 < n) {
                    if constexpr (Bitmap && RowPicks<V>::kOn)
                        if (!warm) {
                            pickBlock(vs, size_t(t0 + b0), b0, bits);
                            picked |= kBlockBits << b0;
                            b0 += L;
                            continue;
                        }
                    someBlock(vs, size_t(t0 + b0), b0, bits);
                    warm = anyWarm(vs);
                    b0 += L;
                }
            }
            if (picked)
                agePicked(vs, picked, bits);
        }
        for (int n = 0; n < N; ++n)
            end(vs[n], n * L);
    }
};

template <class V, bool Bitmap, class In>
void runSegmentFrameOf(SegmentFrame &f)
{
    if (f.write)
        SegmentGroup<V, Bitmap, true, In>(f).run();
    else
        SegmentGroup<V, Bitmap, false, In>(f).run();
}

template <class V>
void runSegmentFrame(SegmentFrame &f)
{
    if (f.in[0] == nullptr)
        f.bitmap ? runSegmentFrameOf<V, true, double>(f) : runSegmentFrameOf<V, false, double>(f);
    else
        f.bitmap ? runSegmentFrameOf<V, true, float>(f) : runSegmentFrameOf<V, false, float>(f);
}

} // namespace

template <unsigned Lanes>
void quendral_stream::segmentFramesOn(SegmentFrame &f)
{
    static_assert(!kOwnUnit && (Lanes & kOwnUnitLanes) == 0, "a lane type's own unit defines its own entry points only");
    runSegmentFrame<typename LaneType<Lanes>::type>(f);
}

#endif
