// sweep_lanes.h -- forcing QuendralSweep's (and QuendralStream's) lanes
// through their environment variables, for the tests, the benchmark and the
// timing host.
#ifndef QUENDRAL_TESTS_SWEEP_LANES_H
#define QUENDRAL_TESTS_SWEEP_LANES_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lanes {

const char *const kSweep = "QUENDRAL_SWEEP_LANES";
const char *const kStream = "QUENDRAL_STREAM_LANES";

// An empty name lets the library choose.
inline void force(const std::string &name, const char *variable = kSweep)
{
#if defined(_WIN32)
    _putenv((std::string(variable) + "=" + name).c_str()); // an empty value removes it
#else
    if (name.empty())
        unsetenv(variable);
    else
        setenv(variable, name.c_str(), 1);
#endif
}

struct Forced {
    explicit Forced(const std::string &name, const char *variable = kSweep) : variable_(variable)
    {
        force(name, variable_);
    }
    ~Forced() { force("", variable_); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;

private:
    const char *variable_;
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
