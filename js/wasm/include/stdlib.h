/* stdlib.h -- the module has no environment: QuendralStream asks it for
 * QUENDRAL_STREAM_LANES at each Feed and Rows, and here is always told
 * nothing, so the lanes are the ones the module was built with. Inline, so
 * that the compiler sees the answer and drops the comparisons of names,
 * as QuendralSweep's own branch for WebAssembly does. */
#ifndef QUENDRAL_WASM_STDLIB_H
#define QUENDRAL_WASM_STDLIB_H

#ifdef __cplusplus
extern "C" {
#endif

static inline char *getenv(const char *name)
{
    (void)name;
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif
