// Every build reproduces the committed vectors bit for bit: the same inputs
// and expected outputs for every target, written by an independent reference
// (tests/vectors/make_vectors.py). A failure here means this build drifts
// from the definition; fix the build or the kernel, not the vectors.
#include "Quendral.h"
#include "reference.h"
#include "vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vectors::Series;
using vectors::VectorRun;
using vectors::parse;

const float kPoison = ref::fromBits(0x7FA5A5A5u);

// The output of one run, as the array holds it after the call. An overlap
// run puts input and output in one array; whatever of it is not output must
// come back as it was.
std::vector<float> call(const Series &s, const VectorRun &r, std::string &damage)
{
    const int n = int(s.input.size());
    if (!r.overlap) {
        std::vector<float> got(s.input.size(), kPoison);
        Quendral(s.input.data(), r.period, r.rsPeriod, r.multiplier, n, got.data());
        return got;
    }
    const int pad = r.shift < 0 ? -r.shift : r.shift;
    std::vector<float> mem(std::size_t(n + 2 * pad), kPoison);
    std::copy(s.input.begin(), s.input.end(), mem.begin() + pad);
    const std::vector<float> before = mem;
    Quendral(&mem[pad], r.period, r.rsPeriod, r.multiplier, n, &mem[pad + r.shift]);
    const std::vector<float> got(mem.begin() + pad + r.shift, mem.begin() + pad + r.shift + n);
    for (int i = 0; i < int(mem.size()); ++i) {
        const bool output = i >= pad + r.shift && i < pad + r.shift + n;
        if (!output && ref::bitsOf(mem[i]) != ref::bitsOf(before[i]))
            damage = "the array changed outside the output, at " + std::to_string(i - pad) +
                     " values from the input";
    }
    return got;
}

TEST(Vectors, EveryRunReproducesTheExpectedBits)
{
    const std::vector<Series> all = parse();
    std::size_t runs = 0, values = 0;
    for (const Series &s : all) {
        for (const VectorRun &r : s.runs) {
            std::string damage;
            const std::vector<float> got = call(s, r, damage);
            ++runs;
            values += got.size();

            std::ostringstream what;
            what << "series " << s.name << ", " << (r.overlap ? "overlap " + std::to_string(r.shift) + " " : "run ")
                 << r.period << " " << r.rsPeriod << " " << ref::hex(r.multiplier) << " (multiplier "
                 << r.multiplier << "): ";
            if (!damage.empty())
                ADD_FAILURE() << what.str() << damage;
            const long at = ref::firstDifference(got, r.expected);
            if (at < 0)
                continue;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                wrong += !ref::sameBits(got[i], r.expected[i]);
            ADD_FAILURE() << what.str() << wrong << " of " << got.size()
                          << " values differ; first at index " << at << ": got " << ref::hex(got[at])
                          << " (" << got[at] << "), expected " << ref::hex(r.expected[at]) << " ("
                          << r.expected[at] << ")";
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
