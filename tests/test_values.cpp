// What the average computes: worked examples with known answers, and the
// rules that follow from the definition (warm-up, constant series, the plain
// exponential average at multiplier 0, NaN and infinity, overflow).
#include "Quendral.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kMax = std::numeric_limits<float>::max();

// Floats given by their bits, as the independent reference printed them.
std::vector<float> bits(std::initializer_list<std::uint32_t> words)
{
    std::vector<float> out;
    for (std::uint32_t w : words)
        out.push_back(ref::fromBits(w));
    return out;
}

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

// {x, x, NaN, NaN, ...}: for a series of equal infinities x with period 0,
// index 1 blends x from 0 with weight 2, index 2 takes x - x.
std::vector<float> twiceThenNaN(float x, std::size_t count)
{
    std::vector<float> out(count, kNaN);
    out[0] = out[1] = x;
    return out;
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
        // Index 0 is passed through even when it is NaN, and touches nothing,
        // with period 0 too: index 1 blends from 0.
        Known{"NaN first", {kNaN, 1, 1, 1}, 0, 1, 0.0f, {kNaN, 2, 0, 2}},
        Known{"NaN first, rising", {kNaN, 1, 2, 3, 4, 5}, 0, 1, 1.0f,
              bits({0x7fc00000, 0x40000000, 0x40000000, 0x40bfffd6, 0xbffffcb9, 0x41cfff19})},
        // Equal values move nothing, infinite ones too: inf - inf is no rise.
        Known{"equal infinities", {kInf, kInf}, 0, 1, 1.0f, {kInf, kInf}},
        Known{"equal minus infinities", {-kInf, -kInf}, 0, 1, 1.0f, {-kInf, -kInf}},
        Known{"equal infinities, read ahead", std::vector<float>(40, kInf), 0, 1, 1.0f,
              twiceThenNaN(kInf, 40)},
        Known{"equal minus infinities, read ahead", std::vector<float>(40, -kInf), 0, 1, 1.0f,
              twiceThenNaN(-kInf, 40)},
        // An infinity next to NaNs only is never a move: the rest stays finite.
        Known{"infinity between NaNs", {1, kNaN, kInf, kNaN, 3, 4, 5, 6}, 4, 2, 1.0f,
              bits({0x3f800000, 0x7fc00000, 0x7f800000, 0x7fc00000, 0x40400000, 0x4073331a,
                    0x409851de, 0x40b81055})},
        // Each (a * b) + c of the step rounded twice; one fused multiply-add
        // anywhere gives b48f8a09 at index 2.
        Known{"contraction", bits({0x4237246e, 0x4261ab7c, 0x43b90f7f, 0x4236ecf4}), 0, 9,
              ref::fromBits(0x4031eef9), bits({0x4237246e, 0x43d544e8, 0xb48f8a0a, 0x42f12077})},
        // rsPeriod 0: the move averages change sign and nearly cancel, and
        // the guard, added last, decides the bits.
        Known{"cancellation", {0, 1, 16, 2}, 0, 0, 1.0f,
              bits({0x00000000, 0x407fffd6, 0x42500006, 0xce0583b4})},
        // rsPeriod 0 again: the strength leaves [0, 1] both ways, so the
        // weight is bounded by nothing. Index 4 falls from 13 to -7 at
        // weight 5 (10 alpha, the most rsPeriod 1 or more allows being
        // 2 alpha), index 6 at nearly 11 alpha, index 8 below 0.
        Known{"rsPeriod 0 seesaw", {10, 12, 11, 13, 9, 14, 8, 15, 16, 15, 17, 12}, 3, 0, 1.0f,
              bits({0x41200000, 0x41400000, 0x41300000, 0x41500000, 0xc0dfff43, 0x4220ffd6,
                    0xc3091fb7, 0x43aed608, 0x449e68b3, 0xc51b98a6, 0xc62972c4, 0x45d46b66})}),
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

TEST(Values, AnInfiniteMoveMakesEveryLaterAdaptiveValueNaN)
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
    // 2 * FLT_MAX is no single.
    const std::vector<float> edge = run({kMax, kMax, -kMax, kMax}, 0, 1, 0.0f);
    EXPECT_EQ(edge[1], kInf);
}

TEST(Values, RoundingAtTheTopOfTheSingleRange)
{
    // Period 0, multiplier 0: weight exactly 2, and index 3 is exactly
    // 2 * input[3] + 2 * input[1]. With input[3] = FLT_MAX / 2 and input[1]
    // about 2^102 that is FLT_MAX plus about half its last place: just below
    // the midpoint to 2^128 it rounds down to FLT_MAX, at the midpoint to
    // even (2^128, so infinity), above it up.
    struct Case {
        std::uint32_t nearHalfUlp;
        float expected;
    };
    const float halfMax = ref::fromBits(0x7effffff);
    for (Case c : {Case{0x727fffff, kMax}, Case{0x72800000, kInf}, Case{0x72800001, kInf}})
        for (float sign : {1.0f, -1.0f}) {
            const float x1 = sign * ref::fromBits(c.nearHalfUlp);
            const std::vector<float> out = run({0, x1, 0, sign * halfMax}, 0, 1, 0.0f);
            EXPECT_EQ(ref::bitsOf(out[3]), ref::bitsOf(sign * c.expected))
                << "input[1] " << ref::hex(x1) << ": got " << ref::hex(out[3]);
        }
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
