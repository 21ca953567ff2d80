// sweeps.h -- the parameter sets the sweep is timed on, the same for the
// benchmark and the timing host.
//
// Grids, as a tuner makes them: 4 x 4 x 4 or 10 x 10 x 10 of period,
// rsPeriod and multiplier, each rsPeriod shared by many sets. Mixed: every
// set with an rsPeriod of its own, so that no two lanes share their
// strength: the sweep's hardest case.
#ifndef QUENDRAL_BENCH_SWEEPS_H
#define QUENDRAL_BENCH_SWEEPS_H

#include <string>
#include <vector>

namespace bench {

struct SweepCase {
    const char *kind; // "grid" or "mixed"
    int sets, count;
};

struct Sets {
    std::vector<int> periods, rsPeriods;
    std::vector<float> multipliers;
};

// The cases timed: 1,000 sets over 100,000 values, and 64 over 4,000,000.
const SweepCase kSweepCases[] = {
    {"grid", 1000, 100000}, {"grid", 64, 4000000}, {"mixed", 1000, 100000}, {"mixed", 64, 4000000}};

// Sweeps so small that what the call costs besides its arithmetic shows:
// the checks, the choice of lanes, the floating-point environment. Each
// should cost about what Quendral once per set costs.
const SweepCase kSmallSweeps[] = {{"grid", 1, 16}, {"grid", 4, 16}};

inline Sets setsOf(const SweepCase &c)
{
    Sets s;
    const bool grid = std::string(c.kind) == "grid";
    const int side = c.sets >= 1000 ? 10 : 4;
    for (int k = 0; k < c.sets; ++k) {
        if (grid) {
            s.periods.push_back(5 + 5 * (k % side));
            s.rsPeriods.push_back(3 + 3 * (k / side % side));
            s.multipliers.push_back(0.5f + 0.5f * static_cast<float>(k / (side * side) % side));
        } else {
            // 13 and 37 are prime to the set counts: no rsPeriod repeats
            s.periods.push_back(5 + (k * 37) % 96);
            s.rsPeriods.push_back(2 + (k * 13) % c.sets);
            s.multipliers.push_back(0.25f * static_cast<float>(1 + k % 12));
        }
    }
    return s;
}

inline std::string caseName(const SweepCase &c)
{
    return std::string(c.kind) + "/" + std::to_string(c.sets) + "x" + std::to_string(c.count);
}

} // namespace bench

#endif
