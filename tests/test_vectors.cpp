// Every build reproduces the committed vectors bit for bit: the same inputs
// and expected outputs for every target, written by an independent reference
// (tests/vectors/make_vectors.py). A failure here means this build drifts
// from the definition; fix the build or the kernel, not the vectors.
#include "Quendral.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern const char kVectors[];

namespace {

struct VectorRun {
    int period, rsPeriod;
    float multiplier;
    std::vector<float> expected;
};

struct Series {
    std::string name;
    std::vector<float> input;
    std::vector<VectorRun> runs;
};

std::vector<float> words(std::istringstream &in, long count)
{
    std::vector<float> out;
    std::string word;
    for (long i = 0; i < count && in >> word; ++i)
        out.push_back(ref::fromBits(static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16))));
    return out;
}

std::vector<Series> parse()
{
    std::istringstream lines(kVectors);
    std::string text, line;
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
        } else if (keyword == "run" && !all.empty()) {
            VectorRun r;
            std::string mult;
            in >> r.period >> r.rsPeriod >> mult;
            r.multiplier = ref::fromBits(static_cast<std::uint32_t>(std::strtoul(mult.c_str(), nullptr, 16)));
            r.expected = words(in, long(all.back().input.size()));
            all.back().runs.push_back(r);
        } else {
            ADD_FAILURE() << "vectors.txt: unexpected '" << keyword << "'";
            break;
        }
    }
    return all;
}

TEST(Vectors, EveryRunReproducesTheExpectedBits)
{
    const std::vector<Series> all = parse();
    std::size_t runs = 0, values = 0;
    for (const Series &s : all) {
        for (const VectorRun &r : s.runs) {
            std::vector<float> got(s.input.size(), ref::fromBits(0x7FA5A5A5u));
            Quendral(s.input.data(), r.period, r.rsPeriod, r.multiplier, int(s.input.size()), got.data());
            ++runs;
            values += got.size();

            const long at = ref::firstDifference(got, r.expected);
            if (at < 0)
                continue;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                wrong += !ref::sameBits(got[i], r.expected[i]);
            ADD_FAILURE() << "series " << s.name << ", run " << r.period << " " << r.rsPeriod << " "
                          << ref::hex(r.multiplier) << " (multiplier " << r.multiplier << "): "
                          << wrong << " of " << got.size() << " values differ; first at index " << at
                          << ": got " << ref::hex(got[at]) << " (" << got[at] << "), expected "
                          << ref::hex(r.expected[at]) << " (" << r.expected[at] << ")";
        }
    }
    EXPECT_GT(runs, 50u) << "vectors.txt was not read";
    std::printf("[ vectors  ] %lu series, %lu runs, %lu values\n", static_cast<unsigned long>(all.size()),
                static_cast<unsigned long>(runs), static_cast<unsigned long>(values));
    if (HasFailure())
        std::printf("[ vectors  ] the expected bits come from tests/vectors/make_vectors.py; when the\n"
                    "[ vectors  ] definition itself changes, regenerate them with\n"
                    "[ vectors  ]   python3 tests/vectors/make_vectors.py > tests/vectors/vectors.txt\n");
}

} // namespace
