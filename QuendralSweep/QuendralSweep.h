/* QuendralSweep.h -- the strength-weighted exponential average for many
 * parameter sets over one series, in one call
 *
 * int QuendralSweep(const float *input, int count, const int *periods,
 *                   const int *rsPeriods, const float *multipliers,
 *                   int sets, float *outputs);
 *
 * For each set k < `sets`, row k of `outputs` (the `count` values from
 * outputs + k * count) receives, bit for bit, what
 *
 *     Quendral(input, periods[k], rsPeriods[k], multipliers[k], count,
 *              outputs + k * count)
 *
 * writes (Quendral.h defines the average). The sets run side by side in
 * the processor's double-precision lanes, each lane doing the single call's
 * operations in the single call's order, so a sweep of many sets costs a
 * fraction of as many calls. sets * count may pass the int range: the rows
 * are indexed in 64 bits.
 *
 * This comment is the sweep's whole contract; docs/sweep.md says how the
 * lanes do it and how fast.
 *
 * Decisions:
 *  - The result is the number of rows written. A row whose period or
 *    rsPeriod is negative is skipped and left untouched; the other rows are
 *    computed. 0, with nothing read or written, when count <= 0, sets <= 0,
 *    any array is null, the rows would reach past the end of the address
 *    space, or the rows overlap the input or any of the three parameter
 *    arrays: a sweep over its own input has no step-by-step meaning worth
 *    its cost, so it is refused rather than computed some other way. Rows
 *    cannot overlap each other: row k starts where row k - 1 ends.
 *  - The lanes are chosen from the processor, asked once per process, at
 *    the first call: on x86, AVX2 (four lanes) where the processor and the
 *    system have it, SSE2 (two) otherwise; NEON (two) on aarch64. Every
 *    path gives the same bits. The environment variable
 *    QUENDRAL_SWEEP_LANES, read at each call, forces one: "avx2", "sse2",
 *    "neon" or "scalar" (one lane). A name this processor cannot run, or no
 *    such name, makes the call return 0 and write nothing: a forced path
 *    never quietly becomes another.
 *  - As Quendral: computed under the IEEE defaults whatever the caller's
 *    floating-point settings, which are handed back exactly; no state but
 *    the processor's answer, kept from the first call, no allocation (a few
 *    KB of stack), reentrant; cdecl on 32-bit x86, one undecorated export,
 *    `QuendralSweep`. The multipliers are floats. NaN and infinities run
 *    through each row as Quendral.h describes, and nothing is written
 *    outside the rows.
 *  - One thing differs from the single call: where a row's value is NaN,
 *    its sign and payload may not be Quendral's (which NaN an operation
 *    passes on is the compiler's choice of operand order, and neither
 *    library defines it). Every other bit is the same.
 */
#ifndef QUENDRAL_SWEEP_H
#define QUENDRAL_SWEEP_H

#if defined(_WIN32)
#  define QUENDRAL_SWEEP_CALL __cdecl
#  define QUENDRAL_SWEEP_API /* exported through win32/QuendralSweep.def */
#else
#  define QUENDRAL_SWEEP_CALL
#  if defined(__GNUC__)
#    define QUENDRAL_SWEEP_API __attribute__((visibility("default")))
#  else
#    define QUENDRAL_SWEEP_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUENDRAL_SWEEP_API int QUENDRAL_SWEEP_CALL QuendralSweep(const float *input, int count,
                                                         const int *periods, const int *rsPeriods,
                                                         const float *multipliers, int sets,
                                                         float *outputs);

/* The type of the export, for hosts that resolve it by name at run time. */
typedef int(QUENDRAL_SWEEP_CALL *QuendralSweepFn)(const float *input, int count,
                                                  const int *periods, const int *rsPeriods,
                                                  const float *multipliers, int sets,
                                                  float *outputs);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRAL_SWEEP_H */
