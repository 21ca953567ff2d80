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

// Two vectors of lanes, as Feed's groups: 8 lanes of AVX2, 4 of two-lane
// types.
const int kSegmentVectors = 2;
const int kMostSegmentLanes = 2 * 4;

// What the segments' driver (segments.h) hands to the lanes: `lanes` lanes
// (kSegmentVectors vectors), each `count` values on from in[l] (or
// doubles[l]), a multiple of the lane width, none of them its segment's
// last valid value; the averages to out[l] (write false: none); bit[l] the
// index of in[l]'s value in the bitmap (null: all valid). Each lane's
// constants and chain, updated in place: age is the bars its state has
// taken, up to period + 1, after which it no longer matters; prev is the
// last valid input.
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
    memcpy(&w, bitmap + at, bytes >= 8 ? 8 : size_t(bytes));
    w >>= shift;
    const int64_t n = (bytes >= 8 ? 64 : bytes * 8) - shift;
    bits = int(n < end - i ? n : end - i);
    return bits == 64 ? w : w & ((uint64_t(1) << bits) - 1);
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
    uint64_t valid[L];  // the validity of this stretch's values, bit 0 the first
    uint64_t allValid;  // the bits valid in every lane
    bool warm;          // some lane may still pass its values through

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

    // The same where some lanes are missing (taken, 1 or 0 a lane): their
    // averages stay, and their x is already the lane's last valid value, so
    // prev stays too.
    QUENDRAL_INLINE V weighSome(F x, V taken)
    {
        V upRate, downRate;
        FL::rates(x, prev, rsAlpha, upRate, downRate);
        prev = x;
        const auto keep = taken > V(0.5);
        up = V::pick(keep, moveAverage(up, rsKeep, upRate), up);
        down = V::pick(keep, moveAverage(down, rsKeep, downRate), down);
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
            age = age + taken;
        }
        smoothed = V::pick(moves > V(0.5), v, smoothed);
        return v;
    }
};

// The two vectors of a frame over its values, L bars at a time. Bitmap:
// the frame has one; Write: it has outputs.
template <class V, bool Bitmap, bool Write, class In>
class SegmentGroup {
    typedef Floats<V> FL;
    typedef typename FL::F F;
    typedef SegmentVector<V, In> Vec;
    static const int L = V::width;
    static_assert(kSegmentVectors == 2, "two vectors, v0_ and v1_");
    static const uint64_t kBlockBits = (uint64_t(1) << L) - 1;
    // A stretch of bars read from the bitmap at once: a word of at least
    // 57 bits, in blocks of L.
    static const int kStretch = 56;

    SegmentFrame &f_;
    Vec v0_, v1_;

    template <class Fn>
    QUENDRAL_INLINE void each(Fn fn)
    {
        fn(v0_, 0);
        fn(v1_, 1);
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

    // A block with a missing value or a lane passing through: taken (1 or
    // 0) for each bar and lane, and each missing value's x the lane's last
    // valid one.
    QUENDRAL_INLINE static void prepare(Vec &v, int b0, float *x, double *taken)
    {
        float last[L];
        FL::toArray(v.prev, last);
        for (int l = 0; l < L; ++l) {
            const uint64_t bits = Bitmap ? v.valid[l] >> b0 : kBlockBits;
            for (int b = 0; b < L; ++b) {
                const bool valid = (bits >> b & 1) != 0;
                taken[b * L + l] = valid ? 1.0 : 0.0;
                if (!valid)
                    x[b * L + l] = b == 0 ? last[l] : x[(b - 1) * L + l];
            }
        }
    }

    // Bars [t, t + L) where every lane is valid and blends: Feed's block
    // (frames.h's Group::takeBlock), the weights of every bar first, then
    // the chains, bar by bar across the vectors.
    QUENDRAL_INLINE void fastBlock(size_t t)
    {
        float x[2][L * L];
        double w[2][L * L];
        each([&](Vec &v, int n) { LaneBlocks<V>::in(v.in, t, x[n]); });
        for (int b = 0; b < L; ++b)
            each([&](Vec &v, int n) { FL::spill(v.weigh(FL::fromArray(x[n] + b * L)), w[n] + b * L); });
        for (int b = 0; b < L; ++b)
            each([&](Vec &v, int n) {
                const V s = v.blendWith(FL::fromArray(x[n] + b * L), V::load(w[n] + b * L));
                if (Write)
                    FL::toArray(FL::narrow(s), x[n] + b * L);
            });
        if (Write)
            each([&](Vec &v, int n) { LaneBlocks<V>::out(x[n], v.out, t); });
    }

    // The same where some vector has a missing value or a lane passing
    // through (some[n]): that vector's picks.
    void someBlock(size_t t, int b0, const bool *some)
    {
        float x[2][L * L];
        double w[2][L * L], taken[2][L * L];
        each([&](Vec &v, int n) {
            LaneBlocks<V>::in(v.in, t, x[n]);
            if (some[n])
                prepare(v, b0, x[n], taken[n]);
        });
        each([&](Vec &v, int n) {
            if (!some[n])
                for (int b = 0; b < L; ++b)
                    FL::spill(v.weigh(FL::fromArray(x[n] + b * L)), w[n] + b * L);
            else
                for (int b = 0; b < L; ++b)
                    FL::spill(v.weighSome(FL::fromArray(x[n] + b * L), V::load(taken[n] + b * L)), w[n] + b * L);
        });
        each([&](Vec &v, int n) {
            for (int b = 0; b < L; ++b) {
                const F xb = FL::fromArray(x[n] + b * L);
                const V wb = V::load(w[n] + b * L);
                V s;
                if (!some[n])
                    s = v.blendWith(xb, wb);
                else if (v.warm)
                    s = v.template blendSome<true>(xb, wb, V::load(taken[n] + b * L));
                else
                    s = v.template blendSome<false>(xb, wb, V::load(taken[n] + b * L));
                if (Write)
                    FL::toArray(FL::narrow(s), x[n] + b * L);
            }
        });
        each([&](Vec &v, int n) {
            if (!some[n])
                return;
            if (Write && Bitmap)
                for (int i = 0; i < L * L; ++i)
                    if (taken[n][i] == 0.0)
                        x[n][i] = kMissingValue;
            if (v.warm) {
                double age[L];
                FL::spill(v.age, age);
                bool warm = false;
                for (int l = 0; l < L; ++l)
                    warm = warm || !(age[l] > v.periods[l]);
                v.warm = warm;
            }
        });
        if (Write)
            each([&](Vec &v, int n) { LaneBlocks<V>::out(x[n], v.out, t); });
    }

    // Bars [t, t + L), bits [b0, b0 + L) of the stretch's words.
    QUENDRAL_INLINE void block(size_t t, int b0)
    {
        bool some[2];
        each([&](Vec &v, int n) { some[n] = v.warm || (Bitmap && (v.allValid >> b0 & kBlockBits) != kBlockBits); });
        if (some[0] || some[1])
            someBlock(t, b0, some);
        else
            fastBlock(t);
    }

public:
    explicit SegmentGroup(SegmentFrame &f) : f_(f) {}

    void run()
    {
        begin(v0_, 0), begin(v1_, L);
        const SegmentFrame &f = f_;
        for (int64_t t0 = 0; t0 < f.count; t0 += kStretch) {
            const int64_t n = f.count - t0 < kStretch ? f.count - t0 : kStretch;
            if (Bitmap)
                each([&](Vec &v, int k) {
                    v.allValid = ~uint64_t(0);
                    for (int l = 0; l < L; ++l) {
                        const int64_t at = f.bit[k * L + l] + t0;
                        int bits;
                        v.valid[l] = validityWord(f.bitmap, at, at + n, bits);
                        v.allValid &= v.valid[l];
                    }
                });
            for (int b0 = 0; b0 < n; b0 += L)
                block(size_t(t0 + b0), b0);
        }
        end(v0_, 0), end(v1_, L);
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
