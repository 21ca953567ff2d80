// QuendralSweep.cpp -- the export: checks, the choice of lanes, the
// floating-point environment. The sweep itself is in lanes.h.
#include "QuendralSweep.h"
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

// [a, a + an) and [b, b + bn), in bytes, share a byte. Compared as
// addresses: the arrays are separate objects as far as C++ is concerned.
bool overlap(const void *a, uintptr_t an, const void *b, uintptr_t bn)
{
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bn && y < x + an;
}

// Out of line, so that none of its arithmetic can be moved across the
// change of the control word in the caller.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int sweep(Rows rows, const Call &call)
{
    return rows(call);
}

} // namespace

extern "C" int QUENDRAL_SWEEP_CALL QuendralSweep(const float *input, int count, const int *periods,
                                                const int *rsPeriods, const float *multipliers,
                                                int sets, float *outputs)
{
    if (count <= 0 || sets <= 0 || !input || !periods || !rsPeriods || !multipliers || !outputs)
        return 0;
    // The rows, sets * count floats, must fit between outputs and the end of
    // the address space; then no address below is computed past it.
    const uint64_t rowBytes = static_cast<uint64_t>(sets) * static_cast<uint64_t>(count) * sizeof(float);
    if (rowBytes > static_cast<uint64_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(outputs)))
        return 0;
    const uintptr_t rowsSize = static_cast<uintptr_t>(rowBytes);
    const uintptr_t setBytes = static_cast<uintptr_t>(sets) * sizeof(int);
    if (overlap(outputs, rowsSize, input, static_cast<uintptr_t>(count) * sizeof(float)) ||
        overlap(outputs, rowsSize, periods, setBytes) || overlap(outputs, rowsSize, rsPeriods, setBytes) ||
        overlap(outputs, rowsSize, multipliers, setBytes))
        return 0;
    const Rows rows = chooseRows();
    if (!rows)
        return 0;

    const Call call = {input, count, periods, rsPeriods, multipliers, sets, outputs};
    const FpWord caller = enterIeeeDefaults();
    const int written = sweep(rows, call);
    leave(caller);
    return written;
}
