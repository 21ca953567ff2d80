// QuendralSweep.cpp -- the export: checks, the choice of lanes, the
// floating-point environment. The sweep itself is in lanes.h.
#include "QuendralSweep.h"
#include "../common/checks.h"
#include "../common/choice.h"
#include "lanes.h"

#if !defined(__wasm__)
#include <stdlib.h>
#endif


int quendral_sweep::rowsScalar(const Call &call) { return sweepRows<Scalar, kScalarVectors.lanes, kScalarVectors.shared>(call); }
#if defined(QUENDRAL_SSE2)
int quendral_sweep::rowsSse2(const Call &call) { return sweepRows<Sse2, kSse2Vectors.lanes, kSse2Vectors.shared>(call); }
#elif defined(QUENDRAL_NEON)
int quendral_sweep::rowsNeon(const Call &call) { return sweepRows<Neon, kNeonVectors.lanes, kNeonVectors.shared>(call); }
#elif defined(__wasm_simd128__)
int quendral_sweep::rowsSimd128(const Call &call) { return sweepRows<Simd128, kSimd128Vectors.lanes, kSimd128Vectors.shared>(call); }
#endif

namespace {

using quendral_sweep::Call;
typedef int (*Rows)(const Call &);

// The lanes the environment forces, if any. A WebAssembly module has no
// environment (and no C library to read one): its lanes are the ones it was
// built with, and the host picks the module.
const char *forcedLanes()
{
#if defined(__wasm__)
    return nullptr;
#else
    return getenv("QUENDRAL_SWEEP_LANES");
#endif
}

// The lanes for this call: the best this machine runs, or the ones the
// environment names (read at each call, so that a host or a test may change
// it between calls); null for a name that cannot run here.
Rows chooseRows()
{
    switch (quendral_lanes::chooseLanes(forcedLanes(), lanesOfThisMachine())) {
    case quendral_lanes::kScalar:
        return quendral_sweep::rowsScalar;
#if defined(QUENDRAL_SSE2)
    case quendral_lanes::kSse2:
        return quendral_sweep::rowsSse2;
    case quendral_lanes::kAvx2:
        return quendral_sweep::rowsAvx2;
#elif defined(QUENDRAL_NEON)
    case quendral_lanes::kNeon:
        return quendral_sweep::rowsNeon;
#elif defined(__wasm_simd128__)
    case quendral_lanes::kSimd128:
        return quendral_sweep::rowsSimd128;
#endif
    default:
        return nullptr;
    }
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
    return underIeeeDefaults([](Rows take, const Call *c) { return take(*c); }, rows, &call);
}
