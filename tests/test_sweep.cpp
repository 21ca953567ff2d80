// QuendralSweep against Quendral: every row of a sweep must be, bit for bit,
// what the single call writes with that row's parameters, on every lane path
// this machine can run (each forced through QUENDRAL_SWEEP_LANES), with the
// rows fenced by guard values and every refusal writing nothing. A NaN
// matches a NaN: which of two NaNs an operation passes on depends on the
// order the compiler gives its operands, and is defined by neither library.
#include "Quendral.h"
#include "QuendralSweep.h"
#include "../common/choice.h"
#include "fpenv.h"
#include "reference.h"
#include "reserved.h"
#include "sweep_lanes.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

const float kPoison = ref::fromBits(0x7FA5A5A5u);

// The same value, where a NaN matches any NaN but the poison: a value
// never written is never a match.
bool same(float got, float expected)
{
    return ref::bitsOf(got) == ref::bitsOf(expected) ||
           (ref::sameBits(got, expected) && ref::bitsOf(got) != ref::bitsOf(kPoison));
}
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The lane paths this machine runs, each forced by name, and "" for the
// library's own choice.
std::vector<std::string> paths()
{
    std::vector<std::string> all = {"", "scalar"};
    for (const std::string &name : lanes::vectorPaths())
        all.push_back(name);
    return all;
}

struct Sets {
    std::vector<int> periods, rsPeriods;
    std::vector<float> multipliers;
    void add(int p, int r, float m)
    {
        periods.push_back(p), rsPeriods.push_back(r), multipliers.push_back(m);
    }
    int size() const { return int(periods.size()); }
};

// A sweep into rows fenced by guard values: the result, the rows, and what
// was written where nothing should be.
struct Swept {
    int result;
    std::vector<float> rows;
    std::string damage;
};

const std::size_t kGuard = 19;

Swept sweep(const std::vector<float> &input, const Sets &s)
{
    const std::size_t total = std::size_t(s.size()) * input.size();
    std::vector<float> mem(total + 2 * kGuard, kPoison);
    Swept out;
    out.result = QuendralSweep(input.data(), int(input.size()), s.periods.data(), s.rsPeriods.data(),
                               s.multipliers.data(), s.size(), mem.data() + kGuard);
    for (std::size_t i = 0; i < mem.size(); ++i)
        if ((i < kGuard || i >= kGuard + total) && ref::bitsOf(mem[i]) != ref::bitsOf(kPoison))
            out.damage = "written outside the rows, at " + std::to_string(long(i) - long(kGuard));
    out.rows.assign(mem.begin() + kGuard, mem.begin() + kGuard + total);
    return out;
}

// Each row against the single call with its parameters; a row with a
// negative period is untouched, and the result counts the others.
void expectRowsOfSingleCalls(const std::vector<float> &input, const Sets &s, const Swept &got,
                             const std::string &what)
{
    const int n = int(input.size());
    EXPECT_EQ(got.damage, "") << what;
    int computed = 0;
    for (int k = 0; k < s.size(); ++k) {
        const std::vector<float> row(got.rows.begin() + std::size_t(k) * n,
                                     got.rows.begin() + std::size_t(k + 1) * n);
        std::vector<float> expected(std::size_t(n), kPoison);
        computed += Quendral(input.data(), s.periods[k], s.rsPeriods[k], s.multipliers[k], n,
                             expected.data()) != 0;
        for (int i = 0; i < n; ++i)
            if (!same(row[i], expected[i])) {
                ADD_FAILURE() << what << ", row " << k << " (period " << s.periods[k] << ", rsPeriod "
                              << s.rsPeriods[k] << ", multiplier " << ref::hex(s.multipliers[k])
                              << "), first difference at " << i << " of " << n << ": got "
                              << ref::hex(row[i]) << " (" << row[i] << "), expected "
                              << ref::hex(expected[i]) << " (" << expected[i] << ")";
                break;
            }
    }
    EXPECT_EQ(got.result, computed) << what << ": rows written";
}

std::string named(const std::string &path) { return path.empty() ? "lanes of its own choice" : path + " lanes"; }

// Parameters from everywhere that matters: around the count (the lanes of one
// vector leave their pass-through at different steps), 0, INT_MAX, rsPeriod
// 0's unbounded strength, and negatives, whose rows are skipped.
Sets mixedSets(int sets, int count, std::uint64_t seed)
{
    ref::Generator gen(seed);
    const int periods[] = {0, 1, 2, 3, 5, 14, count - 2, count - 1, count, count + 3, INT_MAX, -1, INT_MIN};
    const int rsPeriods[] = {0, 1, 2, 9, 14, 200, INT_MAX, -3};
    const float multipliers[] = {0.0f, 1.0f, 2.0f, 0.7f, 3.3f, -1.5f, 1e30f, kNaN, kInf};
    Sets s;
    for (int k = 0; k < sets; ++k) {
        int p = periods[gen.next() % (sizeof periods / sizeof *periods)];
        int r = rsPeriods[gen.next() % (sizeof rsPeriods / sizeof *rsPeriods)];
        // Mostly valid rows, so that most vectors are full.
        if (p < 0 && gen.next() % 3)
            p = int(gen.next() % 30);
        if (r < 0 && gen.next() % 3)
            r = int(gen.next() % 30);
        s.add(p, r, multipliers[gen.next() % (sizeof multipliers / sizeof *multipliers)]);
    }
    return s;
}

TEST(Sweep, RowsOfTheVectorsSeriesAreTheSingleCallsBits)
{
    const std::vector<vectors::Series> all = vectors::parse();
    ASSERT_GT(all.size(), 10u) << "vectors.txt was not read";
    for (const std::string &path : paths()) {
        lanes::Forced forced(path);
        for (const vectors::Series &series : all) {
            // The series' own runs, then a mixed set of lanes.
            Sets s;
            for (const vectors::VectorRun &r : series.runs)
                if (!r.overlap)
                    s.add(r.period, r.rsPeriod, r.multiplier);
            const Sets mixed = mixedSets(13, int(series.input.size()), 7);
            for (int k = 0; k < mixed.size(); ++k)
                s.add(mixed.periods[k], mixed.rsPeriods[k], mixed.multipliers[k]);
            expectRowsOfSingleCalls(series.input, s, sweep(series.input, s),
                                    "series " + series.name + ", " + named(path));
        }
    }
}

TEST(Sweep, AnyNumberOfSetsOverAnyCount)
{
    ref::Generator gen(404);
    const std::vector<float> walk = gen.walk(1000, 50.0f, 0.05);
    std::vector<float> wild = gen.walk(300, 1.0f, 0.5);
    for (std::size_t i : {0, 1, 7, 40, 41, 150, 299})
        wild[i] = kNaN;
    wild[60] = kInf, wild[61] = -kInf, wild[90] = 3e38f, wild[91] = -3e38f, wild[92] = 1e-44f;

    for (const std::string &path : paths()) {
        lanes::Forced forced(path);
        for (int sets : {1, 2, 3, 5, 7, 33})
            for (int count : {1, 2, 3, 4, 5, 7, 8, 13, 16, 17, 29, 300, 1000}) {
                const std::vector<float> &source = count == 300 ? wild : walk;
                const std::vector<float> input(source.begin(), source.begin() + count);
                const Sets s = mixedSets(sets, count, std::uint64_t(sets * 1000 + count));
                expectRowsOfSingleCalls(input, s, sweep(input, s),
                                        std::to_string(sets) + " sets, count " + std::to_string(count) +
                                            ", " + named(path));
            }
    }
}

TEST(Sweep, RowsWithNegativePeriodsAreLeftAloneAndNotCounted)
{
    const std::vector<float> input = ref::Generator(5).walk(50);
    Sets s;
    s.add(-1, 3, 1.0f), s.add(4, 3, 1.0f), s.add(4, -1, 1.0f), s.add(INT_MIN, INT_MIN, 1.0f),
        s.add(0, 0, 2.0f);
    for (const std::string &path : paths()) {
        lanes::Forced forced(path);
        const Swept got = sweep(input, s);
        EXPECT_EQ(got.result, 2) << named(path);
        expectRowsOfSingleCalls(input, s, got, named(path));
    }
    Sets none;
    none.add(-1, 1, 1.0f), none.add(1, -1, 1.0f);
    const Swept got = sweep(input, none);
    EXPECT_EQ(got.result, 0);
    for (float v : got.rows)
        ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison));
}

TEST(Sweep, CallerSettingsChangeNoBitAndComeBackExactly)
{
#if !defined(__SSE2__) && !defined(_M_X64) && !defined(__aarch64__)
    GTEST_SKIP() << "no control word known for this target";
#endif
    ref::Generator gen(21);
    std::vector<float> input = gen.walk(400, 1e-37f, 0.9); // subnormal moves, inexact everywhere
    input[100] = kNaN, input[200] = kInf, input[300] = 3.4e38f, input[301] = -3.4e38f;
    const Sets s = mixedSets(11, int(input.size()), 3);
    const std::size_t total = std::size_t(s.size()) * input.size();
    for (const std::string &path : paths()) {
        lanes::Forced forced(path);
        const Swept plain = sweep(input, s);
        std::vector<float> rows(total, kPoison);
        const fpenv::Seen seen = fpenv::underHostileWord([&] {
            QuendralSweep(input.data(), int(input.size()), s.periods.data(), s.rsPeriods.data(),
                          s.multipliers.data(), s.size(), rows.data());
        });
        EXPECT_EQ(fpenv::problems(seen), "") << named(path);
        Swept hostile = plain;
        hostile.rows = rows;
        expectRowsOfSingleCalls(input, s, hostile, "under a hostile control word, " + named(path));
    }
}

// The choice of lanes on words no machine at hand gives: AVX2 runs only where
// the processor has AVX and AVX2 and the system saves the YMM registers
// (XCR0 bits 1 and 2, read only when OSXSAVE says xgetbv may be asked).
TEST(SweepLanes, Avx2OnlyWhereTheProcessorHasItAndTheSystemSavesItsRegisters)
{
    using namespace quendral_lanes;
    const unsigned osxsaveAvx = kOsxsave | kAvx;
    struct Case {
        const char *what;
        X86Words words; // maxLeaf, leaf 1 ecx, leaf 7 ebx, xcr0
        bool avx2;
    };
    const Case cases[] = {
        {"AVX2, XCR0 = 0x7", {0xd, osxsaveAvx, kAvx2Bit, 0x7}, true},
        {"AVX2, XCR0 = 0xe7 (AVX-512 state too)", {0xd, osxsaveAvx, kAvx2Bit, 0xe7}, true},
        {"AVX2, every other bit set", {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, true},
        {"AVX2, XCR0 = 0x3: the system saves no YMM", {0xd, osxsaveAvx, kAvx2Bit, 0x3}, false},
        {"AVX2, XCR0 = 0x5: no XMM state", {0xd, osxsaveAvx, kAvx2Bit, 0x5}, false},
        {"AVX2, XCR0 = 0x1: x87 only", {0xd, osxsaveAvx, kAvx2Bit, 0x1}, false},
        {"AVX2, OSXSAVE off", {0xd, kAvx, kAvx2Bit, 0}, false},
        {"AVX2, OSXSAVE off, XCR0 word 0x7 not to be believed", {0xd, kAvx, kAvx2Bit, 0x7}, false},
        {"AVX2 without AVX", {0xd, kOsxsave, kAvx2Bit, 0x7}, false},
        {"AVX without AVX2", {0xd, osxsaveAvx, ~kAvx2Bit, 0x7}, false},
        {"AVX2 bit in a leaf 7 the processor does not have", {6, osxsaveAvx, kAvx2Bit, 0x7}, false},
        {"nothing at all", {0, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        const unsigned runs = x86Lanes(c.words);
        EXPECT_EQ(chooseLanes(nullptr, runs), c.avx2 ? kAvx2 : kSse2) << c.what;
        EXPECT_EQ(chooseLanes("", runs), c.avx2 ? kAvx2 : kSse2) << c.what << ", empty name";
        EXPECT_EQ(chooseLanes("avx2", runs), c.avx2 ? kAvx2 : kNoLanes) << c.what << ", avx2 forced";
        EXPECT_EQ(chooseLanes("sse2", runs), kSse2) << c.what << ", sse2 forced";
        EXPECT_EQ(chooseLanes("scalar", runs), kScalar) << c.what << ", scalar forced";
        EXPECT_EQ(chooseLanes("neon", runs), kNoLanes) << c.what << ", neon forced";
    }
}

// A forced name is that path or nothing, on every kind of machine.
TEST(SweepLanes, AForcedPathRunsOrNothingRuns)
{
    using namespace quendral_lanes;
    struct Case {
        const char *machine;
        unsigned runs;
        Lanes own, avx2, sse2, neon;
    };
    const Case cases[] = {
        {"x86 with AVX2", kScalar | kSse2 | kAvx2, kAvx2, kAvx2, kSse2, kNoLanes},
        {"x86", kScalar | kSse2, kSse2, kNoLanes, kSse2, kNoLanes},
        {"aarch64", kScalar | kNeon, kNeon, kNoLanes, kNoLanes, kNeon},
        {"anything else", kScalar, kScalar, kNoLanes, kNoLanes, kNoLanes},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(chooseLanes(nullptr, c.runs), c.own) << c.machine;
        EXPECT_EQ(chooseLanes("avx2", c.runs), c.avx2) << c.machine;
        EXPECT_EQ(chooseLanes("sse2", c.runs), c.sse2) << c.machine;
        EXPECT_EQ(chooseLanes("neon", c.runs), c.neon) << c.machine;
        EXPECT_EQ(chooseLanes("scalar", c.runs), kScalar) << c.machine;
        for (const char *name : {"SSE2", "avx", "avx2 ", "avx512", "sse", "bogus"})
            EXPECT_EQ(chooseLanes(name, c.runs), kNoLanes) << c.machine << ", \"" << name << "\"";
    }
}

TEST(Sweep, RefusalsWriteNothing)
{
    const int n = 40;
    std::vector<float> mem(std::size_t(n) * 6, kPoison);
    const std::vector<float> input = ref::Generator(8).walk(n);
    std::vector<int> periods = {3, 5}, rsPeriods = {2, 9};
    std::vector<float> multipliers = {1.0f, 2.0f};
    float *out = mem.data();
    const int *p = periods.data(), *r = rsPeriods.data();
    const float *m = multipliers.data(), *x = input.data();

    EXPECT_EQ(QuendralSweep(x, 0, p, r, m, 2, out), 0);
    EXPECT_EQ(QuendralSweep(x, -5, p, r, m, 2, out), 0);
    EXPECT_EQ(QuendralSweep(x, n, p, r, m, 0, out), 0);
    EXPECT_EQ(QuendralSweep(x, n, p, r, m, INT_MIN, out), 0);
    EXPECT_EQ(QuendralSweep(nullptr, n, p, r, m, 2, out), 0);
    EXPECT_EQ(QuendralSweep(x, n, nullptr, r, m, 2, out), 0);
    EXPECT_EQ(QuendralSweep(x, n, p, nullptr, m, 2, out), 0);
    EXPECT_EQ(QuendralSweep(x, n, p, r, nullptr, 2, out), 0);
    EXPECT_EQ(QuendralSweep(x, n, p, r, m, 2, nullptr), 0);
    std::vector<const char *> unavailable = {"avx512", "bogus", "SSE2",
#if defined(__i386__) || defined(__x86_64__)
                                             "neon"
#else
                                             "sse2", "avx2"
#endif
    };
#if defined(__i386__) || defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2"))
        unavailable.push_back("avx2");
#endif
    for (const char *name : unavailable) {
        lanes::Forced forced(name);
        EXPECT_EQ(QuendralSweep(x, n, p, r, m, 2, out), 0) << "lanes forced to " << name;
    }
    for (float v : mem)
        ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison));

    // Rows that would run past the end of the address space.
    float *top = reinterpret_cast<float *>(UINTPTR_MAX - 63);
    EXPECT_EQ(QuendralSweep(x, n, p, r, m, 2, top), 0);
    if (sizeof(void *) == 4) { // 2^32 floats fit nowhere in 32 bits
        std::vector<int> many(65536, 1);
        std::vector<float> manyM(65536, 1.0f);
        std::vector<float> big(65536);
        EXPECT_EQ(QuendralSweep(big.data(), 65536, many.data(), many.data(), manyM.data(), 65536, out), 0);
    }
}

// Row k starts k * count floats in, past INT_MAX for the last row here: 32,769
// rows of 65,536 values, all but the last skipped, whose row starts 2^31
// floats (8 GiB) in. The rows are reserved as 8 GiB of address space that
// nothing may touch, and only the last row is made writable: a row start
// computed in int lands 8 GiB before them, and any row written that should
// have been skipped faults too. Only the 64-bit targets have the address
// space (reserved.h); on the 32-bit targets rows this long are refused
// before anything is read (RefusalsWriteNothing).
#if QUENDRAL_TESTS_RESERVED
TEST(Sweep, ARowStartingPastTwoToThe31FloatsIsWhereItBelongs)
{
    const int count = 65536, sets = 32769;
    const std::size_t lastRow = std::size_t(sets - 1) * std::size_t(count); // 2^31 floats
    ASSERT_EQ(lastRow, std::size_t(1) << 31);
    const std::size_t bytes = (lastRow + std::size_t(count)) * sizeof(float);
    Reserved rows(bytes, lastRow * sizeof(float));
    ASSERT_NE(rows.base(), nullptr) << "8 GiB of address space could not be reserved";
    float *out = reinterpret_cast<float *>(rows.base());

    const std::vector<float> input = ref::Generator(65536).walk(std::size_t(count));
    std::vector<int> periods(std::size_t(sets), -1), rsPeriods(std::size_t(sets), -1);
    std::vector<float> multipliers(std::size_t(sets), 1.0f);
    periods.back() = 14, rsPeriods.back() = 9, multipliers.back() = 2.0f;
    std::vector<float> expected(static_cast<std::size_t>(count));
    ASSERT_EQ(Quendral(input.data(), 14, 9, 2.0f, count, expected.data()), count);
    for (const std::string &path : paths()) {
        lanes::Forced forced(path);
        std::fill(out + lastRow, out + lastRow + count, kPoison);
        EXPECT_EQ(QuendralSweep(input.data(), count, periods.data(), rsPeriods.data(), multipliers.data(),
                                sets, out),
                  1)
            << named(path);
        EXPECT_EQ(ref::firstDifference(std::vector<float>(out + lastRow, out + lastRow + count), expected), -1)
            << named(path);
    }
}
#endif

// The rows may touch the input and the parameter arrays, but not overlap them.
TEST(Sweep, RowsOverlappingTheInputOrTheParametersAreRefused)
{
    const int n = 24, sets = 2;
    const std::vector<float> walk = ref::Generator(9).walk(n);
    const std::size_t rows = std::size_t(n) * sets;
    struct Case {
        const char *what;
        std::ptrdiff_t inputAt; // where the input sits relative to the rows, in floats
        bool refused;
    };
    const Case cases[] = {
        {"input at the rows", 0, true},
        {"input in row 1", std::ptrdiff_t(n) + 3, true},
        {"input over the last value", std::ptrdiff_t(rows) - 1, true},
        {"input over the first value", -std::ptrdiff_t(n) + 1, true},
        {"input just after the rows", std::ptrdiff_t(rows), false},
        {"input just before the rows", -std::ptrdiff_t(n), false},
    };
    const int periods[] = {3, 0}, rsPeriods[] = {2, 9};
    const float multipliers[] = {1.0f, 2.0f};
    for (const Case &c : cases) {
        const std::size_t pad = std::size_t(n) + 8;
        std::vector<float> mem(pad + rows + pad, kPoison);
        float *out = mem.data() + pad;
        float *in = out + c.inputAt;
        std::copy(walk.begin(), walk.end(), in);
        const std::vector<float> before = mem;
        const int got = QuendralSweep(in, n, periods, rsPeriods, multipliers, sets, out);
        if (c.refused) {
            EXPECT_EQ(got, 0) << c.what;
            for (std::size_t i = 0; i < mem.size(); ++i)
                ASSERT_EQ(ref::bitsOf(mem[i]), ref::bitsOf(before[i])) << c.what << ": written at " << i;
        } else {
            EXPECT_EQ(got, sets) << c.what;
            std::vector<float> expected(static_cast<std::size_t>(n));
            for (int k = 0; k < sets; ++k) {
                Quendral(walk.data(), periods[k], rsPeriods[k], multipliers[k], n, expected.data());
                EXPECT_EQ(ref::firstDifference(std::vector<float>(out + k * n, out + (k + 1) * n), expected), -1)
                    << c.what << ", row " << k;
            }
        }
    }

    // A parameter array inside the rows.
    std::vector<float> mem(std::size_t(n) * sets, kPoison);
    const std::vector<float> before = mem;
    int *p = reinterpret_cast<int *>(&mem[30]);
    EXPECT_EQ(QuendralSweep(walk.data(), n, p, rsPeriods, multipliers, sets, mem.data()), 0);
    EXPECT_EQ(QuendralSweep(walk.data(), n, periods, p, multipliers, sets, mem.data()), 0);
    EXPECT_EQ(QuendralSweep(walk.data(), n, periods, rsPeriods, &mem[47], sets, mem.data()), 0);
    for (std::size_t i = 0; i < mem.size(); ++i)
        ASSERT_EQ(ref::bitsOf(mem[i]), ref::bitsOf(before[i])) << i;
}

TEST(Sweep, ThreadsSweepingAtOnceGetTheirOwnRows)
{
    const std::vector<float> input = ref::Generator(31).walk(3000, 80.0f, 0.03);
    std::vector<Sets> sets;
    std::vector<Swept> expected;
    for (int t = 0; t < 8; ++t) {
        sets.push_back(mixedSets(9 + t, int(input.size()), std::uint64_t(100 + t)));
        expected.push_back(sweep(input, sets.back()));
    }
    std::vector<Swept> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                got[t] = sweep(input, sets[t]);
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(got[t].result, expected[t].result);
        EXPECT_EQ(ref::firstDifference(got[t].rows, expected[t].rows), -1) << "thread " << t;
        expectRowsOfSingleCalls(input, sets[t], got[t], "thread " + std::to_string(t));
    }
}

} // namespace
