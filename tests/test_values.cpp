// What the average computes: worked examples with known answers, and the
// rules that follow from the definition (warm-up, constant series, the plain
// exponential average at multiplier 0, NaN and infinity, overflow).
#include "Quendral.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kMax = std::numeric_limits<float>::max();

std::vector<float> run(const std::vector<float> &input, int period, int rsPeriod,
                       float multiplier)
{
    std::vector<float> output(input.size(), -12345.0f);
    const int n = static_cast<int>(input.size());
    EXPECT_EQ(Quendral(input.data(), period, rsPeriod, multiplier, n, output.data()), n);
    return output;
}

void expectSameBits(const std::vector<float> &got, const std::vector<float> &expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(ref::sameBits(got[i], expected[i]))
            << "index " << i << ": got " << got[i] << " (" << ref::hex(got[i]) << "), expected "
            << expected[i] << " (" << ref::hex(expected[i]) << ")";
}

struct Known {
    const char *what;
    std::vector<float> input;
    int period, rsPeriod;
    float multiplier;
    std::vector<float> expected;
};

class KnownAnswers : public testing::TestWithParam<Known> {};

TEST_P(KnownAnswers, Exact)
{
    const Known &k = GetParam();
    expectSameBits(run(k.input, k.period, k.rsPeriod, k.multiplier), k.expected);
}

// Each small enough to work out by hand.
INSTANTIATE_TEST_SUITE_P(
    Worked, KnownAnswers,
    testing::Values(
        // One adaptive step: 3 + (6 - 3) * 2/3.
        Known{"rise", {0, 0, 3, 6}, 2, 1, 0.0f, {0, 0, 3, 5}},
        Known{"rise, any rsPeriod", {0, 0, 3, 6}, 2, 50, 0.0f, {0, 0, 3, 5}},
        // Two adaptive steps from 8 with weight 1/2: 8 + 2/2 = 9.
        Known{"steady rise", {2, 4, 6, 8, 10}, 3, 1, 0.0f, {2, 4, 6, 8, 9}},
        // Period 0: index 1 blends from 0 with weight 2.
        Known{"period 0, constant", {5, 5, 5, 5, 5, 5}, 0, 1, 0.0f, {5, 10, 0, 10, 0, 10}},
        Known{"period 0, constant, multiplier", {5, 5, 5, 5, 5, 5}, 0, 4, 3.5f,
              {5, 10, 0, 10, 0, 10}},
        Known{"period 0", {4, 2, 4, 8}, 0, 1, 0.0f, {4, 4, 4, 12}},
        Known{"count 1", {7.25f}, 0, 0, 9.0f, {7.25f}},
        // Index 0 is passed through even when it is NaN, and touches nothing.
        Known{"NaN first", {kNaN, 1, 1, 1}, 0, 1, 0.0f, {kNaN, 2, 0, 2}}),
    [](const testing::TestParamInfo<Known> &info) {
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(Values, SteadyRiseRaisesTheWeightToJustUnderDouble)
{
    // Strength just under 1, so the weight is just under 2 * 2/3 and the
    // last value just under 3 + 3 * 4/3 = 7.
    const std::vector<float> out = run({0, 0, 3, 6}, 2, 2, 1.0f);
    EXPECT_LT(out[3], 7.0f);
    EXPECT_GT(out[3], 6.9999f);
}

TEST(Values, WarmUpPassesIndicesZeroToPeriodThrough)
{
    ref::Generator gen(1);
    const std::vector<float> input = gen.walk(100);
    for (int period : {0, 1, 2, 13, 98, 99, 500, INT_MAX}) {
        const std::vector<float> out = run(input, period, 7, 2.0f);
        const std::size_t through = std::min<std::size_t>(input.size(), std::size_t(period) + 1);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (i < through)
                ASSERT_EQ(ref::bitsOf(out[i]), ref::bitsOf(input[i])) << "period " << period << " index " << i;
            else
                ASSERT_NE(out[i], input[i]) << "period " << period << " index " << i;
        }
    }
}

TEST(Values, ConstantSeriesStaysConstant)
{
    const std::vector<float> input(60, 42.125f);
    for (int period : {1, 3, 20})
        for (int rsPeriod : {1, 9, INT_MAX})
            for (float multiplier : {0.0f, 1.0f, -5.0f, 1e30f})
                expectSameBits(run(input, period, rsPeriod, multiplier), input);
}

TEST(Values, MultiplierZeroIsAPlainExponentialAverage)
{
    ref::Generator gen(2);
    const std::vector<float> input = gen.walk(500);
    for (int period : {1, 5, 30}) {
        const double alpha = 2.0 / (period + 1.0);
        std::vector<float> expected(input.begin(), input.begin() + period + 1);
        double s = input[period];
        for (std::size_t i = period + 1; i < input.size(); ++i) {
            s = ((static_cast<double>(input[i]) - s) * alpha) + s;
            expected.push_back(static_cast<float>(s));
        }
        expectSameBits(run(input, period, 9, 0.0f), expected);
    }
}

TEST(Values, MatchesTheStepByStepDefinition)
{
    ref::Generator gen(3);
    const std::vector<float> input = gen.walk(2000, 250.0f, 0.05);
    for (int period : {0, 1, 14, 100})
        for (int rsPeriod : {0, 1, 14})
            for (float multiplier : {0.0f, 0.5f, 2.0f, -1.5f})
                expectSameBits(run(input, period, rsPeriod, multiplier),
                               ref::quendral(input, period, rsPeriod, multiplier));
}

TEST(Values, EveryShortLengthAndWarmUp)
{
    // Around every boundary of the read-ahead: series shorter than it, warm-ups
    // ending anywhere, tails of every length.
    const std::vector<float> walk = ref::Generator(6).walk(80, 20.0f, 0.1);
    for (int count = 1; count <= 80; ++count) {
        const std::vector<float> input(walk.begin(), walk.begin() + count);
        for (int period = 0; period <= count; ++period)
            ASSERT_EQ(ref::firstDifference(run(input, period, 3, 1.5f),
                                           ref::quendral(input, period, 3, 1.5f)),
                      -1)
                << "count " << count << ", period " << period;
    }
}

// Where one NaN goes, by its place relative to the last pass-through index.
struct NaNCase {
    int at, period;
    int firstOfLastingNaN; // every output from here on is NaN; -1: none
};

class NaNInput : public testing::TestWithParam<NaNCase> {};

TEST_P(NaNInput, SpreadsOnlyOnceItEntersTheAverage)
{
    const NaNCase c = GetParam();
    ref::Generator gen(4);
    std::vector<float> input = gen.walk(40);
    input[c.at] = kNaN;
    const std::vector<float> out = run(input, c.period, 3, 2.0f);
    for (int i = 0; i < static_cast<int>(out.size()); ++i) {
        const bool nan = i == c.at || (c.firstOfLastingNaN >= 0 && i >= c.firstOfLastingNaN);
        EXPECT_EQ(std::isnan(out[i]), nan) << "index " << i << " = " << out[i];
    }
    expectSameBits(out, ref::quendral(input, c.period, 3, 2.0f));
}

INSTANTIATE_TEST_SUITE_P(Values, NaNInput,
                         testing::Values(NaNCase{0, 0, -1},  // index 0 never enters the average
                                         NaNCase{0, 5, -1},
                                         NaNCase{3, 5, -1},  // replaced by the next pass-through value
                                         NaNCase{4, 5, -1},
                                         NaNCase{5, 5, 5},   // the last pass-through value
                                         NaNCase{9, 5, 9},   // an adaptive index
                                         NaNCase{1, 0, 1}));

TEST(Values, NaNAtIndexOneWithPeriodTwoLeavesLaterValuesFinite)
{
    const std::vector<float> out = run({1, kNaN, 3, 4, 5}, 2, 2, 1.0f);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_TRUE(std::isfinite(out[3]));
    EXPECT_TRUE(std::isfinite(out[4]));

    const std::vector<float> one = run({1, kNaN, 3, 4, 5}, 1, 2, 1.0f);
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(std::isnan(one[i])) << "index " << i;
}

TEST(Values, InfinityMakesEveryLaterAdaptiveValueNaN)
{
    for (float inf : {kInf, -kInf}) {
        ref::Generator gen(5);
        std::vector<float> input = gen.walk(30);
        input[3] = inf; // a pass-through index: output itself, then NaN once adaptive
        const std::vector<float> out = run(input, 6, 4, 1.0f);
        for (int i = 0; i <= 6; ++i)
            EXPECT_EQ(ref::bitsOf(out[i]), ref::bitsOf(input[i])) << "index " << i;
        for (int i = 7; i < 30; ++i)
            EXPECT_TRUE(std::isnan(out[i])) << "index " << i << " = " << out[i];
    }
}

TEST(Values, ResultsBeyondSinglePrecisionAreStoredAsInfinity)
{
    for (float sign : {1.0f, -1.0f}) {
        // Index 2: a rise of 2.4e38 with weight near 4 overshoots to about
        // 1.06e39. Index 3: no move, weight 1, and the blend starts from the
        // double 1.06e39, not from the infinity stored.
        const std::vector<float> input = {0.0f, sign * 1e38f, sign * 3.4e38f, sign * 3.4e38f};
        const std::vector<float> out = run(input, 1, 1, 3.0f);
        EXPECT_EQ(out[2], sign * kInf);
        EXPECT_EQ(out[3], sign * 3.4e38f);
        expectSameBits(out, ref::quendral(input, 1, 1, 3.0f));
    }
    // Rounding to the nearest single, at the top of the range.
    const std::vector<float> edge = run({kMax, kMax, -kMax, kMax}, 0, 1, 0.0f);
    EXPECT_EQ(edge[1], kInf);
}

TEST(Values, SubnormalInputsAndMovesAreNotFlushed)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const std::vector<float> input = {0, tiny, 2 * tiny, 3 * tiny, 100 * tiny, 7 * tiny};
    const std::vector<float> out = run(input, 0, 1, 0.0f);
    // Weight 2: v = ((x - s) * 2) + s, exact in this range.
    const std::vector<float> expected = {0, 2 * tiny, 2 * tiny, 4 * tiny, 196 * tiny, -182 * tiny};
    expectSameBits(out, expected);
}

} // namespace
