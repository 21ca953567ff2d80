// vectors.h -- the committed vectors (tests/vectors/vectors.txt, built into
// the test program as kVectors), parsed: each series with its runs.
#ifndef QUENDRAL_TESTS_VECTORS_H
#define QUENDRAL_TESTS_VECTORS_H

#include "reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Must be NUL-terminated, since parse() builds its stream from the bare pointer.
extern const char kVectors[];

namespace vectors {

struct VectorRun {
    bool overlap; // output `shift` values from the input, in one array
    int shift, period, rsPeriod;
    float multiplier;
    // As many values as the series' input; the file gives no separate count for them.
    std::vector<float> expected;
};

struct Series {
    std::string name;
    std::vector<float> input;
    std::vector<VectorRun> runs;
};

// Reads up to count hexadecimal words as 32-bit float patterns, which avoids decimal rounding.
// Stops early when the stream runs out, so the result can be shorter than count.
inline std::vector<float> words(std::istringstream &in, long count)
{
    std::vector<float> out;
    std::string word;
    for (long i = 0; i < count && in >> word; ++i)
        out.push_back(ref::fromBits(static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16))));
    return out;
}

inline std::vector<Series> parse()
{
    std::istringstream lines(kVectors);
    std::string text, line;
    // Drops lines with '#' in the first column only. The newline is put back so that words on
    // neighbouring lines don't merge.
    while (std::getline(lines, line))
        if (line.empty() || line[0] != '#')
            text += line + '\n';

    std::istringstream in(text);
    std::vector<Series> all;
    std::string keyword;
    while (in >> keyword) {
        if (keyword == "series") {
            Series s;
            long count = 0;
            in >> s.name >> count;
            s.input = words(in, count);
            EXPECT_EQ(long(s.input.size()), count) << s.name;
            all.push_back(s);
        } else if ((keyword == "run" || keyword == "overlap") && !all.empty()) {
            // A plain "run" keeps shift 0; only "overlap" has that extra leading number.
            VectorRun r = {keyword == "overlap", 0, 0, 0, 0.0f, {}};
            std::string mult;
            if (r.overlap)
                in >> r.shift;
            in >> r.period >> r.rsPeriod >> mult;
            r.multiplier = ref::fromBits(static_cast<std::uint32_t>(std::strtoul(mult.c_str(), nullptr, 16)));
            r.expected = words(in, long(all.back().input.size()));
            all.back().runs.push_back(r);
        } else {
            // Also reached by a run before any series, or by a count that is too small: with count
            // 3 and four values, the fourth is read as a keyword.
            ADD_FAILURE() << "vectors.txt: unexpected '" << keyword << "'";
            break;
        }
    }
    return all;
}

} // namespace vectors

#endif
