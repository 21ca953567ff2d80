// frames.h -- many symbols' bars side by side, one state per double lane.
//
// Each lane runs the step of average.h on its own state: the same IEEE
// operations in the same grouping as Quendral, so each lane gives the single
// call's bits. The lanes' chains are independent, so N vectors of them keep
// the processor's adders and multipliers busy while each chain waits for
// its own last value; the divisions of the weights do not wait for the
// chains and run ahead of them out of order. Included by the translation
// unit of each instruction set, which instantiates takeFrames for its lane
// type.
#ifndef QUENDRAL_STREAM_FRAMES_H
#define QUENDRAL_STREAM_FRAMES_H

#include "lanetypes.h"
#include "state.h"

namespace {

// The single-precision side of a lane type: the inputs of V::width lanes,
// the moves between them (in float, as Quendral takes them), and the
// widening to double and back.
template <class V>
struct Floats;

template <>
struct Floats<Scalar> {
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
};

#if defined(QUENDRAL_SSE2) && !defined(__AVX2__)
template <>
struct Floats<Sse2> {
    typedef __m128 F; // the two lanes' floats in the low half
    static void spill(Sse2 v, double *p) { _mm_storeu_pd(p, v.v); }
    static F load(const float *p) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p))); }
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
};
#endif

#if defined(__AVX2__)
template <>
struct Floats<Avx2> {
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
};
#endif

#if defined(QUENDRAL_NEON)
template <>
struct Floats<Neon> {
    typedef float32x2_t F;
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
};
#endif

// One vector of states: its constants, its chain and where its bars are.
// A Group holds each of these as a variable of its own, not as an array:
// the compiler then keeps each chain in registers. An array of them stays
// in memory, and every output store, made through an intrinsic that may
// alias anything, would send each chain through a store and a reload on
// every bar.
template <class V, bool Contiguous, bool Write>
struct Vector {
    typedef Floats<V> FL;
    typedef typename FL::F F;
    V alpha, rsAlpha, rsKeep, multiplier, warm, fresh;
    V upAvg, downAvg, smoothed;
    F prev;
    const float *in; // the first lane's bar 0
    float *out;

    // Bar t on every lane, at offset `at` of each lane's first bar. Warm:
    // some lane may still pass its inputs through; first: the frame's first
    // bar, where a state without bars keeps its average at 0 (a fresh
    // lane's move is from x to x, 0).
    template <bool Warm, bool First>
    QUENDRAL_INLINE void take(size_t at, size_t laneStride, V bar)
    {
        const float *p = in + at;
        const F x = Contiguous ? FL::load(p) : FL::gather(p, laneStride);
        const V upRate = FL::wide(FL::rises(x, prev)) * rsAlpha;
        const V downRate = FL::wide(FL::rises(prev, x)) * rsAlpha;
        prev = x;
        upAvg = moveAverage(upAvg, rsKeep, upRate);
        downAvg = moveAverage(downAvg, rsKeep, downRate);
        const V xd = FL::wide(x);
        const V blended = blend(smoothed, xd, weightOf(strengthOf(upAvg, downAvg), multiplier, alpha));
        const V v = Warm ? V::pick(bar > warm, blended, xd) : blended;
        smoothed = First ? V::pick(fresh > V(0.5), smoothed, v) : v;
        if (Write) {
            float *o = out + at;
            if (Contiguous)
                FL::store(v, o);
            else
                FL::scatter(v, o, laneStride);
        }
    }
};

// N vectors of states, symbols first .. first + N * V::width, over the
// frame's bars. Contiguous: the lanes of a vector are neighbouring floats
// (Rows); otherwise each lane is a series of its own (Feed). Write: the
// frame has outputs.
template <class V, int N, bool Contiguous, bool Write>
class Group {
    typedef Floats<V> FL;
    typedef Vector<V, Contiguous, Write> Vec;
    static const int L = V::width, S = L * N;
    static_assert(N >= 1 && N <= 4, "one to four vectors");

    const quendral_stream::Frame &f_;
    const float *in_;
    const size_t laneStride_, timeStride_;
    Vec v0_, v1_, v2_, v3_;

    Vec &vec(int n) { return n == 0 ? v0_ : n == 1 ? v1_ : n == 2 ? v2_ : v3_; }

    template <bool Warm, bool First>
    QUENDRAL_INLINE void take(int64_t t)
    {
        const size_t at = size_t(t) * timeStride_;
        const V bar = Warm ? V(static_cast<double>(static_cast<int32_t>(t))) : V(0.0);
        v0_.template take<Warm, First>(at, laneStride_, bar);
        if constexpr (N > 1)
            v1_.template take<Warm, First>(at, laneStride_, bar);
        if constexpr (N > 2)
            v2_.template take<Warm, First>(at, laneStride_, bar);
        if constexpr (N > 3)
            v3_.template take<Warm, First>(at, laneStride_, bar);
    }

    template <bool Warm>
    QUENDRAL_INLINE void takeAt(int64_t t)
    {
        if (t == 0)
            take<Warm, true>(t);
        else
            take<Warm, false>(t);
    }

public:
    Group(const quendral_stream::Frame &f, int first)
        : f_(f), in_(f.in + size_t(first) * f.laneStride), laneStride_(f.laneStride), timeStride_(f.timeStride)
    {
    }

    void run(int first)
    {
        using namespace quendral_stream;
        Layout s[S];
        int64_t warmSteps = 0; // the bars before every lane blends
        {
            double a[S], r[S], k[S], m[S], w[S], fr[S], u[S], d[S], sm[S];
            float last[S];
            for (int l = 0; l < S; ++l) {
                s[l] = unpack(f_.states[first + l]);
                const Layout &st = s[l];
                a[l] = weightOfPeriod(st.period);
                r[l] = weightOfPeriod(st.rsPeriod);
                k[l] = 1.0 - r[l];
                m[l] = st.multiplier;
                const Chain c = chainAfter(st);
                u[l] = c.upAvg, d[l] = c.downAvg, sm[l] = c.smoothed;
                fr[l] = st.bars == 0 ? 1.0 : 0.0;
                last[l] = st.bars == 0 ? in_[size_t(l) * laneStride_] : st.last;
                // Bar t of the frame blends where t > period - bars.
                const int64_t left = st.bars > uint64_t(st.period) ? -1 : int64_t(st.period) - int64_t(st.bars);
                w[l] = static_cast<double>(static_cast<int32_t>(left)); // in [-1, INT_MAX]; no x87 for 64-bit integers on 32-bit x86
                warmSteps = left + 1 > warmSteps ? left + 1 : warmSteps;
            }
            for (int n = 0; n < N; ++n) {
                Vec &v = vec(n);
                v.alpha = V::load(a + n * L), v.rsAlpha = V::load(r + n * L), v.rsKeep = V::load(k + n * L);
                v.multiplier = V::load(m + n * L), v.warm = V::load(w + n * L), v.fresh = V::load(fr + n * L);
                v.upAvg = V::load(u + n * L), v.downAvg = V::load(d + n * L), v.smoothed = V::load(sm + n * L);
                v.prev = FL::fromArray(last + n * L);
                v.in = in_ + size_t(n * L) * laneStride_;
                v.out = Write ? f_.out + size_t(first + n * L) * laneStride_ : nullptr;
            }
        }

        const int64_t lastBar = f_.count - 1;
        const int64_t warmEnd = warmSteps < lastBar ? warmSteps : lastBar;
        int64_t t = 0;
        for (; t < warmEnd; ++t)
            takeAt<true>(t);
        for (; t < lastBar; ++t)
            takeAt<false>(t);

        // The state before the last bar, which Amend takes again.
        double u[S], d[S], sm[S];
        float previous[S];
        for (int n = 0; n < N; ++n) {
            Vec &v = vec(n);
            FL::spill(v.upAvg, u + n * L), FL::spill(v.downAvg, d + n * L), FL::spill(v.smoothed, sm + n * L);
            FL::toArray(v.prev, previous + n * L);
        }
        if (lastBar < warmSteps)
            takeAt<true>(lastBar);
        else
            takeAt<false>(lastBar);

        double ua[S], da[S], sa[S];
        for (int n = 0; n < N; ++n) {
            Vec &v = vec(n);
            FL::spill(v.upAvg, ua + n * L), FL::spill(v.downAvg, da + n * L), FL::spill(v.smoothed, sa + n * L);
        }
        for (int l = 0; l < S; ++l) {
            Layout &st = s[l];
            st.upBefore = u[l], st.downBefore = d[l], st.smoothedBefore = sm[l];
            st.upAvg = ua[l], st.downAvg = da[l], st.smoothed = sa[l];
            st.previous = previous[l];
            st.last = in_[size_t(l) * laneStride_ + size_t(lastBar) * timeStride_];
            st.bars += uint64_t(f_.count);
            pack(st, f_.states[first + l]);
        }
    }
};

template <class V, int N, bool Contiguous, bool Write>
void groupOf(const quendral_stream::Frame &f, int first, int vectors)
{
    if (vectors == N) {
        Group<V, N, Contiguous, Write> g(f, first);
        g.run(first);
    } else if constexpr (N > 1) {
        groupOf<V, N - 1, Contiguous, Write>(f, first, vectors);
    }
}

// Vectors of NMax * width symbols, then fewer vectors, then single lanes
// for what no vector fills: no lane runs for a symbol that is not there.
template <class V, int NMax, bool Contiguous, bool Write>
void framesOf(const quendral_stream::Frame &f)
{
    const int L = V::width;
    int k = 0;
    for (; f.symbols - k >= NMax * L; k += NMax * L)
        groupOf<V, NMax, Contiguous, Write>(f, k, NMax);
    if (f.symbols - k >= L) {
        const int n = (f.symbols - k) / L;
        groupOf<V, NMax, Contiguous, Write>(f, k, n);
        k += n * L;
    }
    for (; k < f.symbols; k += NMax)
        groupOf<Scalar, NMax, Contiguous, Write>(f, k, f.symbols - k < NMax ? f.symbols - k : NMax);
}

// Vectors in flight: enough independent chains to cover the latency of one.
// Two, measured against three and four on AVX2: with more the chains no
// longer fit the registers, and the waiting operations fill the scheduler.
const int kStreamVectors = 2;

// Rows in blocks of this many bars. A group's lanes cover a part of each
// cache line of a row, and a frame larger than the caches would be read
// from memory once for every group that shares a line; a block of rows
// stays in the cache while every group takes it. Any split of the bars
// gives the same bits, so a block is a frame of its own.
const int64_t kRowBlock = 1024;

template <class V>
void takeFrames(const quendral_stream::Frame &f)
{
    if (f.laneStride != 1) {
        if (f.out == nullptr)
            framesOf<V, kStreamVectors, false, false>(f);
        else
            framesOf<V, kStreamVectors, false, true>(f);
        return;
    }
    quendral_stream::Frame block = f;
    for (int64_t t = 0; t < f.count; t += kRowBlock) {
        block.in = f.in + size_t(t) * f.timeStride;
        block.out = f.out ? f.out + size_t(t) * f.timeStride : nullptr;
        block.count = f.count - t < kRowBlock ? f.count - t : kRowBlock;
        if (f.out == nullptr)
            framesOf<V, kStreamVectors, true, false>(block);
        else
            framesOf<V, kStreamVectors, true, true>(block);
    }
}

} // namespace

#endif
