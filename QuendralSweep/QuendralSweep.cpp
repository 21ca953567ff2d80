// QuendralSweep.cpp -- the export: checks, the lanes the call takes (one
// table, a row per lane type, indexed by choice.h's answer), the
// floating-point environment. The sweep itself is in lanes.h.
#include "QuendralSweep.h"
#include "../common/checks.h"
#include "../common/choice.h"
#include "lanes.h"

namespace {

using namespace quendral_lanes;
using quendral_sweep::Call;
typedef int (*Rows)(const Call &);

// A lane type's row: its entry point where this target builds it, else none.
struct RowsOf {
    template <unsigned Lanes>
    static constexpr Rows of()
    {
        if constexpr ((kBuiltLanes & Lanes) != 0)
            return quendral_sweep::rowsOn<Lanes>;
        else
            return nullptr;
    }
};

constexpr LaneTable<Rows> kRows = laneTable<Rows, RowsOf>();

// The lanes for this call: the best this machine runs, or the ones the
// environment names (read at each call, so that a host or a test may change
// it between calls); null for a name that cannot run here.
Rows chooseRows()
{
    const Lanes lanes = chooseLanes(forcedLanes("QUENDRAL_SWEEP_LANES"), lanesOfThisMachine());
    return lanes == kNoLanes ? nullptr : kRows.row[rowOf(lanes)];
}

} // namespace

extern "C" int QUENDRAL_SWEEP_CALL QuendralSweep(const float *input, int count, const int *periods,
                                                const int *rsPeriods, const float *multipliers,
                                                int sets, float *outputs)
{
    if (count <= 0 || sets <= 0 || !input || !periods || !rsPeriods || !multipliers || !outputs)
        return 0;
    // The rows, sets * count floats, must fit between outputs and the end of
    // the address space.
    const uint64_t rowBytes = uint64_t(sets) * uint64_t(count) * sizeof(float);
    const uint64_t setBytes = uint64_t(sets) * sizeof(int);
    if (!fits(outputs, rowBytes))
        return 0;
    if (overlap(outputs, rowBytes, input, uint64_t(count) * sizeof(float)) ||
        overlap(outputs, rowBytes, periods, setBytes) || overlap(outputs, rowBytes, rsPeriods, setBytes) ||
        overlap(outputs, rowBytes, multipliers, setBytes))
        return 0;
    const Rows rows = chooseRows();
    if (!rows)
        return 0;

    const Call call = {input, count, periods, rsPeriods, multipliers, sets, outputs};
    return underIeeeDefaults([](Rows rows, const Call *c) { return rows(*c); }, rows, &call);
}
