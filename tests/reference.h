// reference.h -- the average written straight from its definition, one step
// at a time, for the tests to hold the library against; and the helpers the
// tests share: float bits, and series from a fixed generator.
#ifndef QUENDRAL_TESTS_REFERENCE_H
#define QUENDRAL_TESTS_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Like the library, the reference refuses to fuse (a * b) + c by itself, so
// that a build which drops -ffp-contract=off cannot make both wrong alike.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace ref {

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float fromBits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The same bits, where any NaN matches any NaN: payloads are not part of the
// definition.
inline bool sameBits(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

inline std::string hex(float f)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(bitsOf(f)));
    return text;
}

// The first index at which two series differ, or -1.
inline long firstDifference(const std::vector<float> &got, const std::vector<float> &expected)
{
    if (got.size() != expected.size())
        return static_cast<long>(got.size() < expected.size() ? got.size() : expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!sameBits(got[i], expected[i]))
            return static_cast<long>(i);
    return -1;
}

// The definition, literally: at step i it reads input[i] and input[i - 1]
// after output[i - 1] has been written, so it gives the step-by-step result
// for any overlap of the two arrays. A plain loop, the yardstick the library
// is measured against. Input and Output are float pointers, or anything
// indexed like them (input[i] read as a float, output[i] = v): arrays a few
// bytes apart, say.
template <class Input, class Output>
inline int quendralOver(Input input, Output output, int period, int rsPeriod, float multiplier,
                        int count)
{
    if (count <= 0 || period < 0 || rsPeriod < 0)
        return 0;
    const double alpha = 2.0 / (static_cast<double>(period) + 1.0);
    const double rsAlpha = 2.0 / (static_cast<double>(rsPeriod) + 1.0);
    double upAvg = 0.0, downAvg = 0.0, smoothed = 0.0;

    for (int i = 0; i < count; ++i) {
        const float x = input[i];
        double v = x;
        if (i > 0) {
            const float p = input[i - 1];
            float upMove = 0.0f, downMove = 0.0f;
            if (x > p)
                upMove = x - p;
            if (p > x)
                downMove = p - x;
            upAvg = (upAvg * (1.0 - rsAlpha)) + (static_cast<double>(upMove) * rsAlpha);
            downAvg = (downAvg * (1.0 - rsAlpha)) + (static_cast<double>(downMove) * rsAlpha);
            if (i > period) {
                const double strength =
                    std::fabs(upAvg - downAvg) / ((downAvg + upAvg) + 0.00001);
                const double weight =
                    ((strength * static_cast<double>(multiplier)) + 1.0) * alpha;
                v = ((static_cast<double>(x) - smoothed) * weight) + smoothed;
            }
            smoothed = v;
        }
        output[i] = static_cast<float>(v);
    }
    return count;
}

inline int quendral(const float *input, int period, int rsPeriod, float multiplier, int count,
                    float *output)
{
    return quendralOver(input, output, period, rsPeriod, multiplier, count);
}

// The same over one memory array, with the input at `in` and the output at
// `out`: any overlap, without pointer arithmetic outside the array.
inline int quendral(std::vector<float> &mem, std::size_t in, int period, int rsPeriod,
                    float multiplier, int count, std::size_t out)
{
    return quendral(mem.data() + in, period, rsPeriod, multiplier, count, mem.data() + out);
}

// Separate input and output.
inline std::vector<float> quendral(const std::vector<float> &input, int period, int rsPeriod,
                                   float multiplier)
{
    std::vector<float> output(input.size());
    quendral(input.data(), period, rsPeriod, multiplier, static_cast<int>(input.size()),
             output.data());
    return output;
}

// splitmix64: a fixed, portable generator, so every target sees the same series.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // In [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // A multiplicative random walk in single precision: full mantissas, and
    // rises and falls in no order a branch predictor could learn.
    std::vector<float> walk(std::size_t count, float start = 100.0f, double step = 0.02)
    {
        std::vector<float> out(count);
        float x = start;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = x;
            x = static_cast<float>(x * (1.0 + step * (uniform() - 0.5)));
        }
        return out;
    }

    // A random walk held near a level, as prices are over long spans: full
    // mantissas, no drift into the subnormals over millions of steps.
    std::vector<float> prices(std::size_t count, double level = 100.0, double step = 0.02)
    {
        std::vector<float> out(count);
        double x = level;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<float>(x);
            x = out[i] * (1.0 + step * (uniform() - 0.5)) + 0.001 * (level - out[i]);
        }
        return out;
    }

private:
    std::uint64_t state_;
};

} // namespace ref

#if !defined(__clang__) && defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif
