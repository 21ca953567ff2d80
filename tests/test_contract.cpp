// The calling contract: what is returned, what is read and written and what
// is not, overlapping arrays, repeatability and calls from several threads.
#include "Quendral.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A NaN with a payload no computation produces, so a stray write shows.
const float kPoison = ref::fromBits(0x7FA5A5A5u);

TEST(Contract, ReturnsTheCountWhenItComputes)
{
    const std::vector<float> input = ref::Generator(10).walk(20);
    std::vector<float> out(20);
    for (int count : {1, 2, 20})
        for (int period : {0, 5, INT_MAX})
            for (int rsPeriod : {0, 5, INT_MAX})
                EXPECT_EQ(Quendral(input.data(), period, rsPeriod, 1.0f, count, out.data()), count);
}

TEST(Contract, NoCountTouchesNothing)
{
    // Neither array is read or written, so no array is needed at all.
    for (int count : {0, -1, -20, INT_MIN})
        EXPECT_EQ(Quendral(nullptr, 5, 5, 1.0f, count, nullptr), 0) << "count " << count;

    const std::vector<float> input = ref::Generator(11).walk(8);
    std::vector<float> out(8, kPoison);
    for (int count : {0, -1, INT_MIN}) {
        EXPECT_EQ(Quendral(input.data(), 2, 2, 1.0f, count, out.data()), 0);
        for (float v : out)
            ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison));
    }
}

TEST(Contract, NegativePeriodsAreRejectedAndTouchNothing)
{
    struct Periods {
        int period, rsPeriod;
    };
    const std::vector<float> input = ref::Generator(12).walk(16);
    for (Periods p : {Periods{-1, 5}, Periods{5, -1}, Periods{-1, -1}, Periods{-2, 3},
                      Periods{INT_MIN, 0}, Periods{0, INT_MIN}}) {
        std::vector<float> out(16, kPoison);
        EXPECT_EQ(Quendral(input.data(), p.period, p.rsPeriod, 1.0f, 16, out.data()), 0)
            << p.period << ", " << p.rsPeriod;
        for (float v : out)
            ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison)) << p.period << ", " << p.rsPeriod;
        EXPECT_EQ(Quendral(nullptr, p.period, p.rsPeriod, 1.0f, 16, nullptr), 0);
    }
}

TEST(Contract, WritesExactlyTheCountAndNeverTheInput)
{
    const int kGuard = 16;
    ref::Generator gen(13);
    for (int count : {1, 2, 3, 17, 1000}) {
        const std::vector<float> series = gen.walk(count);
        std::vector<float> in(count + 2 * kGuard, kPoison), out(count + 2 * kGuard, kPoison);
        std::copy(series.begin(), series.end(), in.begin() + kGuard);
        const std::vector<float> inBefore = in;

        ASSERT_EQ(Quendral(&in[kGuard], 3, 4, 1.5f, count, &out[kGuard]), count);

        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(ref::bitsOf(in[i]), ref::bitsOf(inBefore[i])) << "input changed at " << i;
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(ref::bitsOf(out[i]), ref::bitsOf(kPoison)) << "written before output[0]";
            ASSERT_EQ(ref::bitsOf(out[kGuard + count + i]), ref::bitsOf(kPoison))
                << "written after output[count - 1]";
        }
        const std::vector<float> expected = ref::quendral(series, 3, 4, 1.5f);
        const std::vector<float> got(out.begin() + kGuard, out.begin() + kGuard + count);
        EXPECT_EQ(ref::firstDifference(got, expected), -1) << "count " << count;
    }
}

TEST(Contract, ANullArrayIsRefusedAndNothingIsWritten)
{
    const std::vector<float> input = ref::Generator(18).walk(16);
    std::vector<float> out(16, kPoison);
    EXPECT_EQ(Quendral(nullptr, 3, 3, 1.0f, 16, out.data()), 0);
    for (float v : out)
        ASSERT_EQ(ref::bitsOf(v), ref::bitsOf(kPoison)) << "written with a null input";
    EXPECT_EQ(Quendral(input.data(), 3, 3, 1.0f, 16, nullptr), 0);
    EXPECT_EQ(Quendral(nullptr, 3, 3, 1.0f, 16, nullptr), 0);
    EXPECT_EQ(Quendral(nullptr, 0, 0, 1.0f, 1, nullptr), 0);
}

// Output at `shift` values from the input, in one array: 0 is in place,
// negative puts the output before the input, +-count end to end. The input
// is read ahead of the chain by 16 values; an output closer after the input
// than that (or at it) must go step by step, where every step reads what the
// one before has written, and these rows then give other bits if it does not.
// The count of 24 leaves a read-ahead of one block only; a decision made on
// the count (or on elements instead of bytes) shows there.
struct Placement {
    int count, shift;
};

class Overlap : public testing::TestWithParam<Placement> {};

TEST_P(Overlap, GivesTheStepByStepResult)
{
    const Placement p = GetParam();
    const int margin = 64 + (p.shift < 0 ? -p.shift : p.shift);
    const std::vector<float> series = ref::Generator(14).walk(p.count, 50.0f, 0.1);
    for (int period : {0, 2, 10}) {
        std::vector<float> mem(p.count + 2 * margin, kPoison);
        std::copy(series.begin(), series.end(), mem.begin() + margin);
        std::vector<float> expected = mem;

        ASSERT_EQ(Quendral(&mem[margin], period, 3, 2.0f, p.count, &mem[margin + p.shift]), p.count);
        ref::quendral(expected, margin, period, 3, 2.0f, p.count, std::size_t(margin + p.shift));

        const long at = ref::firstDifference(mem, expected);
        EXPECT_EQ(at, -1) << "period " << period << ": at " << at - margin << " values from the input, got "
                          << (at >= 0 ? ref::hex(mem[at]) : "") << ", expected "
                          << (at >= 0 ? ref::hex(expected[at]) : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contract, Overlap,
    testing::ValuesIn([] {
        std::vector<Placement> all;
        for (int count : {24, 300})
            for (int shift : {0, 1, 2, 6, 7, 15, 16, 17, 63, count, -1, -2, -7, -16, -63, -count})
                all.push_back({count, shift});
        return all;
    }()),
    [](const testing::TestParamInfo<Placement> &info) {
        const int s = info.param.shift;
        return "count" + std::to_string(info.param.count) + (s < 0 ? "_before" : "_after") +
               std::to_string(s < 0 ? -s : s);
    });

TEST(Contract, InPlaceReadsTheValueJustWritten)
{
    // Step 1 rises by 4 and overshoots to about 16 (weight near 4). Step 2
    // then compares input[2] = 4 with what was just written at index 1: a
    // fall of about 12, strength near 1, weight near 4: ((4 - 16) * 4) + 16,
    // about -32.
    std::vector<float> buf = {0, 4, 4};
    ASSERT_EQ(Quendral(buf.data(), 0, 1, 1.0f, 3, buf.data()), 3);
    EXPECT_EQ(ref::hex(buf[1]), "417fffeb");
    EXPECT_EQ(ref::hex(buf[2]), "c1ffffd6");

    // With separate arrays 4 follows 4: no move, weight 2: ((4 - 16) * 2) + 16,
    // about -8.
    const std::vector<float> in = {0, 4, 4};
    std::vector<float> out(3);
    ASSERT_EQ(Quendral(in.data(), 0, 1, 1.0f, 3, out.data()), 3);
    EXPECT_EQ(ref::hex(out[1]), "417fffeb");
    EXPECT_EQ(ref::hex(out[2]), "c0ffffd6");
}

TEST(Contract, RepeatedCallsGiveTheSameBits)
{
    ref::Generator gen(15);
    const std::vector<float> a = gen.walk(5000), b = gen.walk(77, 1e-30f, 0.9);
    std::vector<float> first(a.size()), second(a.size()), other(b.size());
    Quendral(a.data(), 14, 14, 2.0f, int(a.size()), first.data());
    Quendral(b.data(), 0, 0, -3.0f, int(b.size()), other.data()); // nothing carries over
    Quendral(a.data(), 14, 14, 2.0f, int(a.size()), second.data());
    EXPECT_EQ(ref::firstDifference(second, first), -1);
}

TEST(Contract, ConcurrentCallsGiveTheSameBitsAsSerialOnes)
{
    const int kThreads = 8, kRounds = 20;
    ref::Generator gen(16);
    struct Job {
        std::vector<float> input;
        int period, rsPeriod;
        float multiplier;
        std::vector<float> serial;
    };
    std::vector<Job> jobs;
    for (int t = 0; t < kThreads; ++t) {
        Job job{gen.walk(20000 + 997 * t), t, 3 + 2 * t, 0.5f * t - 1.0f, {}};
        job.serial.resize(job.input.size());
        Quendral(job.input.data(), job.period, job.rsPeriod, job.multiplier,
                 int(job.input.size()), job.serial.data());
        jobs.push_back(job);
    }
    // One shared input for all, as well as each thread's own.
    const std::vector<float> &shared = jobs[0].input;

    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const Job &job = jobs[t];
            std::vector<float> out(job.input.size()), out0(shared.size());
            for (int r = 0; r < kRounds; ++r) {
                Quendral(job.input.data(), job.period, job.rsPeriod, job.multiplier,
                         int(out.size()), out.data());
                Quendral(shared.data(), jobs[0].period, jobs[0].rsPeriod, jobs[0].multiplier,
                         int(out0.size()), out0.data());
                mismatches[t] += ref::firstDifference(out, job.serial) != -1;
                mismatches[t] += ref::firstDifference(out0, jobs[0].serial) != -1;
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
