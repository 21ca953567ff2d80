/* Quendral.h -- strength-weighted exponential average, one call per series
 *
 * int Quendral(const float *input, int period, int rsPeriod,
 *              float multiplier, int count, float *output);
 *
 * This comment is the call's whole contract; README.md ("What it computes")
 * defines the average step by step, and average.h holds its arithmetic.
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
 * Arguments (note that `count` is fifth, not next to `input`):
 *   input       `count` values, index 0 the earliest; only read
 *   period      base weight 2 / (period + 1); indices 0 to `period` pass
 *               through
 *   rsPeriod    weight 2 / (rsPeriod + 1) of the averages of rises and falls
 *   multiplier  how far the strength raises the weight (0: the plain
 *               exponential average; negative lowers it)
 *   count       values to read and to write
 *   output      `count` values written, output[0] to output[count - 1],
 *               nothing else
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
 *    -1 would divide by zero, other negative periods give negative weights),
 *    or when `input` or `output` is null. The 0 lets a host test for it
 *    rather than find a series of infinities, and a null array costs the
 *    host a 0 rather than a crash. A period of 0 is valid: weight 2.
 *  - Other arguments are trusted: no error codes, no exceptions, no
 *    messages. Results beyond the float range are stored as infinities
 *    (rounded to nearest: up to FLT_MAX and half its last place, then
 *    infinity).
 *  - `output` may be `input`, or overlap it in any way: the result is always
 *    that of the step-by-step definition, which reads input[i - 1] at step i,
 *    after output[i - 1] has been written; in place, that is the value just
 *    computed. An output that starts at the input, less than 16 values after
 *    it or less than one float before it costs speed: the call then goes
 *    step by step, each step waiting for the value it has just written
 *    (docs/performance.md has the figures).
 *  - NaN runs through the arithmetic and is never a rise or a fall (both
 *    comparisons with it fail). A NaN at index 0 never enters the average,
 *    even with `period` 0. One at a pass-through index below `period`
 *    touches only its own output: the next index replaces it. One at index
 *    `period` (for period >= 1) or at a blended index enters the average,
 *    and every later value is NaN.
 *  - An infinity becomes a move when it is compared with a finite value or
 *    with the infinity of the other sign, the value before it or after it;
 *    from that step on the strength is NaN (inf / inf), and so is every
 *    later blended value, while pass-through values are still the input.
 *    Two equal infinities in a row move nothing (inf - inf is no rise), nor
 *    does an infinity next to a NaN: with NaNs on both sides, an infinity at
 *    a pass-through index below `period` touches only its own output, like
 *    a NaN.
 *  - Every double operation is rounded on its own, in the grouping above,
 *    whatever the caller's floating-point settings: the call computes under
 *    the IEEE defaults (round to nearest, exceptions masked, no flush to zero)
 *    and hands the caller's control and status word back exactly. The output
 *    is the same bits on every target.
 *  - cdecl on 32-bit x86, the default convention of plain C functions
 *    everywhere else; the multiplier travels as a float, not a double. One
 *    undecorated export, `Quendral` (ordinal 1 in the DLL; win32/README.md
 *    says why). No state, no allocation, no I/O: calls are reentrant and
 *    may run on any number of threads at once.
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
