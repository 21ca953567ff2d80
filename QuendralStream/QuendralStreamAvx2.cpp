// QuendralStreamAvx2.cpp -- frames, segments and bars in four double lanes,
// for processors with AVX2. Built with -mavx2 and nothing more: no FMA,
// whose fused multiply-add would round once where the definition rounds
// twice. The export calls this only after asking the processor (cpuid) and
// the system (xgetbv) whether AVX2 runs here.
#include "bars.h"
#include "frames.h"
#include "segmentlanes.h"

#if !defined(__AVX2__)
#error "QuendralStreamAvx2.cpp is built with -mavx2"
#endif
#if defined(__FMA__)
#error "QuendralStreamAvx2.cpp must be built without FMA"
#endif

template <>
void quendral_stream::framesOn<quendral_lanes::kAvx2>(const Frame &f)
{
    runFrame<Avx2>(f);
}

template <>
void quendral_stream::segmentFramesOn<quendral_lanes::kAvx2>(SegmentFrame &f)
{
    runSegmentFrame<Avx2>(f);
}

// ---- One bar for each of many states, four in the lanes -----------------

namespace {

// The constants of four lanes, made again only when a lane's periods differ
// from the last four's.
struct QuadConstants {
    Avx2 alpha, rsAlpha, rsKeep;
    __m256i made; // period and rsPeriod of each lane, as the 8 bytes at their offset
    QuadConstants() : made(_mm256_set1_epi64x(-1)) {}
    void of(__m256i periods)
    {
        made = periods;
        const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i split = _mm256_permutevar8x32_epi32(periods, low); // the periods, then the rsPeriods
        alpha = weightOfPeriod(Avx2(_mm256_cvtepi32_pd(_mm256_castsi256_si128(split))));
        rsAlpha = weightOfPeriod(Avx2(_mm256_cvtepi32_pd(_mm256_extracti128_si256(split, 1))));
        rsKeep = Avx2(1.0) - rsAlpha;
    }
};

// Four states' step up to the blend: the weights, the inputs, the smoothed
// average each blends from, and the new bars, upAvg and downAvg, in lanes.
struct Pending {
    Avx2 weight, x, from;
    __m256d bars, up, down;
};

// Four states' bar up to the weight, or false with nothing written when one
// of them does not blend at this bar (then they go one by one). Each state is read as two rows of 32
// bytes, the words from the tag to reserved0 and the doubles from bars to
// smoothed (state.h's head and chain rows), and turned into lanes; whether
// each blends, and whether its periods are the last four's, is then a
// comparison of lanes. The state before the bar needs no turning: the chain
// row as read, stored at kChainAsBefore, is the before row. Every value is computed as the step of average.h
// computes it, lane by lane.
template <bool Amend>
QUENDRAL_INLINE bool weighFour(QuendralState *s, QuadConstants &k, const float *x, Pending &w)
{
    typedef Floats<Avx2> FL;
    unsigned char *p[4] = {s[0].opaque, s[1].opaque, s[2].opaque, s[3].opaque};
    static_assert(offsetof(Layout, period) == kHeadRow + 8 && offsetof(Layout, multiplier) == kHeadRow + 16 &&
                      offsetof(Layout, last) == kHeadRow + 20 && offsetof(Layout, previous) == kHeadRow + 24,
                  "the head row's words as the unpacking below takes them");
    const __m256d h0 = Avx2::loadBytes(p[0] + kHeadRow).v, h1 = Avx2::loadBytes(p[1] + kHeadRow).v;
    const __m256d h2 = Avx2::loadBytes(p[2] + kHeadRow).v, h3 = Avx2::loadBytes(p[3] + kHeadRow).v;
    // [tag, periods, multiplier and last, previous and reserved0] of each.
    const __m256d ta = _mm256_unpacklo_pd(h0, h1), tb = _mm256_unpackhi_pd(h0, h1);
    const __m256d tc = _mm256_unpacklo_pd(h2, h3), td = _mm256_unpackhi_pd(h2, h3);
    const __m256i periods = _mm256_castpd_si256(_mm256_permute2f128_pd(tb, td, 0x20));
    const __m256d r0 = Avx2::loadBytes(p[0] + kChainRow).v, r1 = Avx2::loadBytes(p[1] + kChainRow).v;
    const __m256d r2 = Avx2::loadBytes(p[2] + kChainRow).v, r3 = Avx2::loadBytes(p[3] + kChainRow).v;
    __m256d bars = r0, up = r1, down = r2, sm = r3;
    Avx2::transpose(bars, up, down, sm);

    // The bar's index (bars, or bars - 1 for an amend) past the period,
    // compared as signed: an index beyond 2^63 goes the one-by-one way,
    // which takes any.
    const __m256i index = Amend ? _mm256_sub_epi64(_mm256_castpd_si256(bars), _mm256_set1_epi64x(1))
                                : _mm256_castpd_si256(bars);
    const __m256i period = _mm256_and_si256(periods, _mm256_set1_epi64x(0xFFFFFFFF));
    if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(index, period))) != 0xF)
        return false;
    if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(periods, k.made))) != 0xF)
        k.of(periods);

    __m256d fromUp = up, fromDown = down, fromSm = sm;
    if (Amend) {
        __m256d none;
        fromUp = Avx2::loadBytes(p[0] + kBeforeRow).v, fromDown = Avx2::loadBytes(p[1] + kBeforeRow).v;
        fromSm = Avx2::loadBytes(p[2] + kBeforeRow).v, none = Avx2::loadBytes(p[3] + kBeforeRow).v;
        Avx2::transpose(fromUp, fromDown, fromSm, none);
    } else {
        Avx2(r0).storeBytes(p[0] + kChainAsBefore), Avx2(r1).storeBytes(p[1] + kChainAsBefore);
        Avx2(r2).storeBytes(p[2] + kChainAsBefore), Avx2(r3).storeBytes(p[3] + kChainAsBefore);
    }
    // The floats: multiplier, last (and previous) of the four, in order.
    const __m128 ml01 = _mm256_extractf128_ps(_mm256_castpd_ps(ta), 1);
    const __m128 ml23 = _mm256_extractf128_ps(_mm256_castpd_ps(tc), 1);
    const __m128 m = _mm_shuffle_ps(ml01, ml23, 0x88), last = _mm_shuffle_ps(ml01, ml23, 0xDD);
    const __m128 previous = Amend ? _mm_shuffle_ps(_mm256_extractf128_ps(_mm256_castpd_ps(tb), 1),
                                                   _mm256_extractf128_ps(_mm256_castpd_ps(td), 1), 0x88)
                                  : last;
    const __m128 xf = _mm_loadu_ps(x);

    // rise(x, p) and rise(p, x), times rsAlpha, from the one move x - p
    // (average.h says why they are the same).
    Avx2 upRate, downRate;
    FL::rates(xf, previous, k.rsAlpha, upRate, downRate);
    const Avx2 upAvg = moveAverage(Avx2(fromUp), k.rsKeep, upRate);
    const Avx2 downAvg = moveAverage(Avx2(fromDown), k.rsKeep, downRate);
    w.weight = weightOf(strengthOf(upAvg, downAvg), FL::wide(m), k.alpha);
    w.x = FL::wide(xf), w.from = Avx2(fromSm);
    w.bars = Amend ? bars : _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(bars), _mm256_set1_epi64x(1)));
    w.up = upAvg.v, w.down = downAvg.v;
    // last and previous, side by side: the new value and the one its move
    // started from.
    const __m128 lo = _mm_unpacklo_ps(xf, previous), hi = _mm_unpackhi_ps(xf, previous);
    _mm_storel_pi(reinterpret_cast<__m64 *>(p[0] + QUENDRAL_FIELD(last)), lo);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p[1] + QUENDRAL_FIELD(last)), lo);
    _mm_storel_pi(reinterpret_cast<__m64 *>(p[2] + QUENDRAL_FIELD(last)), hi);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p[3] + QUENDRAL_FIELD(last)), hi);
    return true;
}

// The blend, the chain the output waits for, and the new rows from bars to
// smoothed.
QUENDRAL_INLINE void blendFour(QuendralState *s, const Pending &w, float *out)
{
    typedef Floats<Avx2> FL;
    const Avx2 smoothed = blend(w.from, w.x, w.weight);
    FL::store(smoothed, out);
    __m256d bars = w.bars, nu = w.up, nd = w.down, ns = smoothed.v;
    Avx2::transpose(bars, nu, nd, ns);
    Avx2(bars).storeBytes(s[0].opaque + kChainRow), Avx2(nu).storeBytes(s[1].opaque + kChainRow);
    Avx2(nd).storeBytes(s[2].opaque + kChainRow), Avx2(ns).storeBytes(s[3].opaque + kChainRow);
}

// One pass: the weights of a block of fours first, then their blends, is
// no faster (the block's lanes go through the stack and back).
// From the last state to the first: the check before (validOn) has just
// read the last states, which are still in the caches when there are more
// states than the caches hold.
template <bool Amend>
void quadBars(QuendralState *states, int symbols, const float *values, float *outputs)
{
    Constants k;
    QuadConstants quad;
    int s = symbols;
    for (; s % 4; --s)
        oneBar<Amend>(states[s - 1], k, values[s - 1], outputs + s - 1);
    for (s -= 4; s >= 0; s -= 4) {
        Pending four;
        if (weighFour<Amend>(states + s, quad, values + s, four))
            blendFour(states + s, four, outputs + s);
        else
            for (int j = 0; j < 4; ++j)
                oneBar<Amend>(states[s + j], k, values[s + j], outputs + s + j);
    }
}

} // namespace

// The check of validOn (state.h) in two 32-byte loads a state: the head
// and before rows, their bits that must be the tag's or 0 kept by masks;
// and bars for an amend.
template <>
bool quendral_stream::validOn<quendral_lanes::kAvx2>(const QuendralState *states, int symbols, bool needsBar)
{
    const __m256i tag = _mm256_setr_epi64x(int64_t(tagBits(kHeadRow, 0)), int64_t(tagBits(kHeadRow, 1)),
                                           int64_t(tagBits(kHeadRow, 2)), int64_t(tagBits(kHeadRow, 3)));
    // The tag, the signs of period and rsPeriod, reserved0; then reserved1.
    const __m256i head = _mm256_setr_epi64x(int64_t(checkedBits(kHeadRow, 0)), int64_t(checkedBits(kHeadRow, 1)),
                                            int64_t(checkedBits(kHeadRow, 2)), int64_t(checkedBits(kHeadRow, 3)));
    const __m256i tail = _mm256_setr_epi64x(int64_t(checkedBits(kBeforeRow, 0)), int64_t(checkedBits(kBeforeRow, 1)),
                                            int64_t(checkedBits(kBeforeRow, 2)), int64_t(checkedBits(kBeforeRow, 3)));
    const __m256i first = _mm256_setr_epi64x(-1, 0, 0, 0); // bars, the chain row's first word
    __m256i wrong = _mm256_setzero_si256(), barless = _mm256_setzero_si256();
    for (int k = 0; k < symbols; ++k) {
        const unsigned char *p = states[k].opaque;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + kHeadRow));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + kBeforeRow));
        wrong = _mm256_or_si256(wrong, _mm256_or_si256(_mm256_and_si256(_mm256_xor_si256(a, tag), head),
                                                       _mm256_and_si256(b, tail)));
        if (needsBar) {
            const __m256i bars = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + kChainRow));
            barless = _mm256_or_si256(barless, _mm256_cmpeq_epi64(_mm256_and_si256(bars, first), _mm256_setzero_si256()));
        }
    }
    return _mm256_testz_si256(wrong, wrong) && _mm256_testz_si256(barless, first);
}

template <>
void quendral_stream::oneBarEachOn<quendral_lanes::kAvx2>(QuendralState *states, int symbols, const float *values,
                                                          float *outputs, bool amend)
{
    if (amend)
        quadBars<true>(states, symbols, values, outputs);
    else
        quadBars<false>(states, symbols, values, outputs);
}
