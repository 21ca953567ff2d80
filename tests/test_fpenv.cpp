// Hosts change the floating-point control word. Under flush-to-zero, another
// rounding mode and every exception unmasked the call must give the same
// bits, trap on nothing (NaN, infinity, subnormals, overflow and inexact
// results are all in the data), and hand the caller its word back exactly,
// status flags included.
#include "Quendral.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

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

#if defined(__SSE2__) || defined(_M_X64)

// MXCSR: flush-to-zero, denormals-are-zero, round toward zero, all six
// exceptions unmasked, and the inexact and denormal flags left set.
const unsigned kHostile = 0x8000u | 0x0040u | 0x6000u | 0x0020u | 0x0002u;
const unsigned kDefault = 0x1F80u;

unsigned readWord() { return _mm_getcsr(); }
void writeWord(unsigned w) { _mm_setcsr(w); }

#elif defined(__aarch64__)

// FPCR: flush-to-zero, default NaN, round toward zero, and every trap
// enable the core has (some cores implement none). FPSR: IXC and IOC set.
const unsigned long kHostile = (1ul << 24) | (1ul << 25) | (3ul << 22) | 0x9F00ul;
const unsigned long kHostileFlags = 0x11ul;
const unsigned long kDefault = 0;

unsigned long readFpcr()
{
    unsigned long w;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
    return w;
}
unsigned long readFpsr()
{
    unsigned long w;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(w));
    return w;
}
void writeFpcr(unsigned long w) { __asm__ __volatile__("msr fpcr, %0" : : "r"(w) : "memory"); }
void writeFpsr(unsigned long w) { __asm__ __volatile__("msr fpsr, %0" : : "r"(w) : "memory"); }

#endif

struct Seen {
    unsigned long before, after, flagsBefore, flagsAfter;
};

// Nothing but the call runs under the hostile word: gtest itself is not
// written for it.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
Seen callUnderHostileWord(const Series &s, std::vector<float> &out)
{
    Seen seen = {};
#if defined(__SSE2__) || defined(_M_X64)
    writeWord(kHostile);
    seen.before = readWord();
    Quendral(s.input.data(), s.period, s.rsPeriod, s.multiplier, int(s.input.size()), out.data());
    seen.after = readWord();
    writeWord(kDefault);
#elif defined(__aarch64__)
    writeFpcr(kHostile);
    writeFpsr(kHostileFlags);
    seen.before = readFpcr();
    seen.flagsBefore = readFpsr();
    Quendral(s.input.data(), s.period, s.rsPeriod, s.multiplier, int(s.input.size()), out.data());
    seen.flagsAfter = readFpsr();
    seen.after = readFpcr();
    writeFpcr(kDefault);
    writeFpsr(0);
#else
    Quendral(s.input.data(), s.period, s.rsPeriod, s.multiplier, int(s.input.size()), out.data());
#endif
    return seen;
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

        const Seen seen = callUnderHostileWord(s, got);

        EXPECT_EQ(seen.after, seen.before) << std::hex << "control word not restored";
        EXPECT_EQ(seen.flagsAfter, seen.flagsBefore) << std::hex << "status flags not restored";
        // The hostile word really was in force (an aarch64 core may lack the trap enables).
#if defined(__SSE2__) || defined(_M_X64)
        EXPECT_EQ(seen.before, kHostile) << std::hex;
#elif defined(__aarch64__)
        EXPECT_EQ(seen.before & ~0x9F00ul, kHostile & ~0x9F00ul) << std::hex;
        EXPECT_EQ(seen.flagsBefore & kHostileFlags, kHostileFlags) << std::hex;
#endif
        const long at = ref::firstDifference(got, expected);
        EXPECT_EQ(at, -1) << "first difference at " << at << ": got "
                          << (at >= 0 ? ref::hex(got[at]) : "") << ", expected "
                          << (at >= 0 ? ref::hex(expected[at]) : "");
    }
}

} // namespace
