// frames.h -- many symbols' bars side by side, one state per double lane.
//
// Each lane runs the step of average.h on its own state: the same IEEE
// operations in the same grouping as Quendral, so each lane gives the single
// call's bits. The lanes' chains are independent, so N vectors of them keep
// the processor's adders and multipliers busy while each chain waits for
// its own last value; the divisions of the weights do not wait for the
// chains and run ahead of them out of order. Included by the translation
// unit of each instruction set, which makes framesOn (state.h) for its lane
// type from runFrame.
#ifndef QUENDRAL_STREAM_FRAMES_H
#define QUENDRAL_STREAM_FRAMES_H

#include "../common/lanetypes.h"
#include "state.h"

namespace {

// The single-precision side of a lane type (lanetypes.h's V::Floats).
template <class V>
using Floats = typename V::Floats;

// Bars in a block of the two passes (Group::takeBlock): for Feed, in
// transpositions of L bars of L lanes (one: L bars); for Rows, bars. Small
// blocks stay small enough for their weights to wait in registers or in the
// nearest cache, and still hand the chains weights computed a block early:
// with blocks of 32 bars Feed and Rows took about 1.2 times as long on AVX2
// (bench_stream.cpp's Feed and Rows rows).
const int kFeedBlock = 1, kRowsBlock = 8;
// How far ahead Rows asks for the rows it will take, in rows: 8, the best of
// 4 to 64 in bench_stream.cpp's Rows rows.
const int kPrefetchRows = 8;

// Rows' weights pass over n vectors takes this many at a time, bar by bar,
// then the next ones over the same rows. With AVX2 on 32-bit x86 the
// averages of two vectors and their temporaries fit the eight vector
// registers, of four they do not: then every bar stores and reloads
// averages. Four vectors taken as two pairs run at least as fast as all
// four at once, one at a time no faster (the timing host's Rows rows for
// the 32-bit DLL).
template <class V>
constexpr int rowPass(int n)
{
    return sizeof(void *) == 4 && V::width == 4 && n > 2 ? 2 : n;
}

// One vector of states: its constants, its chain and where its bars are.
// A Group holds each of these as a variable of its own, not as an array:
// the compiler then keeps each chain in registers. An array of them stays
// in memory, and every output store, made through an intrinsic that may
// alias anything, would send each chain through a store and a reload on
// every bar.
template <class V, bool Contiguous, bool Write, class In = float>
struct Vector {
    typedef Floats<V> FL;
    typedef typename FL::F F;
    V alpha, rsAlpha, rsKeep, multiplier, warm, fresh;
    V upAvg, downAvg, smoothed;
    F prev;
    const In *in; // the first lane's bar 0: floats, or FeedDoubles' doubles
    float *out;

    // Bar t on every lane, at offset `at` of each lane's first bar. Warm:
    // some lane may still pass its inputs through; first: the frame's first
    // bar, where a state without bars keeps its average at 0 (a fresh
    // lane's move is from x to x, 0).
    template <bool Warm, bool First>
    QUENDRAL_INLINE void take(size_t at, size_t laneStride, V bar)
    {
        const In *p = in + at;
        F x;
        if constexpr (Contiguous)
            x = FL::load(p);
        else
            x = FL::gather(p, laneStride);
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

    // A bar past every lane's pass-through, in two halves. The first: the
    // move, taken once (x - p, whose sign gives the rise or the fall, as
    // average.h shows), its averages and the weight, none of which waits
    // on the chain.
    QUENDRAL_INLINE V weigh(F x)
    {
        V upRate, downRate;
        FL::rates(x, prev, rsAlpha, upRate, downRate);
        prev = x;
        upAvg = moveAverage(upAvg, rsKeep, upRate);
        downAvg = moveAverage(downAvg, rsKeep, downRate);
        return weightOf(strengthOf(upAvg, downAvg), multiplier, alpha);
    }

    // The second: the chain.
    QUENDRAL_INLINE V blendWith(F x, V weight) { return smoothed = blend(smoothed, FL::wide(x), weight); }
};

// N vectors of states, symbols first .. first + N * V::width, over the
// frame's bars. Contiguous: the lanes of a vector are neighbouring floats
// (Rows); otherwise each lane is a series of its own (Feed), of floats or
// of doubles (In, FeedDoubles: each rounded to a float as it is read, in
// the registers, so that the reads of the doubles overlap the arithmetic
// as Feed's reads of floats do). Write: the frame has outputs.
template <class V, int N, bool Contiguous, bool Write, class In = float>
class Group {
    typedef Floats<V> FL;
    typedef Vector<V, Contiguous, Write, In> Vec;
    static_assert(!Contiguous || sizeof(In) == sizeof(float), "rows of floats only");
    static const int L = V::width, S = L * N;
    static const int kBlock = Contiguous ? kRowsBlock : kFeedBlock * L;
    static const int P = Contiguous ? rowPass<V>(N) : N;
    static_assert(N >= 1 && N <= 4, "one to four vectors");

    const quendral_stream::Frame *f_;
    const In *in_;
    size_t laneStride_, timeStride_;
    int first_;
    int64_t warmSteps_, warmEnd_; // the bars before every lane blends; the same before the last bar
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

    template <class Fn>
    QUENDRAL_INLINE void each(Fn fn)
    {
        fn(v0_, 0);
        if constexpr (N > 1)
            fn(v1_, 1);
        if constexpr (N > 2)
            fn(v2_, 2);
        if constexpr (N > 3)
            fn(v3_, 3);
    }

    // The weights of vectors Lo .. Hi - 1 over a block of rows, bar by bar.
    template <int Lo, int Hi>
    QUENDRAL_INLINE void weighRows(size_t at0, float (*x)[kBlock * L], double (*w)[kBlock * L])
    {
        for (int b = 0; b < kBlock; ++b) {
            const size_t at = at0 + size_t(b) * timeStride_;
            if (Lo == 0) {
                // The rows of the next block, the lines of the group's first
                // and last symbol in each, asked for early: to the processor
                // each row is a stride of its own, and a line written is
                // fetched first.
                const size_t ahead = at + size_t(kPrefetchRows) * timeStride_;
                __builtin_prefetch(v0_.in + ahead, 0);
                __builtin_prefetch(v0_.in + ahead + (S - 1), 0);
                if (Write) {
                    __builtin_prefetch(v0_.out + ahead, 1);
                    __builtin_prefetch(v0_.out + ahead + (S - 1), 1);
                }
            }
            each([&](Vec &v, int n) {
                if (n < Lo || n >= Hi)
                    return;
                const typename FL::F xb = FL::load(v.in + at);
                FL::toArray(xb, x[n] + b * L);
                FL::spill(v.weigh(xb), w[n] + b * L);
            });
        }
    }

    // Bars [t0, t0 + kBlock), past every lane's pass-through, in passes:
    // the weights of every bar first, then the chains. Taken bar by bar, the
    // operations that wait on the divisions fill the scheduler before the
    // chains of later bars can start; in passes the weights run at the
    // throughput of the arithmetic, and so do the chains of N vectors.
    // Feed's lanes are series of their own: their bars are turned into rows
    // in the block, L bars of L lanes at a time, and back for the outputs.
    QUENDRAL_INLINE void takeBlock(int64_t t0)
    {
        const int bars = kBlock;
        float x[N][kBlock * L];
        double w[N][kBlock * L];
        const size_t at0 = size_t(t0) * timeStride_;
        // Feed's lanes are series of their own: their bars are turned into
        // rows in the block, L bars of L lanes at a time, and back for the
        // outputs. Rows' are rows already.
        if (!Contiguous)
            each([&](Vec &v, int n) {
                for (int b = 0; b < bars; b += L)
                    FL::inBlock(v.in + at0 + size_t(b), laneStride_, x[n] + b * L);
            });
        if constexpr (Contiguous) {
            weighRows<0, P>(at0, x, w);
            if constexpr (P < N)
                weighRows<P, N>(at0, x, w);
        } else {
            for (int b = 0; b < bars; ++b)
                each([&](Vec &v, int n) { FL::spill(v.weigh(FL::fromArray(x[n] + b * L)), w[n] + b * L); });
        }
        for (int b = 0; b < bars; ++b)
            each([&](Vec &v, int n) {
                const V s = v.blendWith(FL::fromArray(x[n] + b * L), V::load(w[n] + b * L));
                if (!Write)
                    return;
                if (Contiguous)
                    FL::store(s, v.out + at0 + size_t(b) * timeStride_);
                else
                    FL::toArray(FL::narrow(s), x[n] + b * L);
            });
        if (!Contiguous && Write)
            each([&](Vec &v, int n) {
                for (int b = 0; b < bars; b += L)
                    FL::outBlock(x[n] + b * L, v.out + at0 + size_t(b), laneStride_);
            });
    }

    static const float *inputs(const quendral_stream::Frame &f, const float *) { return f.in; }
    static const double *inputs(const quendral_stream::Frame &f, const double *) { return f.doubles; }
    static const In *inputs(const quendral_stream::Frame &f) { return inputs(f, static_cast<const In *>(nullptr)); }

public:
    // States first .. first + S of the frame, before its first bar.
    void begin(const quendral_stream::Frame &f, int first)
    {
        using namespace quendral_stream;
        f_ = &f, first_ = first, in_ = inputs(f) + size_t(first) * f.laneStride;
        laneStride_ = f.laneStride, timeStride_ = f.timeStride;
        int64_t warmSteps = 0;
        double p[S], rp[S], m[S], w[S], fr[S], u[S], d[S], sm[S];
        float last[S];
        for (int l = 0; l < S; ++l) {
            // Field by field, as finish() writes them: a whole copy would
            // load 16 bytes across the smaller stores of the frame before.
            const QuendralState &st = f.states[first + l];
            const int32_t period = field<int32_t>(st, QUENDRAL_FIELD(period));
            const uint64_t bars = field<uint64_t>(st, QUENDRAL_FIELD(bars));
            p[l] = static_cast<double>(period), rp[l] = static_cast<double>(field<int32_t>(st, QUENDRAL_FIELD(rsPeriod)));
            m[l] = field<float>(st, QUENDRAL_FIELD(multiplier));
            // Before the first bar every average is 0 (chainAfter).
            u[l] = bars == 0 ? 0.0 : field<double>(st, QUENDRAL_FIELD(upAvg));
            d[l] = bars == 0 ? 0.0 : field<double>(st, QUENDRAL_FIELD(downAvg));
            sm[l] = bars == 0 ? 0.0 : field<double>(st, QUENDRAL_FIELD(smoothed));
            fr[l] = bars == 0 ? 1.0 : 0.0;
            last[l] = bars == 0 ? static_cast<float>(in_[size_t(l) * laneStride_]) : field<float>(st, QUENDRAL_FIELD(last));
            // Bar t of the frame blends where t > period - bars.
            const int64_t left = bars > uint64_t(period) ? -1 : int64_t(period) - int64_t(bars);
            w[l] = static_cast<double>(static_cast<int32_t>(left)); // in [-1, INT_MAX]; no x87 for 64-bit integers on 32-bit x86
            warmSteps = left + 1 > warmSteps ? left + 1 : warmSteps;
        }
        // The weights of the periods in the lanes: a frame of rows starts a
        // group for every block of rows.
        for (int n = 0; n < N; ++n) {
            Vec &v = vec(n);
            v.alpha = weightOfPeriod(V::load(p + n * L)), v.rsAlpha = weightOfPeriod(V::load(rp + n * L));
            v.rsKeep = V(1.0) - v.rsAlpha;
            v.multiplier = V::load(m + n * L), v.warm = V::load(w + n * L), v.fresh = V::load(fr + n * L);
            v.upAvg = V::load(u + n * L), v.downAvg = V::load(d + n * L), v.smoothed = V::load(sm + n * L);
            v.prev = FL::fromArray(last + n * L);
            v.in = in_ + size_t(n * L) * laneStride_;
            v.out = Write ? f.out + size_t(first + n * L) * laneStride_ : nullptr;
        }
        const int64_t lastBar = f.count - 1;
        warmSteps_ = warmSteps, warmEnd_ = warmSteps < lastBar ? warmSteps : lastBar;
    }

    // Bars [from, to) of the frame, before its last. A lane with no bar yet
    // passes at least its bar 0 through (period - 0 bars left), so the warm
    // loop takes the frame's first bar wherever a lane is fresh; the blocks
    // start past it, or at bar 0 with no lane fresh.
    void advance(int64_t from, int64_t to)
    {
        int64_t t = from;
        for (; t < warmEnd_ && t < to; ++t)
            takeAt<true>(t);
        for (; to - t >= kBlock; t += kBlock)
            takeBlock(t);
        for (; t < to; ++t)
            takeAt<false>(t);
    }

    // The last bar, and the states written back.
    void finish()
    {
        using namespace quendral_stream;
        const int64_t lastBar = f_->count - 1;
        // The state before the last bar, which Amend takes again.
        double u[S], d[S], sm[S];
        float previous[S];
        for (int n = 0; n < N; ++n) {
            Vec &v = vec(n);
            FL::spill(v.upAvg, u + n * L), FL::spill(v.downAvg, d + n * L), FL::spill(v.smoothed, sm + n * L);
            FL::toArray(v.prev, previous + n * L);
        }
        if (lastBar < warmSteps_)
            takeAt<true>(lastBar);
        else
            takeAt<false>(lastBar);

        double ua[S], da[S], sa[S];
        for (int n = 0; n < N; ++n) {
            Vec &v = vec(n);
            FL::spill(v.upAvg, ua + n * L), FL::spill(v.downAvg, da + n * L), FL::spill(v.smoothed, sa + n * L);
        }
        for (int l = 0; l < S; ++l) {
            // Field by field in place: a copy of the state changed by fields
            // and copied back whole would load 16 bytes across smaller
            // stores, which the processor cannot forward (about 7 % of the
            // time of bench_stream.cpp's Rows rows).
            QuendralState &st = f_->states[first_ + l];
            setField(st, QUENDRAL_FIELD(upBefore), u[l]), setField(st, QUENDRAL_FIELD(downBefore), d[l]);
            setField(st, QUENDRAL_FIELD(smoothedBefore), sm[l]);
            setField(st, QUENDRAL_FIELD(upAvg), ua[l]), setField(st, QUENDRAL_FIELD(downAvg), da[l]);
            setField(st, QUENDRAL_FIELD(smoothed), sa[l]);
            // A state's first bar moves from its last input (0, as Start
            // leaves it), not from the bar itself, as series.h and bars.h
            // keep it: a frame of one bar from a fresh state says so.
            const bool fresh = f_->count == 1 && field<uint64_t>(st, QUENDRAL_FIELD(bars)) == 0;
            setField(st, QUENDRAL_FIELD(previous), fresh ? field<float>(st, QUENDRAL_FIELD(last)) : previous[l]);
            setField(st, QUENDRAL_FIELD(last), static_cast<float>(in_[size_t(l) * laneStride_ + size_t(lastBar) * timeStride_]));
            setField(st, QUENDRAL_FIELD(bars), field<uint64_t>(st, QUENDRAL_FIELD(bars)) + uint64_t(f_->count));
        }
    }
};

template <class V, int N, bool Contiguous, bool Write, class In>
void runGroup(const quendral_stream::Frame &f, int first, int vectors)
{
    if (vectors == N) {
        Group<V, N, Contiguous, Write, In> g;
        g.begin(f, first);
        g.advance(0, f.count - 1);
        g.finish();
    } else if constexpr (N > 1) {
        runGroup<V, N - 1, Contiguous, Write, In>(f, first, vectors);
    }
}

// Vectors of NMax * width symbols, then fewer vectors, then single lanes
// for what no vector fills: no lane runs for a symbol that is not there.
template <class V, int NMax, bool Contiguous, bool Write, class In = float>
void runGroups(const quendral_stream::Frame &f)
{
    const int L = V::width;
    int k = 0;
    // A group as wide as a cache line starts at one: the symbols before the
    // first line of the rows go first, as a group of fewer vectors, and
    // every group after it reads whole lines, none shared with the next
    // group (a shared line is fetched twice, once for each). Rows that are
    // not 16-byte aligned give no such start; the groups then go as they are.
    const uintptr_t line = 64;
    if (Contiguous && NMax * L * sizeof(float) == line) {
        const uintptr_t into = reinterpret_cast<uintptr_t>(f.in) % line;
        const int lead = into % (L * sizeof(float)) ? 0 : int((line - into) % line / sizeof(float)) / L;
        if (lead > 0 && f.symbols >= (lead + NMax) * L) {
            runGroup<V, NMax, Contiguous, Write, In>(f, 0, lead);
            k = lead * L;
        }
    }
    for (; f.symbols - k >= NMax * L; k += NMax * L)
        runGroup<V, NMax, Contiguous, Write, In>(f, k, NMax);
    if (f.symbols - k >= L) {
        const int n = (f.symbols - k) / L;
        runGroup<V, NMax, Contiguous, Write, In>(f, k, n);
        k += n * L;
    }
    for (; k < f.symbols; k += NMax)
        runGroup<Scalar, NMax, Contiguous, Write, In>(f, k, f.symbols - k < NMax ? f.symbols - k : NMax);
}

// Vectors in flight: enough independent chains to cover the latency of one.
// For Feed two, for Rows three, the best of one to four on AVX2 with the
// two passes (bench_stream.cpp's Feed and Rows rows): with more the chains
// no longer fit the registers. But for Rows four with AVX2 on 32-bit x86,
// whose weights pass takes them two at a time (rowPass): sixteen symbols,
// a cache line of each row when the group starts at one (runGroups), read
// and written by this group alone, which beats three by about 5 % there
// (the timing host's Rows row for the 32-bit DLL); at 64-bit three suffice.
const int kStreamVectors = 2;
constexpr int rowVectorsOfWidth(int width) { return width == 4 && sizeof(void *) == 4 ? 4 : 3; }
template <class V>
constexpr int rowVectors()
{
    return rowVectorsOfWidth(V::width);
}

// Rows in blocks of this many bars. A group's lanes cover a part of each
// cache line of a row, and a frame larger than the caches would be read
// from memory once for every group that shares a line; a block of rows
// stays in the cache while every group takes it. Any split of the bars
// gives the same bits, so a block is a frame of its own. 8 k + 1: a frame
// past its first bar takes all but its last bar in blocks of kRowsBlock,
// none one by one. 257, the best of 129, 257 and 513 in bench_stream.cpp's
// Rows rows.
const int64_t kRowBlock = 257;

template <class V>
void runFrame(const quendral_stream::Frame &f)
{
    if (f.doubles) { // FeedDoubles: series of their own, even of one bar
        if (f.out == nullptr)
            runGroups<V, kStreamVectors, false, false, double>(f);
        else
            runGroups<V, kStreamVectors, false, true, double>(f);
        return;
    }
    if (f.laneStride != 1) {
        if (f.out == nullptr)
            runGroups<V, kStreamVectors, false, false>(f);
        else
            runGroups<V, kStreamVectors, false, true>(f);
        return;
    }
    quendral_stream::Frame block = f;
    for (int64_t t = 0; t < f.count; t += kRowBlock) {
        block.in = f.in + size_t(t) * f.timeStride;
        block.out = f.out ? f.out + size_t(t) * f.timeStride : nullptr;
        block.count = f.count - t < kRowBlock ? f.count - t : kRowBlock;
        if (f.out == nullptr)
            runGroups<V, rowVectors<V>(), true, false>(block);
        else
            runGroups<V, rowVectors<V>(), true, true>(block);
    }
}

} // namespace

template <unsigned Lanes>
void quendral_stream::framesOn(const Frame &f)
{
    static_assert(!kOwnUnit && (Lanes & kOwnUnitLanes) == 0, "a lane type's own unit defines its own entry points only");
    typedef typename LaneType<Lanes>::type V;
    static_assert(V::width == laneWidth(Lanes), "laneWidth() is each type's width");
    runFrame<V>(f);
}

#endif
