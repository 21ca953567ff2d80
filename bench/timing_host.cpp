// timing_host.cpp -- Quendral as a host loads it, against the floor loop and
// a plain loop built into this program for the same target. For the targets
// Google Benchmark is not built for: above all the shipped 32-bit DLL, run
// under wine.
//
//   quendral-timing [LIBRARY-FILE] [ROUNDS]
//
// Every round times each of the three on every size, in turn, on new windows
// of a long random walk; the table gives the median of the rounds.
#include "Quendral.h"
#include "floor.h"
#include "reference.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

const int kPeriod = 14, kRsPeriod = 14;
const float kMultiplier = 2.0f;

QuendralFn load(const char *library)
{
#ifdef _WIN32
    HMODULE module = LoadLibraryA(library);
    return module ? reinterpret_cast<QuendralFn>(
                        reinterpret_cast<void (*)()>(GetProcAddress(module, "Quendral")))
                  : nullptr;
#else
    void *module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<QuendralFn>(dlsym(module, "Quendral")) : nullptr;
#endif
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    const char *library = argc > 1 ? argv[1] : "Quendral.dll";
#else
    const char *library = argc > 1 ? argv[1] : "./libQuendral.so";
#endif
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    QuendralFn quendral = load(library);
    if (!quendral) {
        std::fprintf(stderr, "quendral-timing: cannot load Quendral from %s\n", library);
        return 1;
    }

    const std::size_t walkSize = std::size_t(1) << 23;
    const std::vector<float> walk = ref::Generator(2026).prices(walkSize);
    const std::vector<double> weights = bench::floorWeights(walkSize, 7);
    std::vector<float> out(walkSize);
    std::size_t offset = 0;

    const std::size_t sizes[] = {1000, 100000, 4000000};
    const char *names[] = {"floor", "Quendral", "plain"};
    // times[size][variant] over the rounds, ns per value
    std::vector<std::vector<std::vector<double>>> times(3, std::vector<std::vector<double>>(3));

    for (int r = 0; r < rounds; ++r)
        for (int s = 0; s < 3; ++s) {
            const std::size_t n = sizes[s];
            const int calls = static_cast<int>(std::max<std::size_t>(1, 8000000 / n));
            for (int v = 0; v < 3; ++v) {
                const auto start = std::chrono::steady_clock::now();
                for (int c = 0; c < calls; ++c) {
                    offset = (offset + 7919 * 64 + n) % (walkSize - n);
                    const float *x = &walk[offset];
                    if (v == 0)
                        bench::floorLoop(x, &weights[offset], n, out.data());
                    else if (v == 1)
                        quendral(x, kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), out.data());
                    else
                        ref::quendral(x, kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), out.data());
                }
                const std::chrono::duration<double, std::nano> took =
                    std::chrono::steady_clock::now() - start;
                times[s][v].push_back(took.count() / (double(calls) * double(n)));
            }
        }

    std::printf("%s, median of %d rounds, ns per value\n", library, rounds);
    std::printf("%9s  %9s %9s %9s  %14s %14s\n", "values", names[0], names[1], names[2],
                "Quendral/floor", "plain/Quendral");
    for (int s = 0; s < 3; ++s) {
        const double f = median(times[s][0]), q = median(times[s][1]), p = median(times[s][2]);
        std::printf("%9lu  %9.3f %9.3f %9.3f  %14.2f %14.2f\n", static_cast<unsigned long>(sizes[s]), f,
                    q, p, q / f, p / q);
    }
    // The output is used, so no loop can be left out.
    float sum = 0;
    for (std::size_t i = 0; i < walkSize; i += 4096)
        sum += out[i];
    return sum == 12345.678f ? 3 : 0;
}
