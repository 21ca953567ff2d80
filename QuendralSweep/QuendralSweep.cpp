// QuendralSweep.cpp -- the export: checks, the choice of lanes, the
// floating-point environment. The sweep itself is in lanes.h.
#include "QuendralSweep.h"
#include "lanes.h"

#include <stdlib.h>
#include <string.h>

#if defined(QUENDRAL_SSE2) && defined(__GNUC__)
#include <cpuid.h>
#endif

int quendral_sweep::rowsScalar(const Call &call) { return sweepRows<Scalar, kScalarVectors.lanes, kScalarVectors.shared>(call); }
#if defined(QUENDRAL_SSE2)
int quendral_sweep::rowsSse2(const Call &call) { return sweepRows<Sse2, kSse2Vectors.lanes, kSse2Vectors.shared>(call); }
#elif defined(QUENDRAL_NEON)
int quendral_sweep::rowsNeon(const Call &call) { return sweepRows<Neon, kNeonVectors.lanes, kNeonVectors.shared>(call); }
#endif

namespace {

using quendral_sweep::Call;
typedef int (*Rows)(const Call &);

#if defined(QUENDRAL_SSE2)
// AVX2 runs when the processor has it and the system saves the 256-bit
// registers on a thread switch (XCR0 bits 1 and 2), as cpuid and xgetbv say.
bool hasAvx2()
{
#if defined(__GNUC__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned xcr0, high;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 6u) != 6u || __get_cpuid_max(0, 0) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
#else
    return false;
#endif
}
#endif

// The lanes for this call: the best this processor runs, or the ones the
// environment names; null for a name that cannot run here.
Rows chooseRows()
{
    const char *forced = getenv("QUENDRAL_SWEEP_LANES");
    const bool any = forced == nullptr || *forced == '\0';
    if (!any && strcmp(forced, "scalar") == 0)
        return quendral_sweep::rowsScalar;
#if defined(QUENDRAL_SSE2)
    const bool avx2 = hasAvx2();
    if (any)
        return avx2 ? quendral_sweep::rowsAvx2 : quendral_sweep::rowsSse2;
    if (strcmp(forced, "avx2") == 0)
        return avx2 ? quendral_sweep::rowsAvx2 : nullptr;
    if (strcmp(forced, "sse2") == 0)
        return quendral_sweep::rowsSse2;
#elif defined(QUENDRAL_NEON)
    if (any || strcmp(forced, "neon") == 0)
        return quendral_sweep::rowsNeon;
#else
    if (any)
        return quendral_sweep::rowsScalar;
#endif
    return nullptr;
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
