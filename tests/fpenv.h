// fpenv.h -- a hostile floating-point control word, as a host may leave it,
// set around one call: what the tests of each library's control-word
// handling share.
#ifndef QUENDRAL_TESTS_FPENV_H
#define QUENDRAL_TESTS_FPENV_H

#include <sstream>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace fpenv {

#if defined(__SSE2__) || defined(_M_X64)

// MXCSR: flush-to-zero, denormals-are-zero, round toward zero, all six
// exceptions unmasked, and the inexact and denormal flags left set.
const unsigned kHostile = 0x8000u | 0x0040u | 0x6000u | 0x0020u | 0x0002u;
const unsigned kDefault = 0x1F80u;

inline unsigned readWord() { return _mm_getcsr(); }
inline void writeWord(unsigned w) { _mm_setcsr(w); }

#elif defined(__aarch64__)

// FPCR: flush-to-zero, default NaN, round toward zero, and every trap
// enable the core has (some cores implement none). FPSR: IXC and IOC set.
const unsigned long kHostile = (1ul << 24) | (1ul << 25) | (3ul << 22) | 0x9F00ul;
const unsigned long kHostileFlags = 0x11ul;
const unsigned long kDefault = 0;

inline unsigned long readFpcr()
{
    unsigned long w;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
    return w;
}
inline unsigned long readFpsr()
{
    unsigned long w;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(w));
    return w;
}
inline void writeFpcr(unsigned long w) { __asm__ __volatile__("msr fpcr, %0" : : "r"(w) : "memory"); }
inline void writeFpsr(unsigned long w) { __asm__ __volatile__("msr fpsr, %0" : : "r"(w) : "memory"); }

#endif

struct Seen {
    unsigned long before, after, flagsBefore, flagsAfter;
};

// Nothing but the call runs under the hostile word: gtest itself is not
// written for it.
template <class Call>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
Seen underHostileWord(Call call)
{
    Seen seen = {};
#if defined(__SSE2__) || defined(_M_X64)
    writeWord(kHostile);
    seen.before = readWord();
    call();
    seen.after = readWord();
    writeWord(kDefault);
#elif defined(__aarch64__)
    writeFpcr(kHostile);
    writeFpsr(kHostileFlags);
    seen.before = readFpcr();
    seen.flagsBefore = readFpsr();
    call();
    seen.flagsAfter = readFpsr();
    seen.after = readFpcr();
    writeFpcr(kDefault);
    writeFpsr(0);
#else
    call();
#endif
    return seen;
}

// What went wrong with the word around the call: "" when it was in force
// during the call and the caller got it back exactly, flags and all.
inline std::string problems(const Seen &seen)
{
    std::ostringstream out;
    out << std::hex;
    if (seen.after != seen.before)
        out << "control word not restored: " << seen.before << " before, " << seen.after << " after. ";
    if (seen.flagsAfter != seen.flagsBefore)
        out << "status flags not restored: " << seen.flagsBefore << " before, " << seen.flagsAfter << " after. ";
    // The hostile word really was in force (an aarch64 core may lack the trap enables).
#if defined(__SSE2__) || defined(_M_X64)
    if (seen.before != kHostile)
        out << "the hostile word was not in force: " << seen.before << ". ";
#elif defined(__aarch64__)
    if ((seen.before & ~0x9F00ul) != (kHostile & ~0x9F00ul) ||
        (seen.flagsBefore & kHostileFlags) != kHostileFlags)
        out << "the hostile word was not in force: " << seen.before << ", flags " << seen.flagsBefore << ". ";
#endif
    return out.str();
}

} // namespace fpenv

#endif
