// sweep_lanes.h -- forcing QuendralSweep's lanes through its environment
// variable, for the tests, the benchmark and the timing host.
#ifndef QUENDRAL_TESTS_SWEEP_LANES_H
#define QUENDRAL_TESTS_SWEEP_LANES_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lanes {

// An empty name lets the library choose.
inline void force(const std::string &name)
{
#if defined(_WIN32)
    _putenv(("QUENDRAL_SWEEP_LANES=" + name).c_str()); // an empty value removes it
#else
    if (name.empty())
        unsetenv("QUENDRAL_SWEEP_LANES");
    else
        setenv("QUENDRAL_SWEEP_LANES", name.c_str(), 1);
#endif
}

struct Forced {
    explicit Forced(const std::string &name) { force(name); }
    ~Forced() { force(""); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;
};

// The vector paths this processor runs, widest first. One it lacks is named
// on the output, never passed over in silence.
inline std::vector<std::string> vectorPaths()
{
    std::vector<std::string> all;
#if defined(__i386__) || defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        all.push_back("avx2");
    else
        std::printf("[ lanes    ] this processor lacks AVX2: the avx2 path is not run here\n");
    all.push_back("sse2");
#elif defined(__aarch64__)
    all.push_back("neon");
#endif
    return all;
}

} // namespace lanes

#endif
