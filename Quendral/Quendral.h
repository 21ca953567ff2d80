/* Quendral.h -- strength-weighted exponential average, one call per series
 *
 * int Quendral(const float *input, int period, int rsPeriod,
 *              float multiplier, int count, float *output);
 *
 * An exponential average of `input` whose weight 2 / (period + 1) is raised
 * by the strength of the recent movement: rises and falls are each smoothed
 * with weight 2 / (rsPeriod + 1), and
 *
 *     strength = |up - down| / ((down + up) + 0.00001)
 *     weight   = ((strength * multiplier) + 1.0) * alpha
 *     v[i]     = ((x[i] - v[i-1]) * weight) + v[i-1]
 *
 * For rsPeriod >= 1 the strength lies in [0, 1], so the weight lies between
 * alpha and (1 + multiplier) * alpha. rsPeriod 0 gives the move averages a
 * weight of 2: they change sign and nearly cancel, and the strength, and
 * with it the weight, is bounded by nothing.
 *
 * Decisions:
 *  - Indices 0 to `period` are passed through unchanged; index period + 1 is
 *    the first to blend, from input[period] (from 0 when period is 0: index
 *    0 never enters the average). v is kept in double; output[i] is v[i]
 *    rounded to float. The averages of rises and falls start from 0 and run
 *    from index 1 on, through the pass-through indices as well.
 *  - The result is the number of values written: `count`, or 0 when nothing
 *    is computed. Nothing is computed, and neither array is read or written,
 *    when count <= 0, when `period` or `rsPeriod` is negative (a period of
 *    -1 would divide by zero), or when `input` or `output` is null. A period
 *    of 0 is valid: weight 2.
 *  - `output` may be `input`, or overlap it in any way: the result is always
 *    that of the step-by-step definition, which reads input[i - 1] at step i,
 *    after output[i - 1] has been written. An output that starts at the
 *    input, less than 16 values after it or less than one float before it
 *    costs speed: the call then goes step by step, each step waiting for the
 *    value it has just written.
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

/* The library's version; the build checks it against the one in the top
 * CMakeLists.txt, where it is set. */
#define QUENDRAL_VERSION_MAJOR 1
#define QUENDRAL_VERSION_MINOR 0
#define QUENDRAL_VERSION_PATCH 0
#define QUENDRAL_VERSION_STRING "1.0.0"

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
