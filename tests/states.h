// states.h -- states compared as the stream promises them, for the tests.
#ifndef QUENDRAL_TESTS_STATES_H
#define QUENDRAL_TESTS_STATES_H

#include "QuendralStream.h"
#include "sweep_lanes.h"

#include <cstring>
#include <string>
#include <vector>

// Every path a stream test runs: the library's own choice (""), "scalar"
// and each vector path this processor runs.
inline std::vector<std::string> paths()
{
    std::vector<std::string> all = {"", "scalar"};
    for (const std::string &name : lanes::vectorPaths())
        all.push_back(name);
    return all;
}

inline std::string named(const std::string &path)
{
    return path.empty() ? "lanes of its own choice" : path + " lanes";
}

// The same states, but for which NaN the averages hold (offsets 40 to 88,
// the doubles): which of two NaNs an operation passes on is defined by no
// path, as for the outputs.
inline bool sameStates(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t at = 0; at < a.size(); at += sizeof(QuendralState))
        for (std::size_t i = 0; i < sizeof(QuendralState);) {
            if (i >= 40 && i < 88) {
                double x, y;
                std::memcpy(&x, &a[at + i], 8), std::memcpy(&y, &b[at + i], 8);
                if (std::memcmp(&x, &y, 8) != 0 && !(x != x && y != y))
                    return false;
                i += 8;
            } else {
                if (a[at + i] != b[at + i])
                    return false;
                ++i;
            }
        }
    return true;
}

#endif
