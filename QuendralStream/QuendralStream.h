/* QuendralStream.h -- the strength-weighted exponential average one bar at a
 * time, for as many symbols as the host keeps states for
 *
 * This comment and the one above each function are the stream's whole
 * contract; docs/stream.md says how the calls do it and how fast.
 *
 * A state is what Quendral (Quendral.h defines the average) keeps between
 * two steps of one series: its parameters, the average and the averages of
 * rises and falls in double precision, the last input, how far the series
 * is into its pass-through, and the same values one bar earlier, so that
 * the last bar can be taken again with another value.
 *
 * The promise: for a state fresh from QuendralStreamStart, any split of a
 * series into Feed, Rows and Push calls of any sizes writes, bar for bar,
 * the bits Quendral writes for the whole series (separate arrays), NaN
 * payloads aside; a Push followed by any number of Amends leaves the state,
 * and writes the value, that one Push of the last amended value would; and
 * a state's bytes copied elsewhere, to another process or another target,
 * continue there bit for bit.
 *
 * The state:
 *  - QUENDRAL_STATE_SIZE (96) bytes of plain data, owned by the host, as
 *    many as it likes (an array of QuendralState for many symbols, each
 *    with parameters of its own). No pointer in it, no alignment needed,
 *    the same bytes on every target: little-endian integers and IEEE
 *    floats and doubles at fixed offsets. Its contents are the library's;
 *    the host copies them and nothing more.
 *  - It begins with a tag, a magic number and the layout's version. A block
 *    whose tag is not this layout's (zeroed memory, garbage, a state of
 *    another version) or whose fields are out of range (a negative period,
 *    reserved bytes not zero) is refused: the call returns 0 and writes
 *    nothing, neither states nor outputs, for any of its symbols.
 *
 * Push, Amend, Feed, Rows and FeedDoubles take `symbols` states, states[0]
 * to states[symbols - 1] (Segments and SegmentsDoubles, below, take a state
 * per segment and say what they refuse; the rest holds for them too):
 *  - They return `symbols`; 0, with nothing read or written, when
 *    symbols <= 0, count (bars) <= 0, any array but Feed's (FeedDoubles')
 *    outputs is null, any state is refused, the arrays would reach past the
 *    end of the address space, or the outputs overlap the inputs or the
 *    states, or the inputs overlap the states. (Quendral computes over its
 *    own input; a stream, whose inputs arrive bar by bar, has no use for
 *    it, and refusing costs nothing.)
 *  - Each runs its symbols side by side in the processor's vector lanes or
 *    one by one, on one of several paths (docs/stream.md); every path gives
 *    the same bits and the same state bytes. Unless one is forced, a call
 *    takes the widest this processor and its system run, asked once per
 *    process. The environment variable QUENDRAL_STREAM_LANES, read at each
 *    Feed, FeedDoubles and Rows call of 2 symbols or more, each Segments and
 *    SegmentsDoubles call of 2 segments or more, and each Push and Amend of
 *    8 or more, forces one: "avx2", "sse2", "neon" or "scalar"
 *    (unset or empty, none is forced); a name this processor cannot run,
 *    or any other value, makes such a call return 0 and write nothing. A
 *    WebAssembly module has no environment: its lanes are the ones it was
 *    built with.
 *
 * Every call, as Quendral: computed under the IEEE defaults whatever the
 * caller's floating-point settings, which are handed back exactly, once per
 * call whatever the number of symbols; nothing written outside the states
 * and the outputs; no allocation, a small fixed stack; reentrant on
 * distinct states (one state updated from two threads at once is the
 * host's race). cdecl on 32-bit x86, eight undecorated exports.
 */
#ifndef QUENDRAL_STREAM_H
#define QUENDRAL_STREAM_H

#if defined(_WIN32)
#  define QUENDRAL_STREAM_CALL __cdecl
#  define QUENDRAL_STREAM_API /* exported through win32/QuendralStream.def */
#else
#  define QUENDRAL_STREAM_CALL
#  if defined(__GNUC__)
#    define QUENDRAL_STREAM_API __attribute__((visibility("default")))
#  else
#    define QUENDRAL_STREAM_API
#  endif
#endif

#include <stdint.h>

/* The size of a state in bytes, on every target. */
#define QUENDRAL_STATE_SIZE 96

/* Opaque to the host: plain bytes, copied as they are. */
typedef struct QuendralState {
    unsigned char opaque[QUENDRAL_STATE_SIZE];
} QuendralState;

#ifdef __cplusplus
extern "C" {
#endif

/*
 * QuendralStreamStart() writes a new state at `state`, before its first bar,
 * for the parameters Quendral takes (period, rsPeriod, multiplier, with the
 * meanings Quendral.h gives them). It returns 1, or 0 with nothing written
 * when `state` is null or `period` or `rsPeriod` is negative.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamStart(QuendralState *state, int period,
                                                                 int rsPeriod, float multiplier);

/*
 * QuendralStreamPush() takes one new bar for each state: values[k] goes to
 * states[k], and its average is written to outputs[k].
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamPush(QuendralState *states, int symbols,
                                                                const float *values, float *outputs);

/*
 * QuendralStreamAmend() replaces the value of the last bar of each state, as
 * if that bar had been pushed with values[k] instead (the bar still
 * forming), and writes its average to outputs[k]. A state with no bar yet
 * is refused.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamAmend(QuendralState *states, int symbols,
                                                                 const float *values, float *outputs);

/*
 * QuendralStreamFeed() takes `count` bars for each state, series-major: state
 * k's bars are the `count` floats at inputs + k * count, and its averages
 * are written at the same place in `outputs`. `outputs` may be null: the
 * states are warmed from history and nothing else is written. Indexes are
 * 64-bit: symbols * count may pass the int range where the address space
 * holds it.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamFeed(QuendralState *states, int symbols,
                                                                const float *inputs, int count,
                                                                float *outputs);

/*
 * QuendralStreamRows() takes `bars` bars for each state, time-major: bar t of
 * symbol k at rows[t * symbols + k], its average written at the same place
 * in `outputs` (which must not be null). Indexes are 64-bit, as Feed's.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamRows(QuendralState *states, int symbols,
                                                                const float *rows, int bars,
                                                                float *outputs);

/*
 * QuendralStreamFeedDoubles() is QuendralStreamFeed() over doubles: the same
 * layout, `outputs` null as Feed's may be, each input rounded to the nearest
 * float first (ties to even, as a C cast rounds under the IEEE defaults: a
 * NaN stays a NaN, beyond the float range an infinity, subnormal results
 * kept), then exactly Feed's bits and states for the rounded series. Each
 * double is rounded as it is read, so a host holding doubles pays no pass
 * of its own over them.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamFeedDoubles(QuendralState *states, int symbols,
                                                                       const double *inputs, int count,
                                                                       float *outputs);

/*
 * QuendralStreamSegments() takes many series of any lengths at once, one per
 * state, laid end to end in Arrow's list layout: segment k, which goes to
 * states[k], is values[offsets[k]] up to but not including
 * values[offsets[k + 1]]. `offsets` holds segments + 1 indexes, the first 0
 * or more, each no less than the one before; a segment may be empty. The
 * values, and the outputs, span indexes 0 to offsets[segments].
 *
 * `validity` is null (every value valid) or a bitmap in Arrow's layout: bit
 * i % 8 of byte i / 8, least significant first, is 1 where values[i] is
 * valid, 0 where it is missing; it spans the bits 0 to offsets[segments]. A
 * missing value leaves its state as it was and writes a quiet NaN
 * (0x7FC00000) as its output: each segment's valid values are, bar for bar,
 * the series Quendral takes, continued from the state, with every bit and
 * state byte that Feed of those values alone would give. A NaN that is
 * valid is a value, as Quendral takes it.
 *
 * outputs[i] is the average at values[i]; `outputs` may be null, to warm the
 * states only. Indexes are 64-bit.
 *
 * It returns `segments`; 0, with nothing read past the offsets and nothing
 * written, when segments <= 0, `states`, `values` or `offsets` is null, the
 * first offset is negative or an offset is less than the one before, any
 * state is refused, an array would reach past the end of the address space,
 * the outputs overlap the values, the offsets, the bitmap or the states, or
 * the states overlap the values, the offsets or the bitmap.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamSegments(QuendralState *states, int segments,
                                                                    const float *values, const int64_t *offsets,
                                                                    const unsigned char *validity, float *outputs);

/*
 * QuendralStreamSegmentsDoubles() is QuendralStreamSegments() over doubles,
 * each valid value rounded to the nearest float as QuendralStreamFeedDoubles()
 * rounds it, then exactly Segments' bits and states for the rounded values.
 */
QUENDRAL_STREAM_API int QUENDRAL_STREAM_CALL QuendralStreamSegmentsDoubles(QuendralState *states, int segments,
                                                                           const double *values,
                                                                           const int64_t *offsets,
                                                                           const unsigned char *validity,
                                                                           float *outputs);

/* The types of the exports, for hosts that resolve them by name at run time. */
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamStartFn)(QuendralState *, int, int, float);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamPushFn)(QuendralState *, int, const float *, float *);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamAmendFn)(QuendralState *, int, const float *, float *);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamFeedFn)(QuendralState *, int, const float *, int, float *);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamRowsFn)(QuendralState *, int, const float *, int, float *);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamFeedDoublesFn)(QuendralState *, int, const double *, int, float *);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamSegmentsFn)(QuendralState *, int, const float *, const int64_t *,
                                                            const unsigned char *, float *);
typedef int(QUENDRAL_STREAM_CALL *QuendralStreamSegmentsDoublesFn)(QuendralState *, int, const double *,
                                                                   const int64_t *, const unsigned char *, float *);

#ifdef __cplusplus
}
#endif

#endif /* QUENDRAL_STREAM_H */
