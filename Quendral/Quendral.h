/* Quendral.h -- strength-weighted exponential average, one call per series
 *
 * int Quendral(const float *input, int period, int rsPeriod,
 *              float multiplier, int count, float *output);
 *
 * An exponential average of `input` whose weight 2 / (period + 1) is raised
 * by the strength of the recent movement: rises and falls are each smoothed
 * with weight 2 / (rsPeriod + 1), and
 *
 *     strength = |up - down| / ((down + up) + 0.00001)     between 0 and 1
 *     weight   = ((strength * multiplier) + 1.0) * alpha
 *     v[i]     = ((x[i] - v[i-1]) * weight) + v[i-1]
 *
 * Decisions:
 *  - Indices 0 to `period` are passed through unchanged; index period + 1 is
 *    the first to blend, from input[period] (from 0 when period is 0: index
 *    0 never enters the average). v is kept in double; output[i] is v[i]
 *    rounded to float. The averages of rises and falls start from 0 and run
 *    from index 1 on, through the pass-through indices as well.
 *  - The result is the number of values written: `count`, or 0 when nothing
 *    is computed. Nothing is computed, and neither array is read or written,
 *    when count <= 0 or when `period` or `rsPeriod` is negative (a period
 *    of -1 would divide by zero). A period of 0 is valid: weight 2.
 *  - `output` may be `input`, or overlap it in any way: the result is always
 *    that of the step-by-step definition, which reads input[i - 1] at step i,
 *    after output[i - 1] has been written.
 *  - Every double operation is rounded on its own, in the grouping above,
 *    whatever the caller's floating-point settings: the call computes under
 *    the IEEE defaults (round to nearest, exceptions masked, no flush to zero)
 *    and hands the caller's control and status word back exactly. The output
 *    is the same bits on every target.
 *  - cdecl on 32-bit x86, the default convention of plain C functions
 *    everywhere else; the multiplier travels as a float, not a double. One
 *    undecorated export, `Quendral`. No state, no allocation, no I/O;
 *    reentrant.
 */
#ifndef QUENDRAL_H
#define QUENDRAL_H

#if defined(_WIN32)
#  define QUENDRAL_CALL __cdecl
#  define QUENDRAL_API /* exported through win32/Quendral.def */
#else
#  define QUENDRAL_CALL
#  if defined(__GNUC__)
#    define QUENDRAL_API __attribute__((visibility("default")))
#  else
#    define QUENDRAL_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUENDRAL_API int QUENDRAL_CALL Quendral(const float *input, int period,
                                        int rsPeriod, float multiplier,
                                        int count, float *output);

/* The type of the export, for hosts that resolve it by name at run time. */
typedef int(QUENDRAL_CALL *QuendralFn)(const float *input, int period,
                                       int rsPeriod, float multiplier,
                                       int count, float *output);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRAL_H */
