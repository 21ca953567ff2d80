/* string.h -- the module has no C library: the few functions of it that
 * QuendralStream's sources name, declared here and defined in runtime.c
 * (the compiler mostly inlines the copies of known size). A function the
 * sources start to call that is not there fails the link: wasm-ld allows
 * no undefined symbol. */
#ifndef QUENDRAL_WASM_STRING_H
#define QUENDRAL_WASM_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *to, const void *from, size_t n);
void *memmove(void *to, const void *from, size_t n);
void *memset(void *to, int c, size_t n);
int strcmp(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
