// QuendralStream against Quendral: a frame of symbols taken in any split of
// Feed, Rows and Push calls, with amends and with the states' bytes moved
// between calls, must write what Quendral writes for each whole series, bit
// for bit, on every lane path (each forced through QUENDRAL_STREAM_LANES).
// A NaN matches a NaN, as for the sweep: which of two NaNs an operation
// passes on is defined by neither library.
#include "Quendral.h"
#include "QuendralStream.h"
#include "fpenv.h"
#include "reference.h"
#include "reserved.h"
#include "states.h"
#include "sweep_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern const char kStreamFixture[];

namespace {

const float kPoison = ref::fromBits(0x7FA5A5A5u);
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const std::size_t kStateSize = sizeof(QuendralState);

bool same(float got, float expected)
{
    return ref::bitsOf(got) == ref::bitsOf(expected) ||
           (ref::sameBits(got, expected) && ref::bitsOf(got) != ref::bitsOf(kPoison));
}

struct Symbol {
    int period, rsPeriod;
    float multiplier;
    std::vector<float> series, expected; // Quendral's output for the whole series
};

// States in a byte buffer at any offset: a state needs no alignment, and
// bytes copied elsewhere continue where they left off.
struct States {
    std::vector<unsigned char> bytes;
    std::size_t offset;
    int count;

    States(int n, std::size_t at) : bytes(std::size_t(n) * kStateSize + 16, 0xA5), offset(at), count(n) {}
    QuendralState *get() { return reinterpret_cast<QuendralState *>(bytes.data() + offset); }
    std::vector<unsigned char> image() const
    {
        return std::vector<unsigned char>(bytes.begin() + long(offset),
                                          bytes.begin() + long(offset + std::size_t(count) * kStateSize));
    }
    // The same states, moved to another offset.
    States movedTo(std::size_t at) const
    {
        States s(count, at);
        const std::vector<unsigned char> img = image();
        std::memcpy(s.bytes.data() + at, img.data(), img.size());
        return s;
    }
};

// Parameters from everywhere that matters: 0, INT_MAX, around the series'
// length (lanes leave their pass-through at different bars), rsPeriod 0's
// unbounded strength, NaN and infinite multipliers.
// Live: short periods only, so that most symbols blend from early on (the
// lanes of Push and Amend take only states that blend), and runs of
// neighbours with the same parameters (which the lanes make their constants
// once for).
std::vector<Symbol> frameOf(int symbols, int n, std::uint64_t seed, bool live = false)
{
    ref::Generator gen(seed);
    const int periods[] = {0, 1, 2, 3, 5, 14, n - 2, n - 1, n, n + 3, INT_MAX};
    const int rsPeriods[] = {0, 1, 2, 9, 14, 200, INT_MAX};
    const float multipliers[] = {0.0f, 1.0f, 2.0f, 0.7f, 3.3f, -1.5f, 1e30f, kNaN, kInf};
    std::vector<Symbol> frame;
    for (int k = 0; k < symbols; ++k) {
        Symbol s;
        s.period = std::max(0, periods[gen.next() % (live ? 6 : sizeof periods / sizeof *periods)]);
        s.rsPeriod = rsPeriods[gen.next() % (sizeof rsPeriods / sizeof *rsPeriods)];
        s.multiplier = multipliers[gen.next() % (sizeof multipliers / sizeof *multipliers)];
        if (live && k > 0 && gen.next() % 2) {
            const Symbol &before = frame.back();
            s.period = before.period, s.rsPeriod = before.rsPeriod, s.multiplier = before.multiplier;
        }
        switch (gen.next() % 4) {
        case 0: { // NaN, infinities, the largest floats and subnormals
            s.series = gen.walk(std::size_t(n), 1.0f, 0.5);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t r = gen.next() % 23;
                s.series[std::size_t(i)] = r == 0 ? kNaN : r == 1 ? kInf : r == 2 ? -kInf : r == 3 ? 3e38f
                                         : r == 4 ? -3e38f : r == 5 ? 1e-44f : r == 6 ? -2e-42f
                                                                                 : s.series[std::size_t(i)];
            }
            if (n > 0 && gen.next() % 2)
                s.series[0] = kNaN; // the first bar too
            break;
        }
        case 1: // subnormal moves
            s.series = gen.walk(std::size_t(n), 1e-37f, 0.9);
            break;
        default:
            s.series = gen.walk(std::size_t(n), 50.0f + float(k), 0.05);
        }
        s.expected.assign(std::size_t(n), kPoison);
        Quendral(s.series.data(), s.period, s.rsPeriod, s.multiplier, n, s.expected.data());
        frame.push_back(s);
    }
    return frame;
}

States started(const std::vector<Symbol> &frame, std::size_t at)
{
    States st(int(frame.size()), at);
    for (std::size_t k = 0; k < frame.size(); ++k) {
        // A refusal here shows as every later call refused.
        QuendralStreamStart(st.get() + k, frame[k].period, frame[k].rsPeriod, frame[k].multiplier);
    }
    return st;
}

enum Op { kFeed, kFeedWarm, kRows, kPush, kPushAmended, kFeedDoubles, kFeedDoublesWarm, kOps };
const char *const kOpNames[] = {"Feed", "Feed without outputs", "Rows", "Push", "Push and amends",
                                "FeedDoubles", "FeedDoubles without outputs"};

double doubleOfBits(std::uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// A double that rounds to f (to nearest, ties to even): f itself, or up to
// just under half an ulp from it on either side, or exactly half way where
// f is even; for 0, double subnormals; past the float range for an
// infinity; NaNs of other payloads, signalling ones too, for a NaN.
double roundingTo(float f, ref::Generator &gen)
{
    const double sign = std::signbit(f) ? -1.0 : 1.0;
    const std::uint64_t r = gen.next() % 6;
    if (std::isnan(f)) {
        const std::uint64_t payloads[] = {0x7FF8000000000000ull, 0x7FF0000000000001ull, 0xFFF8DEADBEEF0001ull,
                                          0x7FF4000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0xFFF0000020000000ull};
        return doubleOfBits(payloads[r]);
    }
    if (std::isinf(f)) {
        // FLT_MAX and half its ulp: a tie, to the even infinity.
        const double beyond[] = {HUGE_VAL, 1e300, std::numeric_limits<double>::max(),
                                 double(std::numeric_limits<float>::max()) + 0x1p103, 3.5e38, 1e39};
        return sign * beyond[r];
    }
    if (f == 0.0f) {
        const double tiny[] = {0.0, 4.9e-324, 1e-310, 2.2250738585072009e-308, 1e-60, 0x1p-150};
        return sign * tiny[r];
    }
    const double x = f;
    const double up = std::nextafter(f, std::numeric_limits<float>::infinity());
    const double down = std::nextafter(f, -std::numeric_limits<float>::infinity());
    const bool even = (ref::bitsOf(f) & 1u) == 0;
    const double toUp = std::isinf(up) ? x - down : up - x, toDown = x - down;
    switch (r) {
    case 0:
        return x;
    case 1:
        return x + toUp * (0.4999 * gen.uniform());
    case 2:
        return x - toDown * (0.4999 * gen.uniform());
    case 3: // just under half way
        return std::isinf(up) ? std::nextafter((x + down) / 2, x) : std::nextafter((x + up) / 2, x);
    default: // half way, where the tie goes to f
        if (!even)
            return x - toDown * 0.25;
        return r == 4 && !std::isinf(up) ? (x + up) / 2 : (x + down) / 2;
    }
}

// Bars [a, b) of every symbol by one kind of call; what it writes goes into
// got (the warming Feed writes nothing, and leaves got alone). The output
// arrays are fenced by poison, which must stay.
void take(States &st, const std::vector<Symbol> &frame, int a, int b, Op op, std::vector<std::vector<float>> &got,
          ref::Generator &gen, std::string &damage)
{
    const int S = int(frame.size()), n = b - a;
    const std::size_t guard = 5, total = std::size_t(S) * std::size_t(n);
    const bool doubles = op == kFeedDoubles || op == kFeedDoublesWarm, warm = op == kFeedWarm || op == kFeedDoublesWarm;
    if (op == kFeed || op == kFeedWarm || op == kRows || doubles) {
        std::vector<float> in(total), mem(total + 2 * guard, kPoison);
        std::vector<double> wide(doubles ? total : 0);
        for (int k = 0; k < S; ++k)
            for (int t = 0; t < n; ++t) {
                const std::size_t at = op == kRows ? std::size_t(t) * S + k : std::size_t(k) * n + t;
                in[at] = frame[std::size_t(k)].series[std::size_t(a + t)];
                if (doubles) {
                    wide[at] = roundingTo(in[at], gen);
                    if (!ref::sameBits(static_cast<float>(wide[at]), in[at]))
                        damage += "the test's double " + std::to_string(wide[at]) + " does not round to " +
                                  ref::hex(in[at]) + "; ";
                }
            }
        float *out = warm ? nullptr : mem.data() + guard;
        const int r = op == kRows ? QuendralStreamRows(st.get(), S, in.data(), n, out)
                      : doubles   ? QuendralStreamFeedDoubles(st.get(), S, wide.data(), n, out)
                                  : QuendralStreamFeed(st.get(), S, in.data(), n, out);
        if (r != S)
            damage += std::string(kOpNames[op]) + " returned " + std::to_string(r) + "; ";
        for (std::size_t i = 0; i < mem.size(); ++i)
            if ((i < guard || i >= guard + total || warm) && ref::bitsOf(mem[i]) != ref::bitsOf(kPoison)) {
                damage += std::string(kOpNames[op]) + " wrote outside its outputs; ";
                break;
            }
        if (!warm)
            for (int k = 0; k < S; ++k)
                for (int t = 0; t < n; ++t) {
                    const std::size_t at = op == kRows ? std::size_t(t) * S + k : std::size_t(k) * n + t;
                    got[std::size_t(k)][std::size_t(a + t)] = mem[guard + at];
                }
        return;
    }
    std::vector<float> values(static_cast<std::size_t>(S)), mem(std::size_t(S) + 2 * guard, kPoison);
    for (int t = a; t < b; ++t) {
        for (int k = 0; k < S; ++k)
            values[std::size_t(k)] = frame[std::size_t(k)].series[std::size_t(t)];
        if (op == kPushAmended) {
            // Other values first, the true one last.
            std::vector<float> other(static_cast<std::size_t>(S));
            for (float &v : other)
                v = gen.next() % 5 == 0 ? kNaN : float(gen.uniform() * 200.0 - 50.0);
            int r = QuendralStreamPush(st.get(), S, other.data(), mem.data() + guard);
            for (int round = int(gen.next() % 3); round > 0; --round) {
                for (float &v : other)
                    v = float(gen.uniform() * 1e3);
                r = std::min(r, QuendralStreamAmend(st.get(), S, other.data(), mem.data() + guard));
            }
            r = std::min(r, QuendralStreamAmend(st.get(), S, values.data(), mem.data() + guard));
            if (r != S)
                damage += "a push or an amend was refused; ";
        } else if (QuendralStreamPush(st.get(), S, values.data(), mem.data() + guard) != S) {
            damage += "a push was refused; ";
        }
        for (int k = 0; k < S; ++k)
            got[std::size_t(k)][std::size_t(t)] = mem[guard + std::size_t(k)];
        for (std::size_t i = 0; i < guard; ++i)
            if (ref::bitsOf(mem[i]) != ref::bitsOf(kPoison) || ref::bitsOf(mem[guard + S + i]) != ref::bitsOf(kPoison))
                damage += std::string(kOpNames[op]) + " wrote outside its outputs; ";
    }
}

// The last bar of every symbol amended to other values and back: the state
// must take the bar again from what it kept before it, whichever call took it.
void amendAndBack(States &st, const std::vector<Symbol> &frame, int bar, std::vector<std::vector<float>> &got,
                  ref::Generator &gen)
{
    const int S = int(frame.size());
    std::vector<float> values(static_cast<std::size_t>(S)), other(static_cast<std::size_t>(S)), out(std::size_t(S), kPoison);
    for (int k = 0; k < S; ++k) {
        values[std::size_t(k)] = frame[std::size_t(k)].series[std::size_t(bar)];
        other[std::size_t(k)] = gen.next() % 4 == 0 ? kInf : float(gen.uniform() * 10.0);
    }
    EXPECT_EQ(QuendralStreamAmend(st.get(), S, other.data(), out.data()), S);
    EXPECT_EQ(QuendralStreamAmend(st.get(), S, values.data(), out.data()), S);
    for (int k = 0; k < S; ++k)
        got[std::size_t(k)][std::size_t(bar)] = out[std::size_t(k)];
}

std::string firstDifferences(const std::vector<Symbol> &frame, const std::vector<std::vector<float>> &got,
                             const std::vector<bool> &checked)
{
    std::ostringstream out;
    for (std::size_t k = 0; k < frame.size(); ++k) {
        const Symbol &s = frame[k];
        for (std::size_t t = 0; t < s.expected.size(); ++t)
            if (checked[t] && !same(got[k][t], s.expected[t])) {
                out << "symbol " << k << " (period " << s.period << ", rsPeriod " << s.rsPeriod << ", multiplier "
                    << ref::hex(s.multiplier) << ") differs first at bar " << t << ": got " << ref::hex(got[k][t])
                    << ", expected " << ref::hex(s.expected[t]) << "; ";
                break;
            }
    }
    return out.str();
}

// The split points of one plan: 0, 1, the periods and the bars after them,
// and random ones.
std::vector<int> splitPoints(const std::vector<Symbol> &frame, int n, ref::Generator &gen)
{
    std::vector<int> points = {0, n};
    for (const Symbol &s : frame)
        for (long long p : {1LL, (long long)s.period, (long long)s.period + 1})
            if (p < n && gen.next() % 2)
                points.push_back(int(p));
    for (int r = int(gen.next() % 4); r > 0; --r)
        points.push_back(int(gen.next() % std::uint64_t(n)));
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

TEST(Stream, AnySplitOfAFrameGivesTheBatchBits)
{
    const int n = 120;
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (int symbols : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
            for (int plan = 0; plan < 6; ++plan) {
                const std::uint64_t seed = std::uint64_t(symbols) * 100 + std::uint64_t(plan);
                const std::vector<Symbol> frame = frameOf(symbols, n, seed);
                ref::Generator gen(seed ^ 0x5EED);
                States st = started(frame, std::size_t(gen.next() % 8));
                std::vector<std::vector<float>> got(std::size_t(symbols), std::vector<float>(std::size_t(n), kPoison));
                std::vector<bool> checked(std::size_t(n), true);
                const std::vector<int> points = plan == 0 ? std::vector<int>{0, n} : splitPoints(frame, n, gen);
                std::ostringstream how;
                std::string damage;
                for (std::size_t c = 0; c + 1 < points.size(); ++c) {
                    const int a = points[c], b = points[c + 1];
                    const Op op = plan == 0 ? (symbols % 2 ? kFeed : kFeedDoubles) : Op(gen.next() % kOps);
                    how << kOpNames[op] << " [" << a << ", " << b << ") ";
                    take(st, frame, a, b, op, got, gen, damage);
                    if (op == kFeedWarm || op == kFeedDoublesWarm)
                        for (int t = a; t < b; ++t)
                            checked[std::size_t(t)] = false;
                    if (gen.next() % 3 == 0) {
                        amendAndBack(st, frame, b - 1, got, gen);
                        checked[std::size_t(b - 1)] = true;
                        how << "amended ";
                    }
                    if (gen.next() % 2) { // the bytes, copied elsewhere, go on
                        st = st.movedTo(std::size_t(gen.next() % 8));
                        how << "moved ";
                    }
                }
                EXPECT_EQ(damage, "") << how.str();
                EXPECT_EQ(firstDifferences(frame, got, checked), "")
                    << symbols << " symbols, " << named(path) << ", " << how.str();
            }
        }
    }
}

// Long enough for the read-ahead of a single series, for many bars in the
// lanes after every pass-through, and for FeedDoubles' blocks of doubles
// (512 bars of 8 symbols, 4096 bars of one) to end and start again
// anywhere, with splits anywhere.
TEST(Stream, LongSeriesInFewCallsGiveTheBatchBits)
{
    const int n = 9000;
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (int symbols : {1, 2, 3, 5, 6, 13, 17}) {
            const std::vector<Symbol> frame = frameOf(symbols, n, std::uint64_t(symbols) + 77);
            ref::Generator gen{std::uint64_t(symbols)};
            for (const std::vector<int> &points :
                 {std::vector<int>{0, n}, std::vector<int>{0, 1, n}, std::vector<int>{0, 17, 18, 1000, 2999, n},
                  std::vector<int>{0, 40, 41, 57, 2000, n}, std::vector<int>{0, 257, 515, 4097, 8191, n},
                  splitPoints(frame, n, gen)}) {
                for (Op op : {kFeed, kRows, kFeedDoubles}) {
                    States st = started(frame, 3);
                    std::vector<std::vector<float>> got(std::size_t(symbols),
                                                        std::vector<float>(std::size_t(n), kPoison));
                    std::string damage;
                    for (std::size_t c = 0; c + 1 < points.size(); ++c)
                        take(st, frame, points[c], points[c + 1], op, got, gen, damage);
                    EXPECT_EQ(damage, "");
                    EXPECT_EQ(firstDifferences(frame, got, std::vector<bool>(std::size_t(n), true)), "")
                        << symbols << " symbols by " << kOpNames[op] << ", " << named(path) << ", "
                        << points.size() - 1 << " calls";
                }
            }
        }
    }
}

// Series a multiple of 4 KB long (to within a cache line) start each lane
// of a group at another bar: the bars before and after a lane's run in the
// vectors go one by one. Groups of lanes and the symbols past them, states
// fresh and mid-series, lengths at both edges of the window, and a push
// after, which shows that every state was left where its series ended.
TEST(Stream, SeriesAFewPagesLongGiveTheBatchBits)
{
    struct Case {
        Op op;
        int count;
    };
    const Case cases[] = {{kFeed, 1024},        {kFeed, 2048 - 15},     {kFeed, 1024 + 15},
                          {kFeed, 1024 + 16},   {kFeedWarm, 4096},      {kFeedDoubles, 1024},
                          {kFeedDoubles, 1536}, {kFeedDoublesWarm, 2048}};
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (int symbols : {8, 9, 13, 21})
            for (const Case &c : cases)
                for (int before : {0, 3}) {
                    const int n = before + c.count + 4;
                    const std::uint64_t seed = std::uint64_t(symbols) * 1000 + std::uint64_t(c.count) + std::uint64_t(before);
                    const std::vector<Symbol> frame = frameOf(symbols, n, seed);
                    ref::Generator gen(seed);
                    States st = started(frame, 0);
                    std::vector<std::vector<float>> got(std::size_t(symbols), std::vector<float>(std::size_t(n), kPoison));
                    std::vector<bool> checked(std::size_t(n), true);
                    std::string damage;
                    if (before > 0)
                        take(st, frame, 0, before, kFeed, got, gen, damage);
                    take(st, frame, before, before + c.count, c.op, got, gen, damage);
                    if (c.op == kFeedWarm || c.op == kFeedDoublesWarm)
                        for (int t = before; t < before + c.count; ++t)
                            checked[std::size_t(t)] = false;
                    take(st, frame, before + c.count, n, kPush, got, gen, damage);
                    EXPECT_EQ(damage, "");
                    EXPECT_EQ(firstDifferences(frame, got, checked), "")
                        << symbols << " symbols, " << kOpNames[c.op] << " of " << c.count << " bars after " << before
                        << ", " << named(path);
                }
    }
}

// Many symbols bar by bar, as a live feed takes them: Push and Amend in the
// lanes across symbols, with single states wherever a vector is not full
// or one of its states is still passing its inputs through.
TEST(Stream, ManySymbolsBarByBarGiveTheBatchBits)
{
    const int n = 48;
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (int symbols : {8, 9, 13, 37, 64}) {
            for (Op op : {kPush, kPushAmended}) {
                const std::uint64_t seed = std::uint64_t(symbols) * 10 + std::uint64_t(op);
                const std::vector<Symbol> frame = frameOf(symbols, n, seed, true);
                ref::Generator gen(seed);
                States st = started(frame, std::size_t(gen.next() % 8));
                std::vector<std::vector<float>> got(std::size_t(symbols), std::vector<float>(std::size_t(n), kPoison));
                std::string damage;
                // A Feed first, now and then: states mid-series in the lanes.
                const int fed = int(gen.next() % 3) * 7;
                if (fed > 0)
                    take(st, frame, 0, fed, kFeed, got, gen, damage);
                take(st, frame, fed, n, op, got, gen, damage);
                EXPECT_EQ(damage, "");
                EXPECT_EQ(firstDifferences(frame, got, std::vector<bool>(std::size_t(n), true)), "")
                    << symbols << " symbols by " << kOpNames[op] << " after a Feed of " << fed << " bars, "
                    << named(path);
            }
        }
    }
}

// Push and Amend take a block of 32 states in the lanes only where every
// state of it blends at this bar: a block whose one state still passing its
// input through sits at any place in it, the first and the last too, must
// give that state its input, and every other state its blend.
TEST(Stream, ABlockWithOneStateInItsPassThroughGivesTheBatchBits)
{
    const int S = 32, kPassing = 5; // the one state's period; the others' is 0
    std::vector<float> fed;
    for (int k = 0; k < S; ++k)
        fed.insert(fed.end(), {1.0f, 2.0f});
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (int passing = 0; passing < S; ++passing) {
            States st(S, 0);
            for (int k = 0; k < S; ++k)
                QuendralStreamStart(st.get() + k, k == passing ? kPassing : 0, 1, 0.0f);
            ASSERT_EQ(QuendralStreamFeed(st.get(), S, fed.data(), 2, nullptr), S);
            for (bool amend : {false, true}) {
                // Bar 2 of 1, 2, 4 (pushed), then of 1, 2, 8 (amended).
                const float bar = amend ? 8.0f : 4.0f, series[3] = {1.0f, 2.0f, bar};
                float blended[3], passed[3];
                Quendral(series, 0, 1, 0.0f, 3, blended);
                Quendral(series, kPassing, 1, 0.0f, 3, passed);
                const std::vector<float> values(S, bar);
                std::vector<float> out(S, kPoison);
                ASSERT_EQ(amend ? QuendralStreamAmend(st.get(), S, values.data(), out.data())
                                : QuendralStreamPush(st.get(), S, values.data(), out.data()),
                          S);
                for (int k = 0; k < S; ++k)
                    ASSERT_EQ(ref::bitsOf(out[std::size_t(k)]), ref::bitsOf(k == passing ? passed[2] : blended[2]))
                        << (amend ? "Amend" : "Push") << ", state " << k << " of 32, state " << passing
                        << " in its pass-through, " << named(path);
            }
        }
    }
}

// The lanes of Feed and Rows take each move once, x - p, its sign the rise
// or the fall (p - x is -(x - p) exactly), where Quendral compares twice:
// the cases where the two could part. A NaN or infinite move leaves its
// mark in the averages even where every output after it is NaN, so the
// states are compared too, with those one-by-one pushes leave.
TEST(Stream, EdgeMovesGiveTheBatchBitsAndStates)
{
    const float sub = std::numeric_limits<float>::denorm_min(), big = std::numeric_limits<float>::max();
    struct Case {
        const char *what;
        int ordinary; // bars of a random walk before the values
        std::vector<float> values; // repeated after the ordinary bars
    };
    // From the first bar, a series that never moves keeps its averages at
    // +0, which rsPeriod 0 (a weight of 2, keeping -1 times the average)
    // turns into -0 at every bar but for the +0 of the move added to it: a
    // move of -0 would leave -0 in the state's bytes, and no output shows it.
    const Case cases[] = {
        {"no move at all", 0, {2.0f}},
        {"equal values", 20, {2.0f, 2.0f, 2.0f, 3.0f, 3.0f, 1.0f, 1.0f}},
        {"signed zeros", 0, {0.0f, -0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, 0.0f}},
        {"subnormal moves", 20, {0.0f, sub, 2 * sub, sub, -sub, -sub, 0.0f, -0.0f, sub, -3 * sub}},
        {"moves past the largest float", 20, {3e38f, -3e38f, 3e38f, big, -big, 1.0f}},
        {"infinities", 20, {1.0f, kInf, kInf, 2.0f, -kInf, -kInf, kInf, -kInf}},
        {"NaN", 20, {1.0f, kNaN, 1.0f, kNaN, kNaN, 2.0f}},
    };
    const int n = 150, S = 9;
    const int periods[] = {0, 2, 5}, rsPeriods[] = {0, 1, 14};
    for (const Case &c : cases) {
        std::vector<Symbol> frame;
        for (int k = 0; k < S; ++k) {
            Symbol sy;
            sy.period = periods[k % 3], sy.rsPeriod = rsPeriods[(k / 3) % 3], sy.multiplier = k % 2 ? 2.0f : 0.5f;
            sy.series = ref::Generator(std::uint64_t(k + 1)).walk(std::size_t(n), 10.0f, 0.5);
            // Each symbol meets the values at another point of their cycle.
            for (int t = c.ordinary; t < n; ++t)
                sy.series[std::size_t(t)] = c.values[std::size_t(t + k) % c.values.size()];
            sy.expected.assign(std::size_t(n), kPoison);
            Quendral(sy.series.data(), sy.period, sy.rsPeriod, sy.multiplier, n, sy.expected.data());
            frame.push_back(sy);
        }
        // The states one-by-one pushes leave.
        States pushed = started(frame, 0);
        for (int k = 0; k < S; ++k)
            for (int t = 0; t < n; ++t) {
                float out;
                ASSERT_EQ(QuendralStreamPush(pushed.get() + k, 1, &frame[std::size_t(k)].series[std::size_t(t)], &out), 1);
            }
        // Push and Amend of 9 symbols take two fours (or pairs) in the
        // lanes, which take the move once too.
        for (const std::string &path : paths())
            for (Op op : {kFeed, kRows, kPush, kPushAmended})
                for (int split : {3, 4}) { // an odd and an even number of bars in the lanes
                    lanes::Forced forced(path, lanes::kStream);
                    States st = started(frame, 1);
                    std::vector<std::vector<float>> got(std::size_t(S), std::vector<float>(std::size_t(n), kPoison));
                    ref::Generator gen(7);
                    std::string damage;
                    take(st, frame, 0, split, op, got, gen, damage);
                    take(st, frame, split, n, op, got, gen, damage);
                    EXPECT_EQ(damage, "");
                    EXPECT_EQ(firstDifferences(frame, got, std::vector<bool>(std::size_t(n), true)), "")
                        << c.what << ", " << kOpNames[op] << ", " << named(path);
                    EXPECT_TRUE(sameStates(st.image(), pushed.image()))
                        << c.what << ", " << kOpNames[op] << " split at " << split << ", " << named(path)
                        << ": other states than pushes leave";
                }
    }
}

// Rows start their widest groups at a cache line of the rows, the symbols
// before it a group of their own: rows at every float of a 64-byte line
// (16-byte aligned or not), with symbols enough for a short group and full
// ones after it, or only for short ones. The outputs are the batch's bits,
// nothing is written around them, and the states are the ones Feed leaves.
TEST(Stream, RowsAtAnyPlaceInACacheLineGiveTheBatchBits)
{
    const int n = 40;
    const std::size_t guard = 16;
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (int symbols : {19, 20, 27, 28, 31, 45, 70}) {
            const std::vector<Symbol> frame = frameOf(symbols, n, std::uint64_t(symbols) + 500);
            const std::size_t total = std::size_t(symbols) * n;
            std::vector<float> series(total);
            for (int k = 0; k < symbols; ++k)
                std::copy(frame[std::size_t(k)].series.begin(), frame[std::size_t(k)].series.end(),
                          series.begin() + std::ptrdiff_t(std::size_t(k) * n));
            States fed = started(frame, 0);
            std::vector<float> fedOut(total);
            ASSERT_EQ(QuendralStreamFeed(fed.get(), symbols, series.data(), n, fedOut.data()), symbols);
            for (std::size_t at = 0; at < 16; ++at) {
                std::vector<float> inMem(total + 32), outMem(total + 2 * guard + 32, kPoison);
                const auto lineAt = [](std::vector<float> &v, std::size_t floats) {
                    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(v.data());
                    return v.data() + ((64 - p % 64) % 64) / sizeof(float) + floats;
                };
                float *in = lineAt(inMem, at), *out = lineAt(outMem, at + guard);
                for (int k = 0; k < symbols; ++k)
                    for (int t = 0; t < n; ++t)
                        in[std::size_t(t) * symbols + k] = frame[std::size_t(k)].series[std::size_t(t)];
                States st = started(frame, 0);
                ASSERT_EQ(QuendralStreamRows(st.get(), symbols, in, n, out), symbols);
                std::string wrong;
                for (int k = 0; k < symbols && wrong.empty(); ++k)
                    for (int t = 0; t < n; ++t)
                        if (!same(out[std::size_t(t) * symbols + k], frame[std::size_t(k)].expected[std::size_t(t)])) {
                            wrong = "symbol " + std::to_string(k) + " bar " + std::to_string(t);
                            break;
                        }
                for (std::size_t i = 0; i < guard && wrong.empty(); ++i)
                    if (ref::bitsOf(out[total + i]) != ref::bitsOf(kPoison) ||
                        ref::bitsOf(*(out - 1 - i)) != ref::bitsOf(kPoison))
                        wrong = "written outside the outputs";
                EXPECT_EQ(wrong, "") << symbols << " symbols, rows " << at << " floats into a line, " << named(path);
                EXPECT_TRUE(sameStates(st.image(), fed.image()))
                    << symbols << " symbols, rows " << at << " floats into a line, " << named(path)
                    << ": other states than Feed leaves";
            }
        }
    }
}

// A push and any amends leave the very bytes one push of the last value
// leaves, and every lane path leaves the bytes the scalar path leaves (NaN
// aside).
TEST(Stream, PushAndAmendsLeaveTheBytesOfOnePush)
{
    const int n = 60;
    for (int S : {7, 21}) {
        const std::vector<Symbol> frame = frameOf(S, n, 12, S > 7);
        std::vector<std::vector<unsigned char>> scalarImages;
        for (const std::string &path : paths()) {
            // The scalar path first: the bytes the others must make.
            const std::string lane = path.empty() ? "scalar" : path == "scalar" ? "" : path;
            lanes::Forced forced(lane, lanes::kStream);
            States plain = started(frame, 0), amended = started(frame, 5);
            ref::Generator gen(3);
            const std::size_t size = static_cast<std::size_t>(S);
            std::vector<float> values(size), other(size), outPlain(size), outAmended(size);
            for (int t = 0; t < n; ++t) {
                for (int k = 0; k < S; ++k)
                    values[std::size_t(k)] = frame[std::size_t(k)].series[std::size_t(t)];
                ASSERT_EQ(QuendralStreamPush(plain.get(), S, values.data(), outPlain.data()), S);
                for (float &v : other)
                    v = float(gen.uniform() * 100.0);
                ASSERT_EQ(QuendralStreamPush(amended.get(), S, other.data(), outAmended.data()), S);
                for (int round = 0; round < t % 4; ++round) {
                    for (float &v : other)
                        v = round == 1 ? kNaN : float(gen.uniform() * 1e6);
                    ASSERT_EQ(QuendralStreamAmend(amended.get(), S, other.data(), outAmended.data()), S);
                }
                ASSERT_EQ(QuendralStreamAmend(amended.get(), S, values.data(), outAmended.data()), S);
                ASSERT_TRUE(plain.image() == amended.image()) << "bar " << t << ", " << named(lane);
                if (lane == "scalar")
                    scalarImages.push_back(plain.image());
                else
                    ASSERT_TRUE(sameStates(plain.image(), scalarImages[std::size_t(t)]))
                        << "bar " << t << ": " << named(lane) << " made other bytes than the scalar path";
                for (int k = 0; k < S; ++k) {
                    ASSERT_EQ(ref::bitsOf(outAmended[std::size_t(k)]), ref::bitsOf(outPlain[std::size_t(k)]))
                        << "bar " << t << ", " << named(lane);
                    ASSERT_TRUE(same(outPlain[std::size_t(k)], frame[std::size_t(k)].expected[std::size_t(t)]))
                        << "symbol " << k << ", bar " << t << ", " << named(lane);
                }
            }
        }
    }
}

// ---- 64-bit indexes -------------------------------------------------------

// A state's bar count is 64 bits. Past 2^32 bars the lanes' warm-up (the
// bars of the frame a state passes through, period - bars where that is not
// negative) must still see a state long past its pass-through, beside fresh
// states that run theirs: state 0's bytes say 2^32 + 2 bars, and three bars
// of four states, by each call that takes lanes, must give what three
// pushes of the same bytes give, and leave the same states.
TEST(Stream, AStatePastTwoToThe32BarsBlendsBesideFreshOnes)
{
    const int S = 4, n = 3, period = 5, rsPeriod = 3;
    std::vector<float> history(10);
    for (int t = 0; t < 10; ++t)
        history[std::size_t(t)] = float(10 + 3 * t % 7);
    States before(S, 0);
    for (int k = 0; k < S; ++k)
        ASSERT_EQ(QuendralStreamStart(before.get() + k, period, rsPeriod, 1.0f), 1);
    ASSERT_EQ(QuendralStreamFeed(before.get(), 1, history.data(), 10, nullptr), 1);
    const std::uint64_t bars = (std::uint64_t(1) << 32) + 2;
    std::memcpy(before.get()->opaque + 32, &bars, sizeof bars);

    // Bars 20 to 31, series-major, each state's pushed one by one: state 0
    // blends, the fresh ones pass their bars through.
    std::vector<Symbol> frame(S);
    States pushed = before;
    for (int k = 0; k < S; ++k) {
        Symbol &sy = frame[std::size_t(k)];
        sy.period = period, sy.rsPeriod = rsPeriod, sy.multiplier = 1.0f;
        for (int t = 0; t < n; ++t) {
            sy.series.push_back(float(20 + k * n + t));
            sy.expected.push_back(kPoison);
            ASSERT_EQ(QuendralStreamPush(pushed.get() + k, 1, &sy.series.back(), &sy.expected.back()), 1);
        }
    }
    const std::vector<float> blended = {ref::fromBits(0x418D45CAu), ref::fromBits(0x419DD064u),
                                        ref::fromBits(0x41A95554u)};
    ASSERT_EQ(ref::firstDifference(frame[0].expected, blended), -1) << "the pushes past 2^32 bars";

    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        for (Op op : {kFeed, kRows, kFeedDoubles}) {
            States st = before;
            std::vector<std::vector<float>> got(std::size_t(S), std::vector<float>(std::size_t(n), kPoison));
            ref::Generator gen(4);
            std::string damage;
            take(st, frame, 0, n, op, got, gen, damage);
            EXPECT_EQ(damage, "");
            EXPECT_EQ(firstDifferences(frame, got, std::vector<bool>(std::size_t(n), true)), "")
                << kOpNames[op] << ", " << named(path);
            EXPECT_TRUE(st.image() == pushed.image()) << kOpNames[op] << ", " << named(path)
                                                      << ": other states than pushes leave";
        }
    }
}

#if QUENDRAL_TESTS_RESERVED
// Feed's symbols past the last full vector are taken one by one, symbol k's
// series k * count floats in: 17 series of 2^27 floats, 16 of them in the
// lanes of any width, and the last one by one from 2^31 floats in (all of
// them where the lanes are "scalar"). 8.5 GiB of address space read as the
// zero page, without outputs: each state must be left at its 2^27 bars with
// the averages of a series of zeros, which two zeros leave too. The sanitize
// build stops on an index that overflows an int; the others may compute it
// in 64 bits anyway.
TEST(Stream, SeriesStartingPastTwoToThe31FloatsAreTheirOwn)
{
#if defined(QUENDRAL_TESTS_TRANSLATED)
    GTEST_SKIP() << "2^31 values take minutes under qemu; linux-x64, sanitize and windows-x64 take them";
#endif
    const int S = 17, count = 1 << 27;
    const std::size_t bytes = std::size_t(S) * std::size_t(count) * sizeof(float);
    const Reserved zeros(bytes, 0, true);
    ASSERT_NE(zeros.base(), nullptr) << "8.5 GiB of address space could not be reserved";
    States st(S, 0), two(S, 0);
    for (int k = 0; k < S; ++k) {
        ASSERT_EQ(QuendralStreamStart(st.get() + k, 14, 9, 2.0f), 1);
        ASSERT_EQ(QuendralStreamStart(two.get() + k, 14, 9, 2.0f), 1);
    }
    ASSERT_EQ(QuendralStreamFeed(st.get(), S, reinterpret_cast<const float *>(zeros.base()), count, nullptr), S);

    const std::vector<float> twoZeros(2 * S, 0.0f);
    ASSERT_EQ(QuendralStreamFeed(two.get(), S, twoZeros.data(), 2, nullptr), S);
    const std::uint64_t bars = std::uint64_t(count);
    for (int k = 0; k < S; ++k)
        std::memcpy(two.get()[k].opaque + 32, &bars, sizeof bars);
    EXPECT_TRUE(st.image() == two.image()) << "other states than 2^27 zeros leave";
}
#endif

// ---- The saved state ------------------------------------------------------

std::vector<unsigned char> hexBytes(const std::string &text)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<float> hexFloats(std::istringstream &in)
{
    std::vector<float> out;
    std::string word;
    while (in >> word)
        out.push_back(ref::fromBits(std::uint32_t(std::stoul(word, nullptr, 16))));
    return out;
}

struct Fixture {
    int period = -1, rsPeriod = -1, bars = -1;
    float multiplier = 0.0f;
    std::vector<float> inputs, outputs;
    std::vector<unsigned char> state;
};

Fixture readFixture()
{
    Fixture f;
    std::istringstream file(kStreamFixture);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "parameters") {
            std::string m;
            words >> f.period >> f.rsPeriod >> m;
            f.multiplier = ref::fromBits(std::uint32_t(std::stoul(m, nullptr, 16)));
        } else if (key == "bars") {
            words >> f.bars;
        } else if (key == "inputs") {
            f.inputs = hexFloats(words);
        } else if (key == "state") {
            std::string hex;
            words >> hex;
            f.state = hexBytes(hex);
        } else if (key == "outputs") {
            f.outputs = hexFloats(words);
        }
    }
    return f;
}

// tests/stream/fixture.txt: a state saved at a known bar (by linux-x64 when
// it was made) and the averages that must follow it. Every target must make
// the same bytes from the same bars, and continue from the saved bytes.
TEST(Stream, TheSavedStateIsTheSameBytesAndContinuesOnEveryTarget)
{
    const Fixture f = readFixture();
    ASSERT_EQ(f.state.size(), kStateSize) << "tests/stream/fixture.txt was not read";
    ASSERT_GT(f.bars, 0);
    ASSERT_EQ(f.inputs.size(), f.outputs.size() + std::size_t(f.bars));
    const int later = int(f.outputs.size());

    // The bytes, made here by a Feed or by pushes.
    for (bool pushes : {false, true}) {
        States st(1, 1);
        ASSERT_EQ(QuendralStreamStart(st.get(), f.period, f.rsPeriod, f.multiplier), 1);
        if (pushes) {
            float out;
            for (int t = 0; t < f.bars; ++t)
                ASSERT_EQ(QuendralStreamPush(st.get(), 1, &f.inputs[std::size_t(t)], &out), 1);
        } else {
            ASSERT_EQ(QuendralStreamFeed(st.get(), 1, f.inputs.data(), f.bars, nullptr), 1);
        }
        EXPECT_TRUE(st.image() == f.state) << (pushes ? "pushes" : "Feed") << " made other bytes than the saved state";
    }

    // And the saved bytes continue, in one Feed and bar by bar.
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        std::vector<unsigned char> two(2 * kStateSize);
        std::memcpy(two.data(), f.state.data(), kStateSize);
        std::memcpy(two.data() + kStateSize, f.state.data(), kStateSize);
        QuendralState *states = reinterpret_cast<QuendralState *>(two.data());
        std::vector<float> fed(std::size_t(2 * later), kPoison), in(std::size_t(2 * later));
        for (int t = 0; t < later; ++t)
            in[std::size_t(t)] = in[std::size_t(later + t)] = f.inputs[std::size_t(f.bars + t)];
        ASSERT_EQ(QuendralStreamFeed(states, 2, in.data(), later, fed.data()), 2); // two symbols: lanes
        std::vector<float> pushed(static_cast<std::size_t>(later));
        QuendralState one;
        std::memcpy(&one, f.state.data(), kStateSize);
        for (int t = 0; t < later; ++t)
            ASSERT_EQ(QuendralStreamPush(&one, 1, &in[std::size_t(t)], &pushed[std::size_t(t)]), 1);
        for (int t = 0; t < later; ++t) {
            ASSERT_EQ(ref::bitsOf(fed[std::size_t(t)]), ref::bitsOf(f.outputs[std::size_t(t)])) << named(path) << ", bar " << t;
            ASSERT_EQ(ref::bitsOf(fed[std::size_t(later + t)]), ref::bitsOf(f.outputs[std::size_t(t)])) << t;
            ASSERT_EQ(ref::bitsOf(pushed[std::size_t(t)]), ref::bitsOf(f.outputs[std::size_t(t)])) << t;
        }
    }
}

// Writes tests/stream/fixture.txt when QUENDRAL_STREAM_WRITE_FIXTURE names
// a file; otherwise does nothing.
TEST(Stream, WriteFixtureWhenAsked)
{
    const char *path = std::getenv("QUENDRAL_STREAM_WRITE_FIXTURE");
    if (!path || !*path)
        return;
    const int period = 14, rsPeriod = 9, bars = 150, later = 50;
    const float multiplier = 2.0f;
    const std::vector<float> in = ref::Generator(2024).prices(std::size_t(bars + later));
    std::vector<float> all(in.size());
    Quendral(in.data(), period, rsPeriod, multiplier, int(in.size()), all.data());
    QuendralState st;
    QuendralStreamStart(&st, period, rsPeriod, multiplier);
    QuendralStreamFeed(&st, 1, in.data(), bars, nullptr);
    std::ofstream out(path);
    out << "# A state saved after the first `bars` of `inputs`, and the averages of the bars after them:\n"
           "# every target makes these bytes from those bars and continues from them to these averages.\n"
           "# Floats as their bits in hex; the state as its " << kStateSize << " bytes.\n";
    out << "parameters " << period << " " << rsPeriod << " " << ref::hex(multiplier) << "\n";
    out << "bars " << bars << "\ninputs";
    for (float v : in)
        out << " " << ref::hex(v);
    out << "\nstate ";
    for (unsigned char c : std::vector<unsigned char>(st.opaque, st.opaque + kStateSize)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", unsigned(c));
        out << h;
    }
    out << "\noutputs";
    for (int t = bars; t < bars + later; ++t)
        out << " " << ref::hex(all[std::size_t(t)]);
    out << "\n";
}

// ---- Refusals -------------------------------------------------------------

// One bad state among good ones: the call is refused and writes nothing,
// not even for the good ones.
TEST(Stream, BadBlocksAreRefusedAndNothingIsWritten)
{
    const int n = 8;
    struct Case {
        const char *what;
        std::size_t byte; // the byte changed, in the bad state
        unsigned char value;
        bool zeroed;
    };
    const Case cases[] = {
        {"zeroed", 0, 0, true},
        {"a flipped bit of the magic", 1, 0, false},
        {"another version", 4, 2, false},
        {"a negative period", 11, 0x80, false},
        {"a negative rsPeriod", 15, 0xFF, false},
        {"a reserved byte set", 29, 1, false},
        {"the last reserved byte set", 95, 1, false},
    };
    // State 3 of 5, taken one by one; the last (and the first) of 5,000, a
    // call of the lanes, where a refusal must come after every other state
    // has been read and before any is written.
    const struct {
        int symbols, bad;
    } calls[] = {{5, 3}, {5000, 4999}, {5000, 0}};
    for (const auto &call : calls)
        for (const Case &c : cases) {
        const int S = call.symbols;
        const std::vector<Symbol> frame = frameOf(S, n, 5);
        States st = started(frame, 0);
        std::vector<float> values(S, 1.5f), first(S, 1.0f), out(std::size_t(S) * n, kPoison);
        ASSERT_EQ(QuendralStreamPush(st.get(), S, first.data(), out.data()), S); // a bar, so that Amend may run
        std::fill(out.begin(), out.end(), kPoison);
        unsigned char *bad = reinterpret_cast<unsigned char *>(st.get() + call.bad);
        if (c.zeroed)
            std::memset(bad, 0, kStateSize);
        else if (c.byte == 1)
            bad[c.byte] ^= 0x10;
        else
            bad[c.byte] = c.value;
        const std::vector<unsigned char> before = st.bytes;
        std::vector<float> in(std::size_t(S) * n, 2.0f);
        std::vector<double> wide(std::size_t(S) * n, 2.0);
        EXPECT_EQ(QuendralStreamFeedDoubles(st.get(), S, wide.data(), n, out.data()), 0) << c.what;
        EXPECT_EQ(QuendralStreamFeedDoubles(st.get(), S, wide.data(), n, nullptr), 0) << c.what;
        EXPECT_EQ(QuendralStreamFeedDoubles(st.get() + call.bad, 1, wide.data(), n, out.data()), 0) << c.what;
        EXPECT_EQ(QuendralStreamPush(st.get(), S, values.data(), out.data()), 0) << c.what;
        EXPECT_EQ(QuendralStreamAmend(st.get(), S, values.data(), out.data()), 0) << c.what;
        EXPECT_EQ(QuendralStreamFeed(st.get(), S, in.data(), n, out.data()), 0) << c.what;
        EXPECT_EQ(QuendralStreamFeed(st.get(), S, in.data(), n, nullptr), 0) << c.what;
        EXPECT_EQ(QuendralStreamRows(st.get(), S, in.data(), n, out.data()), 0) << c.what;
        EXPECT_EQ(QuendralStreamFeed(st.get() + call.bad, 1, in.data(), n, out.data()), 0) << c.what;
        EXPECT_TRUE(st.bytes == before) << c.what << ": a state was written";
        for (float v : out)
            ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison)) << c.what << ": an output was written";
    }
    // A state without a bar among states with one: an Amend is refused, on
    // every lane path.
    for (const auto &call : calls)
        for (const std::string &path : paths()) {
            lanes::Forced forced(path, lanes::kStream);
            const int S = call.symbols;
            const std::vector<Symbol> frame = frameOf(S, n, 7, true);
            States st = started(frame, 0);
            std::vector<float> values(S, 1.5f), out(S, kPoison);
            for (int t = 0; t < n; ++t) { // past their periods, most of them: lanes
                for (int k = 0; k < S; ++k)
                    values[std::size_t(k)] = frame[std::size_t(k)].series[std::size_t(t)];
                ASSERT_EQ(QuendralStreamPush(st.get(), S, values.data(), out.data()), S) << named(path);
            }
            QuendralStreamStart(st.get() + call.bad, 3, 3, 1.0f);
            std::fill(out.begin(), out.end(), kPoison);
            const std::vector<unsigned char> before = st.bytes;
            EXPECT_EQ(QuendralStreamAmend(st.get(), S, values.data(), out.data()), 0) << named(path);
            EXPECT_TRUE(st.bytes == before) << "a state was written, " << named(path);
            for (float v : out)
                ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison)) << "an output was written, " << named(path);
        }
}

TEST(Stream, RefusedCallsWriteNothing)
{
    const int S = 3, n = 10;
    const std::vector<Symbol> frame = frameOf(S, n, 6);
    States st = started(frame, 0);
    std::vector<float> in(std::size_t(S) * n, 3.0f), out(std::size_t(S) * n, kPoison);
    const std::vector<unsigned char> fresh = st.bytes;
    QuendralState *s = st.get();
    float *o = out.data();
    const float *x = in.data();
    const std::vector<double> wide(std::size_t(S) * n, 3.0);
    const double *w = wide.data();

    EXPECT_EQ(QuendralStreamAmend(s, S, x, o), 0) << "a state without a bar";
    EXPECT_EQ(QuendralStreamPush(s, 0, x, o), 0);
    EXPECT_EQ(QuendralStreamPush(s, -1, x, o), 0);
    EXPECT_EQ(QuendralStreamPush(nullptr, S, x, o), 0);
    EXPECT_EQ(QuendralStreamPush(s, S, nullptr, o), 0);
    EXPECT_EQ(QuendralStreamPush(s, S, x, nullptr), 0);
    EXPECT_EQ(QuendralStreamAmend(s, S, x, nullptr), 0);
    for (int count : {0, -1, INT_MIN}) {
        EXPECT_EQ(QuendralStreamFeed(s, S, x, count, o), 0);
        EXPECT_EQ(QuendralStreamRows(s, S, x, count, o), 0);
        EXPECT_EQ(QuendralStreamFeedDoubles(s, S, w, count, o), 0);
        EXPECT_EQ(QuendralStreamFeedDoubles(s, 1, w, count, o), 0);
    }
    EXPECT_EQ(QuendralStreamFeedDoubles(s, 0, w, n, o), 0);
    EXPECT_EQ(QuendralStreamFeedDoubles(s, INT_MIN, w, n, o), 0);
    EXPECT_EQ(QuendralStreamFeedDoubles(nullptr, S, w, n, o), 0);
    EXPECT_EQ(QuendralStreamFeedDoubles(s, S, nullptr, n, o), 0);
    EXPECT_EQ(QuendralStreamFeedDoubles(s, 1, nullptr, n, nullptr), 0);
    EXPECT_EQ(QuendralStreamFeed(s, INT_MIN, x, n, o), 0);
    EXPECT_EQ(QuendralStreamFeed(nullptr, S, x, n, o), 0);
    EXPECT_EQ(QuendralStreamFeed(s, S, nullptr, n, o), 0);
    EXPECT_EQ(QuendralStreamRows(s, S, x, n, nullptr), 0) << "Rows always writes";
    // Push and Amend ask for lanes from 8 states on: 8 states with a bar,
    // so that only the lanes' name can refuse the Amend.
    const int B = 8;
    States eight = started(frameOf(B, n, 6), 0);
    std::vector<float> eightOut(B);
    ASSERT_EQ(QuendralStreamPush(eight.get(), B, x, eightOut.data()), B);
    const std::vector<unsigned char> pushed = eight.bytes;
    for (const char *name : {"avx512", "bogus", "SSE2",
#if defined(__i386__) || defined(__x86_64__)
                             "neon"
#else
                             "sse2", "avx2"
#endif
         }) {
        lanes::Forced forced(name, lanes::kStream);
        EXPECT_EQ(QuendralStreamFeed(s, S, x, n, o), 0) << "lanes forced to " << name;
        EXPECT_EQ(QuendralStreamRows(s, S, x, n, o), 0) << "lanes forced to " << name;
        EXPECT_EQ(QuendralStreamFeedDoubles(s, S, w, n, o), 0) << "lanes forced to " << name;
        EXPECT_EQ(QuendralStreamPush(eight.get(), B, x, o), 0) << "lanes forced to " << name;
        EXPECT_EQ(QuendralStreamAmend(eight.get(), B, x, o), 0) << "lanes forced to " << name;
    }
    EXPECT_TRUE(eight.bytes == pushed) << "a Push or an Amend of 8 states refused wrote a state";
    // Arrays past the end of the address space.
    float *top = reinterpret_cast<float *>(UINTPTR_MAX - 63);
    EXPECT_EQ(QuendralStreamFeed(s, S, x, n, top), 0);
    EXPECT_EQ(QuendralStreamFeedDoubles(s, S, w, n, top), 0);
    EXPECT_EQ(QuendralStreamFeedDoubles(s, S, reinterpret_cast<const double *>(UINTPTR_MAX - 127), n, o), 0);
    EXPECT_EQ(QuendralStreamPush(s, S, x, top + 15), 0);
    if (sizeof(void *) == 4) // 2^31 * 4 bytes of floats fit nowhere in 32 bits
        EXPECT_EQ(QuendralStreamFeed(s, 2, x, INT_MAX, nullptr), 0);
    if (sizeof(void *) == 4) // 2^30 * 8 bytes of doubles fit nowhere in 32 bits either
        EXPECT_EQ(QuendralStreamFeedDoubles(s, 1, w, 1 << 30, nullptr), 0);

    EXPECT_TRUE(st.bytes == fresh);
    for (float v : out)
        ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison));

    // Start: a negative period writes nothing.
    QuendralState one;
    std::memset(&one, 0x5A, sizeof one);
    EXPECT_EQ(QuendralStreamStart(&one, -1, 3, 1.0f), 0);
    EXPECT_EQ(QuendralStreamStart(&one, 3, INT_MIN, 1.0f), 0);
    EXPECT_EQ(QuendralStreamStart(nullptr, 3, 3, 1.0f), 0);
    for (unsigned char c : one.opaque)
        ASSERT_EQ(c, 0x5A);
}

// The outputs may touch the inputs and the states, never overlap them; nor
// may the inputs overlap the states.
TEST(Stream, OverlapsAreRefused)
{
    const int S = 2, n = 6;
    const std::vector<Symbol> frame = frameOf(S, n, 8);
    const std::size_t floats = std::size_t(S) * n, stateFloats = S * kStateSize / sizeof(float);
    struct Case {
        const char *what;
        std::ptrdiff_t inAt, outAt; // in floats from the states
        bool refused;
    };
    const std::ptrdiff_t afterStates = std::ptrdiff_t(stateFloats), F = std::ptrdiff_t(floats);
    const Case cases[] = {
        {"outputs at the inputs", afterStates, afterStates, true},
        {"outputs over the inputs' last value", afterStates, afterStates + F - 1, true},
        {"outputs over the inputs' first value", afterStates + F - 1, afterStates, true},
        {"outputs over the last state", afterStates + F, afterStates - 1, true},
        {"inputs over the last state", afterStates - 1, afterStates + F, true},
        {"outputs just after the inputs", afterStates, afterStates + F, false},
        {"inputs just after the outputs", afterStates + F, afterStates, false},
    };
    for (const Case &c : cases)
        for (int call = 0; call < 2; ++call) {
            std::vector<float> mem(stateFloats + 3 * floats, kPoison);
            States st = started(frame, 0);
            std::memcpy(mem.data(), st.get(), S * kStateSize);
            QuendralState *states = reinterpret_cast<QuendralState *>(mem.data());
            float *in = mem.data() + c.inAt, *out = mem.data() + c.outAt;
            if (!c.refused)
                for (std::size_t i = 0; i < floats; ++i)
                    in[i] = 1.0f + float(i);
            const std::vector<float> before = mem;
            const int got = call == 0 ? QuendralStreamFeed(states, S, in, n, out)
                                      : QuendralStreamRows(states, S, in, n, out);
            if (c.refused) {
                EXPECT_EQ(got, 0) << c.what << ", call " << call;
                EXPECT_EQ(std::memcmp(mem.data(), before.data(), mem.size() * sizeof(float)), 0)
                    << c.what << ", call " << call;
            } else {
                EXPECT_EQ(got, S) << c.what << ", call " << call;
            }
        }

    // FeedDoubles' inputs take twice the bytes: the outputs over the
    // second half of the doubles, or the doubles over the states, are
    // refused; just after them, not.
    const Case wideCases[] = {
        {"outputs at the doubles", afterStates, afterStates, true},
        {"outputs over the doubles' last value", afterStates, afterStates + 2 * F - 1, true},
        {"outputs over the doubles' first value", afterStates + F - 1, afterStates, true},
        {"doubles over the last state", afterStates - 2, afterStates + 2 * F, true},
        {"outputs over the last state", afterStates + F, afterStates - 1, true},
        {"outputs just after the doubles", afterStates, afterStates + 2 * F, false},
        {"doubles just after the outputs", afterStates + F, afterStates, false},
    };
    for (const Case &c : wideCases) {
        std::vector<double> room((stateFloats + 4 * floats) / 2 + 1);
        float *mem = reinterpret_cast<float *>(room.data());
        std::fill(mem, mem + 2 * room.size(), kPoison);
        States st = started(frame, 0);
        std::memcpy(mem, st.get(), S * kStateSize);
        QuendralState *states = reinterpret_cast<QuendralState *>(mem);
        double *in = reinterpret_cast<double *>(mem + c.inAt);
        float *out = mem + c.outAt;
        if (!c.refused)
            for (std::size_t i = 0; i < floats; ++i)
                in[i] = 1.0 + double(i);
        const std::vector<double> before = room;
        const int got = QuendralStreamFeedDoubles(states, S, in, n, out);
        if (c.refused) {
            EXPECT_EQ(got, 0) << c.what;
            EXPECT_EQ(std::memcmp(room.data(), before.data(), room.size() * sizeof(double)), 0) << c.what;
        } else {
            EXPECT_EQ(got, S) << c.what;
        }
    }

    // One bar: the outputs over the values or over a state.
    States st = started(frame, 0);
    float two[2] = {1.0f, 0.0f}; // the output just after the value: touching, not overlapping
    ASSERT_EQ(QuendralStreamPush(st.get(), 1, two, two + 1), 1);
    const std::vector<unsigned char> before = st.bytes;
    std::vector<float> values = {2.0f, 3.0f, 4.0f};
    EXPECT_EQ(QuendralStreamPush(st.get(), 2, values.data(), values.data() + 1), 0);
    EXPECT_EQ(QuendralStreamAmend(st.get(), 1, values.data(), values.data()), 0);
    EXPECT_EQ(QuendralStreamPush(st.get(), 2, values.data(), reinterpret_cast<float *>(st.get() + 1) + 3), 0);
    EXPECT_EQ(QuendralStreamPush(st.get(), 2, reinterpret_cast<const float *>(st.get()) + 23, values.data()), 0);
    EXPECT_TRUE(st.bytes == before);
    EXPECT_EQ(values, std::vector<float>({2.0f, 3.0f, 4.0f}));
}

// ---- The environment ------------------------------------------------------

// Only library calls run under the hostile word: the test's own arithmetic
// would trap there.
TEST(Stream, CallerSettingsChangeNoBitAndComeBackExactly)
{
#if !defined(__SSE2__) && !defined(_M_X64) && !defined(__aarch64__)
    GTEST_SKIP() << "no control word known for this target";
#endif
    // Bars [0, split) by Feed, bar split pushed as another value and
    // amended, the rest by Rows, then one more push.
    const int n = 200, S = 9, split = 70, rest = n - split - 1;
    const std::vector<Symbol> frame = frameOf(S, n, 21);
    std::vector<float> series(std::size_t(S) * split), bar(S), rows(std::size_t(S) * rest), other(S, 7.25f);
    for (int k = 0; k < S; ++k) {
        const std::vector<float> &x = frame[std::size_t(k)].series;
        for (int t = 0; t < split; ++t)
            series[std::size_t(k) * split + t] = x[std::size_t(t)];
        bar[std::size_t(k)] = x[split];
        for (int t = 0; t < rest; ++t)
            rows[std::size_t(t) * S + k] = x[std::size_t(split + 1 + t)];
    }
    // The same first bars as doubles, rounded under the word the library
    // sets (ties, subnormals and overflows among them), into states of their
    // own, many and one.
    ref::Generator gen(21);
    std::vector<double> wide(series.size());
    for (std::size_t i = 0; i < series.size(); ++i)
        wide[i] = roundingTo(series[i], gen);
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        States st = started(frame, 0), widened = started(frame, 0), single = started(frame, 0);
        std::vector<float> fed(series.size()), rowed(rows.size()), pushed(S), fedWide(series.size()), one(split);
        int results = 0;
        const fpenv::Seen seen = fpenv::underHostileWord([&] {
            results += QuendralStreamFeedDoubles(widened.get(), S, wide.data(), split, fedWide.data());
            results += QuendralStreamFeedDoubles(single.get(), 1, wide.data(), split, one.data());
            results += QuendralStreamFeed(st.get(), S, series.data(), split, fed.data());
            results += QuendralStreamPush(st.get(), S, other.data(), pushed.data());
            results += QuendralStreamAmend(st.get(), S, bar.data(), pushed.data());
            results += QuendralStreamRows(st.get(), S, rows.data(), rest, rowed.data());
        });
        EXPECT_EQ(fpenv::problems(seen), "") << named(path);
        EXPECT_EQ(results, 5 * S + 1);
        for (std::size_t i = 0; i < fed.size(); ++i)
            ASSERT_TRUE(same(fedWide[i], fed[i]) && (i >= std::size_t(split) || same(one[i], fed[i])))
                << "FeedDoubles under a hostile control word, value " << i << ", " << named(path);
        std::vector<std::vector<float>> got(std::size_t(S), std::vector<float>(std::size_t(n), kPoison));
        for (int k = 0; k < S; ++k) {
            for (int t = 0; t < split; ++t)
                got[std::size_t(k)][std::size_t(t)] = fed[std::size_t(k) * split + t];
            got[std::size_t(k)][split] = pushed[std::size_t(k)];
            for (int t = 0; t < rest; ++t)
                got[std::size_t(k)][std::size_t(split + 1 + t)] = rowed[std::size_t(t) * S + k];
        }
        EXPECT_EQ(firstDifferences(frame, got, std::vector<bool>(std::size_t(n), true)), "")
            << "under a hostile control word, " << named(path);
    }
}

TEST(Stream, ThreadsOnDistinctStatesGetTheirOwnBits)
{
    const int n = 800, T = 8;
    std::vector<std::vector<Symbol>> frames;
    for (int t = 0; t < T; ++t)
        frames.push_back(frameOf(3 + t, n, std::uint64_t(900 + t)));
    std::vector<std::string> problems(T);
    std::vector<std::thread> threads;
    for (int t = 0; t < T; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const std::vector<Symbol> &frame = frames[std::size_t(t)];
                States st = started(frame, std::size_t(t));
                std::vector<std::vector<float>> got(frame.size(), std::vector<float>(std::size_t(n), kPoison));
                ref::Generator gen{std::uint64_t(t)};
                std::string damage;
                take(st, frame, 0, 300, kFeed, got, gen, damage);
                take(st, frame, 300, 400, kPush, got, gen, damage);
                take(st, frame, 400, n, kRows, got, gen, damage);
                problems[std::size_t(t)] += damage + firstDifferences(frame, got, std::vector<bool>(std::size_t(n), true));
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < T; ++t)
        EXPECT_EQ(problems[std::size_t(t)], "") << "thread " << t;
}

} // namespace
