// checks.h -- the checks of the arrays a call is given, for the exports of
// QuendralSweep and QuendralStream. Not installed.
#ifndef QUENDRAL_CHECKS_H
#define QUENDRAL_CHECKS_H

#include <stdint.h>

namespace {

// n bytes from p fit below the end of the address space; then no address
// computed below passes it, and the sums in overlap() do not wrap.
inline bool fits(const void *p, uint64_t n)
{
    return n <= static_cast<uint64_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(p));
}

// [a, a + an) and [b, b + bn), in bytes, share a byte. Compared as
// addresses: the arrays are separate objects as far as C++ is concerned.
inline bool overlap(const void *a, uint64_t an, const void *b, uint64_t bn)
{
    const uint64_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bn && y < x + an;
}

} // namespace

#endif
