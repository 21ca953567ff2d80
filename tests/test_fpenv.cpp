// Hosts change the floating-point control word. Under flush-to-zero, another
// rounding mode and every exception unmasked the call must give the same
// bits, trap on nothing (NaN, infinity, subnormals, overflow and inexact
// results are all in the data), and hand the caller its word back exactly,
// status flags included.
#include "Quendral.h"
#include "fpenv.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

struct Series {
    std::vector<float> input;
    int period, rsPeriod;
    float multiplier;
};

std::vector<Series> hostileData()
{
    ref::Generator gen(21);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();

    std::vector<Series> all;
    all.push_back({gen.walk(3000, 123.456f, 0.03), 9, 14, 1.7f}); // inexact everywhere
    all.push_back({gen.walk(300, 1e-38f, 0.8), 0, 1, 2.0f});      // subnormal moves and results
    all.push_back({{0, 1e38f, 3.4e38f, 3.4e38f, -3.4e38f, 1, 2}, 1, 1, 3.0f}); // overflow
    all.push_back({{1, nan, 3, 4, 5, 6, nan, 8}, 2, 2, 1.0f});                 // invalid
    all.push_back({{1, 2, inf, 3, -inf, 5, 6}, 1, 1, 1.0f});
    all.push_back({{0, 0, 0, 5 * tiny, 0, 0}, 0, 1, 1.0f}); // 0 / 0.00001 and subnormal strength
    return all;
}

fpenv::Seen callUnderHostileWord(const Series &s, std::vector<float> &out)
{
    return fpenv::underHostileWord([&] {
        Quendral(s.input.data(), s.period, s.rsPeriod, s.multiplier, int(s.input.size()), out.data());
    });
}

TEST(FloatingPointEnvironment, CallerSettingsChangeNoBitAndComeBackExactly)
{
#if !defined(__SSE2__) && !defined(_M_X64) && !defined(__aarch64__)
    GTEST_SKIP() << "no control word known for this target";
#endif
    for (const Series &s : hostileData()) {
        std::vector<float> expected(s.input.size()), got(s.input.size());
        Quendral(s.input.data(), s.period, s.rsPeriod, s.multiplier, int(s.input.size()),
                 expected.data());
        ASSERT_EQ(ref::firstDifference(expected, ref::quendral(s.input, s.period, s.rsPeriod,
                                                               s.multiplier)),
                  -1);

        const fpenv::Seen seen = callUnderHostileWord(s, got);

        EXPECT_EQ(fpenv::problems(seen), "");
        const long at = ref::firstDifference(got, expected);
        EXPECT_EQ(at, -1) << "first difference at " << at << ": got "
                          << (at >= 0 ? ref::hex(got[at]) : "") << ", expected "
                          << (at >= 0 ? ref::hex(expected[at]) : "");
    }
}

} // namespace
