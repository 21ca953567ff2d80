// QuendralStreamAvx2.cpp -- wide frames in four double lanes, for processors
// with AVX2. Built with -mavx2 and nothing more: no FMA, whose fused
// multiply-add would round once where the definition rounds twice. The
// export calls this only after asking the processor (cpuid) and the system
// (xgetbv) whether AVX2 runs here.
#include "bars.h"
#include "frames.h"

#if !defined(__AVX2__)
#error "QuendralStreamAvx2.cpp is built with -mavx2"
#endif
#if defined(__FMA__)
#error "QuendralStreamAvx2.cpp must be built without FMA"
#endif

void quendral_stream::framesAvx2(const Frame &f) { takeFrames<Avx2>(f); }

// ---- One bar for each of many states, four in the lanes -----------------

namespace {

// r0..r3 rows to columns: lane j of row i becomes lane i of row j.
QUENDRAL_INLINE void transpose(__m256d &r0, __m256d &r1, __m256d &r2, __m256d &r3)
{
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20), r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31), r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

QUENDRAL_INLINE __m256d load32(const unsigned char *p) { return _mm256_loadu_pd(reinterpret_cast<const double *>(p)); }
QUENDRAL_INLINE void store32(__m256d v, unsigned char *p) { _mm256_storeu_pd(reinterpret_cast<double *>(p), v); }
QUENDRAL_INLINE __m128 load16f(const unsigned char *p) { return _mm_loadu_ps(reinterpret_cast<const float *>(p)); }

// The constants of four lanes, made again only when a lane's periods differ
// from the last four's.
struct QuadConstants {
    Avx2 alpha, rsAlpha, rsKeep;
    uint64_t of[4]; // period and rsPeriod, as the 8 bytes at their offset
    QuadConstants() { of[0] = of[1] = of[2] = of[3] = ~uint64_t(0); }
    QUENDRAL_INLINE void take(const QuendralState *s)
    {
        uint64_t k[4];
        uint64_t differ = 0;
        for (int j = 0; j < 4; ++j)
            k[j] = field<uint64_t>(s[j], QUENDRAL_FIELD(period)), differ |= k[j] ^ of[j];
        if (differ == 0)
            return;
        int32_t p[4], r[4];
        for (int j = 0; j < 4; ++j)
            of[j] = k[j], p[j] = int32_t(uint32_t(k[j])), r[j] = int32_t(uint32_t(k[j] >> 32));
        const Avx2 one(1.0), two(2.0);
        alpha = two / (Avx2(_mm256_cvtepi32_pd(_mm_setr_epi32(p[0], p[1], p[2], p[3]))) + one);
        rsAlpha = two / (Avx2(_mm256_cvtepi32_pd(_mm_setr_epi32(r[0], r[1], r[2], r[3]))) + one);
        rsKeep = one - rsAlpha;
    }
};

// Four states that all blend at this bar. Each state's fields come in as
// rows (the doubles from bars to smoothed in one 32-byte load, the floats
// from multiplier to reserved0 in one 16-byte load) and are turned into
// lanes; the new fields go back the same way. In one pass, unlike the pairs
// of SSE2: two passes, the weights then the blends, measured slower here
// (4.8 against 4.3 ns a symbol).
template <bool Amend>
QUENDRAL_INLINE void fourBars(QuendralState *s, QuadConstants &k, const float *x, float *out)
{
    typedef Floats<Avx2> FL;
    k.take(s);
    unsigned char *p[4] = {s[0].opaque, s[1].opaque, s[2].opaque, s[3].opaque};
    __m256d bars = load32(p[0] + QUENDRAL_FIELD(bars)), up = load32(p[1] + QUENDRAL_FIELD(bars));
    __m256d down = load32(p[2] + QUENDRAL_FIELD(bars)), sm = load32(p[3] + QUENDRAL_FIELD(bars));
    transpose(bars, up, down, sm);
    __m256d fromUp = up, fromDown = down, fromSm = sm;
    if (Amend) {
        __m256d none;
        fromUp = load32(p[0] + QUENDRAL_FIELD(upBefore)), fromDown = load32(p[1] + QUENDRAL_FIELD(upBefore));
        fromSm = load32(p[2] + QUENDRAL_FIELD(upBefore)), none = load32(p[3] + QUENDRAL_FIELD(upBefore));
        transpose(fromUp, fromDown, fromSm, none);
    }
    __m128 m = load16f(p[0] + QUENDRAL_FIELD(multiplier)), last = load16f(p[1] + QUENDRAL_FIELD(multiplier));
    __m128 previous = load16f(p[2] + QUENDRAL_FIELD(multiplier)), none = load16f(p[3] + QUENDRAL_FIELD(multiplier));
    _MM_TRANSPOSE4_PS(m, last, previous, none);
    const __m128 xf = _mm_loadu_ps(x), pf = Amend ? previous : last;

    const Avx2 upAvg = moveAverage(Avx2(fromUp), k.rsKeep, FL::wide(FL::rises(xf, pf)) * k.rsAlpha);
    const Avx2 downAvg = moveAverage(Avx2(fromDown), k.rsKeep, FL::wide(FL::rises(pf, xf)) * k.rsAlpha);
    const Avx2 smoothed =
        blend(Avx2(fromSm), FL::wide(xf), weightOf(strengthOf(upAvg, downAvg), FL::wide(m), k.alpha));
    FL::store(smoothed, out);

    if (!Amend) {
        // The state before this bar, and reserved1 (0 in every state taken).
        __m256d zero = _mm256_setzero_pd();
        transpose(up, down, sm, zero);
        store32(up, p[0] + QUENDRAL_FIELD(upBefore)), store32(down, p[1] + QUENDRAL_FIELD(upBefore));
        store32(sm, p[2] + QUENDRAL_FIELD(upBefore)), store32(zero, p[3] + QUENDRAL_FIELD(upBefore));
        bars = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(bars), _mm256_set1_epi64x(1)));
    }
    __m256d nu = upAvg.v, nd = downAvg.v, ns = smoothed.v;
    transpose(bars, nu, nd, ns);
    store32(bars, p[0] + QUENDRAL_FIELD(bars)), store32(nu, p[1] + QUENDRAL_FIELD(bars));
    store32(nd, p[2] + QUENDRAL_FIELD(bars)), store32(ns, p[3] + QUENDRAL_FIELD(bars));
    // last and previous, side by side: the new value and the one its move
    // started from.
    const __m128 lo = _mm_unpacklo_ps(xf, pf), hi = _mm_unpackhi_ps(xf, pf);
    _mm_storel_pi(reinterpret_cast<__m64 *>(p[0] + QUENDRAL_FIELD(last)), lo);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p[1] + QUENDRAL_FIELD(last)), lo);
    _mm_storel_pi(reinterpret_cast<__m64 *>(p[2] + QUENDRAL_FIELD(last)), hi);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p[3] + QUENDRAL_FIELD(last)), hi);
}

template <bool Amend>
void quadBars(QuendralState *states, int symbols, const float *values, float *outputs)
{
    Constants k;
    QuadConstants quad;
    int s = 0;
    for (; symbols - s >= 4; s += 4) {
        QuendralState *four = states + s;
        if (blendsNow<Amend>(four[0]) & blendsNow<Amend>(four[1]) & blendsNow<Amend>(four[2]) &
            blendsNow<Amend>(four[3])) {
            fourBars<Amend>(four, quad, values + s, outputs + s);
        } else {
            for (int j = 0; j < 4; ++j)
                oneBar<Amend>(four[j], k, values[s + j], outputs + s + j);
        }
    }
    for (; s < symbols; ++s)
        oneBar<Amend>(states[s], k, values[s], outputs + s);
}

} // namespace

void quendral_stream::barsAvx2(QuendralState *states, int symbols, const float *values, float *outputs, bool amend)
{
    if (amend)
        quadBars<true>(states, symbols, values, outputs);
    else
        quadBars<false>(states, symbols, values, outputs);
}
