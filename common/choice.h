// choice.h -- which lanes QuendralSweep and QuendralStream run on, from
// what the processor and the system say and what the environment asks for:
// the one place where that is decided. Pure functions of those words, so
// that the tests can put to them words no machine at hand gives (a
// processor with AVX2 under a system that does not save its registers), and
// the asking itself, once per process. Not installed.
#ifndef QUENDRAL_CHOICE_H
#define QUENDRAL_CHOICE_H

#if !defined(__wasm__)
#include <stdlib.h>
#include <string.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace quendral_lanes {

// The lane paths, as bits of the set a machine runs. Scalar runs anywhere,
// so a set is never empty.
enum Lanes : unsigned { kNoLanes = 0, kScalar = 1, kSse2 = 2, kAvx2 = 4, kNeon = 8, kSimd128 = 16 };

// A path's row in a library's table of lane paths (lanetypes.h's
// LaneTable): its bit's position. Not for kNoLanes.
const int kLaneTypes = 5;
constexpr int rowOf(Lanes lanes) { return __builtin_ctz(lanes); }

// What x86's cpuid and xgetbv say, as the words they return.
struct X86Words {
    unsigned maxLeaf;  // cpuid leaf 0, eax: the highest leaf there is
    unsigned leaf1Ecx; // cpuid leaf 1, ecx: OSXSAVE (bit 27), AVX (bit 28)
    unsigned leaf7Ebx; // cpuid leaf 7 subleaf 0, ebx: AVX2 (bit 5); 0 if maxLeaf < 7
    unsigned xcr0;     // xgetbv(0), low word; 0 unless OSXSAVE
};

const unsigned kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2Bit = 1u << 5;
// XCR0: the system saves the XMM (bit 1) and the upper YMM halves (bit 2) on
// a thread switch. Without bit 2 a thread's YMM registers are another's.
const unsigned kXcr0SseYmm = 6u;

// The paths an x86 processor with SSE2 runs: AVX2 only where the processor
// has AVX and AVX2 and the system has said, through xgetbv, that it saves
// the 256-bit registers.
inline unsigned x86Lanes(const X86Words &w)
{
    unsigned runs = kScalar | kSse2;
    const bool systemSavesYmm = (w.leaf1Ecx & kOsxsave) && (w.xcr0 & kXcr0SseYmm) == kXcr0SseYmm;
    if (systemSavesYmm && (w.leaf1Ecx & kAvx) && w.maxLeaf >= 7 && (w.leaf7Ebx & kAvx2Bit))
        runs |= kAvx2;
    return runs;
}

// strcmp(a, b) == 0. The WebAssembly module is built without a C library,
// so it has a loop of its own; everywhere else, strcmp. GCC 12.2 for 32-bit
// x86 (Debian's i686-w64-mingw32-g++ 12 and g++ -m32), at -O3 or at -O2
// -fpeel-loops, miscompiles chooseLanes with the loop: in
// `runs & n.lanes ? n.lanes : kNoLanes` a peephole2 of the i386 back end
// drops the copy of runs into the and's register by moving the load of
// n.lanes to another register, but leaves the and reading the old one,
// which holds what the loop left there (the last character compared, or
// the name's pointer): a name that matches gives kNoLanes, or a path the
// set does not have. -fno-peephole2 gives the right code. The tests build
// this header for 32-bit mingw at -O3 (test_sweep.cpp).
inline bool sameName(const char *a, const char *b)
{
#if defined(__wasm__)
    for (; *a == *b; ++a, ++b)
        if (*a == '\0')
            return true;
    return false;
#else
    return strcmp(a, b) == 0;
#endif
}

// The path a call runs: the widest of `runs` when nothing is forced (null or
// empty), else the one named, if it is in `runs`; kNoLanes for any other
// name, so that a forced path never quietly becomes another.
inline Lanes chooseLanes(const char *forced, unsigned runs)
{
    if (forced == nullptr || *forced == '\0') {
        const Lanes widestFirst[] = {kAvx2, kSse2, kNeon, kSimd128};
        for (Lanes lanes : widestFirst)
            if (runs & lanes)
                return lanes;
        return kScalar;
    }
    const struct {
        const char *name;
        Lanes lanes;
    } names[] = {{"scalar", kScalar}, {"sse2", kSse2}, {"avx2", kAvx2}, {"neon", kNeon}, {"simd128", kSimd128}};
    for (const auto &n : names)
        if (sameName(forced, n.name))
            return (runs & n.lanes) ? n.lanes : kNoLanes;
    return kNoLanes;
}

} // namespace quendral_lanes

namespace {

// The path the environment variable `name` forces, if any. A WebAssembly
// module has no environment (and no C library to read one): its lanes are
// the ones it was built with, and the host picks the module.
inline const char *forcedLanes(const char *name)
{
#if defined(__wasm__)
    (void)name;
    return nullptr;
#else
    return getenv(name);
#endif
}

// The lane paths this machine runs, asked of the processor and the system.
inline unsigned machineLanes()
{
    using namespace quendral_lanes;
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    X86Words w = {0, 0, 0, 0};
#if defined(__GNUC__)
    unsigned a, b, c, d;
    w.maxLeaf = __get_cpuid_max(0, 0);
    if (w.maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d))
        w.leaf1Ecx = c;
    if (w.maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        w.leaf7Ebx = b;
    }
    // xgetbv is an invalid instruction unless the system has enabled it.
    if (w.leaf1Ecx & kOsxsave) {
        unsigned high;
        __asm__ __volatile__("xgetbv" : "=a"(w.xcr0), "=d"(high) : "c"(0));
    }
#endif
    return x86Lanes(w);
#elif defined(__aarch64__)
    return kScalar | kNeon;
#elif defined(__wasm_simd128__)
    // An engine without simd128 refuses the whole module at validation, so
    // a module built with it runs its lanes wherever it runs at all.
    return kScalar | kSimd128;
#else
    return kScalar;
#endif
}

// machineLanes() once per process (per library: each has its own word):
// under a hypervisor every cpuid is a trap, which costs more than a small
// call's arithmetic. 0 until asked (the set always has scalar). A plain word
// written and read atomically, rather than a static needing a guard and so
// the C++ runtime; threads that ask at once all find the same answer, and
// any of them may store it.
inline unsigned lanesOfThisMachine()
{
    static unsigned detected = 0;
    unsigned runs = __atomic_load_n(&detected, __ATOMIC_RELAXED);
    if (runs == 0) {
        runs = machineLanes();
        __atomic_store_n(&detected, runs, __ATOMIC_RELAXED);
    }
    return runs;
}

} // namespace

#endif
