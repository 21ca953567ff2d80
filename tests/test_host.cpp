// A host's view of the library: load it by file name, resolve Quendral by
// name and call it through a pointer of the documented type, written here
// afresh rather than taken from the header. On 32-bit Windows the call is
// also made by hand, argument by argument, to show the cdecl contract: the
// caller pushes six 32-bit slots and removes them itself.
//
//   test_host LIBRARY-FILE
#include "reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
typedef int(__cdecl *HostFn)(const float *, int, int, float, int, float *);
#else
typedef int (*HostFn)(const float *, int, int, float, int, float *);
#endif

std::string gLibrary;

class Host : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gLibrary.empty()) << "usage: test_host LIBRARY-FILE";
#ifdef _WIN32
        module_ = LoadLibraryA(gLibrary.c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibrary(" << gLibrary << ") failed: " << GetLastError();
        fn_ = reinterpret_cast<HostFn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "Quendral")));
#else
        module_ = dlopen(gLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        fn_ = reinterpret_cast<HostFn>(dlsym(module_, "Quendral"));
#endif
        ASSERT_NE(fn_, nullptr) << "no export named Quendral in " << gLibrary;
    }

    void TearDown() override
    {
#ifdef _WIN32
        if (module_)
            FreeLibrary(module_);
#else
        if (module_)
            dlclose(module_);
#endif
    }

#ifdef _WIN32
    HMODULE module_ = nullptr;
#else
    void *module_ = nullptr;
#endif
    HostFn fn_ = nullptr;
};

TEST_F(Host, CallsByNameGiveTheDefinedValues)
{
    const std::vector<float> worked = {2, 4, 6, 8, 10};
    std::vector<float> out(5);
    EXPECT_EQ(fn_(worked.data(), 3, 1, 0.0f, 5, out.data()), 5);
    EXPECT_EQ(out, (std::vector<float>{2, 4, 6, 8, 9}));

    // The multiplier arrives as the float it was, in its own slot: 0.1f is
    // not the double 0.1, and a wrong slot would shift every argument after it.
    const std::vector<float> walk = ref::Generator(31).walk(1000);
    out.assign(walk.size(), 0.0f);
    EXPECT_EQ(fn_(walk.data(), 10, 5, 0.1f, int(walk.size()), out.data()), int(walk.size()));
    EXPECT_EQ(ref::firstDifference(out, ref::quendral(walk, 10, 5, 0.1f)), -1);

    EXPECT_EQ(fn_(walk.data(), 10, 5, 0.1f, 0, out.data()), 0);
}

#ifdef _WIN32
TEST_F(Host, TheExportIsOrdinalOne)
{
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module_, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void *>(fn_));
    EXPECT_EQ(GetProcAddress(module_, "_Quendral"), nullptr);
    EXPECT_EQ(GetProcAddress(module_, "Quendral@24"), nullptr);
}
#endif

#if defined(_WIN32) && defined(__i386__)

// The six arguments, as 32-bit slots in the order of the call.
struct Frame {
    const float *input;
    int period, rsPeriod;
    float multiplier;
    int count;
    float *output;
    HostFn fn;
    unsigned skew; // bytes below 16-byte alignment at the call
};

struct Outcome {
    int result;
    int moved; // how far the callee moved the stack pointer: 0 for cdecl, 24 for stdcall
};

Outcome callByHand(const Frame *f)
{
    Outcome o;
    __asm__ __volatile__(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 28(%%edi), %%esp\n\t"
        "pushl 20(%%edi)\n\t" // output
        "pushl 16(%%edi)\n\t" // count
        "pushl 12(%%edi)\n\t" // multiplier, the float's own bits
        "pushl 8(%%edi)\n\t"  // rsPeriod
        "pushl 4(%%edi)\n\t"  // period
        "pushl 0(%%edi)\n\t"  // input
        "movl %%esp, %%ebx\n\t"
        "call *24(%%edi)\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%ebx, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(o.result), "=d"(o.moved)
        : "D"(f)
        : "ebx", "ecx", "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
          "xmm6", "xmm7");
    return o;
}

TEST_F(Host, CdeclTheCallerPopsSixSlotsFromAnyStackAlignment)
{
    const std::vector<float> walk = ref::Generator(32).walk(500);
    const std::vector<float> expected = ref::quendral(walk, 7, 3, 1.25f);
    for (unsigned skew : {0u, 4u, 8u, 12u}) {
        std::vector<float> out(walk.size(), 0.0f);
        const Frame f = {walk.data(), 7, 3, 1.25f, int(walk.size()), out.data(), fn_, skew};
        const Outcome o = callByHand(&f);
        EXPECT_EQ(o.moved, 0) << "the callee removed " << o.moved << " bytes of arguments";
        EXPECT_EQ(o.result, int(walk.size())) << "skew " << skew;
        EXPECT_EQ(ref::firstDifference(out, expected), -1) << "skew " << skew;
    }
}

#endif

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        gLibrary = argv[1];
    return RUN_ALL_TESTS();
}
