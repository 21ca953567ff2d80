/* runtime.c -- the little the WebAssembly module needs of a C library, which
 * it is built without: the compiler turns copies of structures and arrays
 * into calls of these. Built with -fno-builtin, so that the loops are not
 * turned back into calls of themselves. Nothing here allocates: the package
 * lays out each call's arrays in the module's memory above __heap_base. */
#include <stddef.h>

void *memcpy(void *to, const void *from, size_t n)
{
    unsigned char *d = to;
    const unsigned char *s = from;
    while (n--)
        *d++ = *s++;
    return to;
}

void *memmove(void *to, const void *from, size_t n)
{
    unsigned char *d = to;
    const unsigned char *s = from;
    if (d <= s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return to;
}

void *memset(void *to, int c, size_t n)
{
    unsigned char *d = to;
    while (n--)
        *d++ = (unsigned char)c;
    return to;
}

/* For QuendralStream's names of forced lanes. The module's empty
 * environment (include/stdlib.h) leaves no call of it today; the link drops
 * it then. */
int strcmp(const char *a, const char *b)
{
    for (; *a == *b; ++a, ++b)
        if (*a == '\0')
            return 0;
    return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
}
