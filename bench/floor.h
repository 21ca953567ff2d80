// floor.h -- the dependency chain of the average and nothing else.
//
// Every value waits for the one before through
//     smoothed = ((x - smoothed) * weight) + smoothed
// a subtraction, a multiplication and an addition in a row, in a grouping
// that bit-exactness fixes. With the weights already known, this loop is the
// fastest any exact implementation can be; the benchmarks measure Quendral
// against it.
#ifndef QUENDRAL_BENCH_FLOOR_H
#define QUENDRAL_BENCH_FLOOR_H

#include <cstddef>
#include <vector>

namespace bench {

#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline void floorLoop(const float *input, const double *weight, std::size_t count,
                      float *output)
{
    double smoothed = input[0];
    output[0] = input[0];
    for (std::size_t i = 1; i < count; ++i) {
        smoothed = ((static_cast<double>(input[i]) - smoothed) * weight[i]) + smoothed;
        output[i] = static_cast<float>(smoothed);
    }
}

// Weights of a realistic spread for the floor loop: between 2/15 and three
// times that, as period 14 with multiplier 2 gives.
inline std::vector<double> floorWeights(std::size_t count, unsigned seed)
{
    std::vector<double> w(count);
    unsigned state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        w[i] = (2.0 / 15.0) * (1.0 + 2.0 * ((state >> 8) * (1.0 / 16777216.0)));
    }
    return w;
}

} // namespace bench

#endif
