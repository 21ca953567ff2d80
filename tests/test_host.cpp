// A host's view of the library: load it by file name, resolve Quendral by
// name and call it through a pointer of the documented type, written here
// afresh rather than taken from the header. On 32-bit Windows the call is
// also made by hand, argument by argument, to show the cdecl contract: the
// caller pushes six 32-bit slots and removes them itself.
//
//   test_host LIBRARY-FILE
#include "reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Input and output a few bytes apart in one block of memory, as a host that
// computes addresses can pass them: one of the two is then not aligned for
// float, and C++ could not even form the pointer the library receives here.
// The library must give what the definition gives over those bytes.
class Bytes {
    // Floats at any byte, indexed like an array of them.
    struct Floats {
        unsigned char *at;

        struct Element {
            unsigned char *at;
            operator float() const
            {
                float v;
                std::memcpy(&v, at, sizeof v);
                return v;
            }
            void operator=(float v) { std::memcpy(at, &v, sizeof v); }
        };
        Element operator[](int i) const { return Element{at + 4 * std::ptrdiff_t(i)}; }
    };

public:
    // The input `align` bytes past a multiple of 8, the output `shift` bytes from it.
    Bytes(const std::vector<float> &series, int shift, int align = 0)
        : count_(int(series.size())), in_(64 + align + (shift < 0 ? -shift : 0)), out_(in_ + shift),
          mem_(std::size_t(count_) * 4 + 2 * 64 + 8 + (shift < 0 ? -shift : shift), 0xA5)
    {
        std::memcpy(&mem_[in_], series.data(), series.size() * 4);
        expected_ = mem_;
    }

    // Quendral through the host's pointer, the definition over a copy of the
    // bytes; the index of the first byte that differs, or -1.
    long firstDifference(HostFn fn, int period, int rsPeriod, float multiplier)
    {
        ref::quendralOver(Floats{&expected_[in_]}, Floats{&expected_[out_]}, period, rsPeriod,
                          multiplier, count_);
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mem_.data());
        if (fn(reinterpret_cast<const float *>(base + in_), period, rsPeriod, multiplier, count_,
               reinterpret_cast<float *>(base + out_)) != count_)
            return -2;
        for (std::size_t i = 0; i < mem_.size(); ++i)
            if (mem_[i] != expected_[i])
                return long(i);
        return -1;
    }

    // output[i] as the definition leaves it.
    std::uint32_t expectedBits(int i) const
    {
        std::uint32_t u;
        std::memcpy(&u, &expected_[out_ + 4 * std::size_t(i)], 4);
        return u;
    }

    // Where the byte `at` lies, and in the output the word there in both.
    std::string where(long at) const
    {
        if (at < 0)
            return at == -2 ? "the call did not compute" : "";
        const long into = at - long(out_), i = into / 4;
        char text[96];
        if (into < 0 || out_ + 4 * std::size_t(i) + 4 > mem_.size()) {
            std::snprintf(text, sizeof text, "byte %ld from the output's start changed", into);
            return text;
        }
        std::uint32_t got = 0, want = 0;
        std::memcpy(&got, &mem_[out_ + 4 * std::size_t(i)], 4);
        std::memcpy(&want, &expected_[out_ + 4 * std::size_t(i)], 4);
        std::snprintf(text, sizeof text, "first differing byte in output[%ld]: %08lx, expected %08lx", i,
                      static_cast<unsigned long>(got), static_cast<unsigned long>(want));
        return text;
    }

private:
    int count_;
    std::size_t in_, out_;
    std::vector<unsigned char> mem_, expected_;
};

TEST_F(Host, AnOutputAFewBytesBeforeTheInputGoesStepByStep)
{
    // Rising by 2 with each pair swapped, the output 2 bytes before the
    // input: output[i] then covers the upper half of input[i - 1] and the
    // lower half of input[i], which the next step reads. Read ahead, output[2]
    // would be 0xc297ff91 and every value from there on would differ.
    std::vector<float> series;
    for (int k = 0; k < 8; ++k) {
        series.push_back(float(12 + 2 * k));
        series.push_back(float(11 + 2 * k));
    }
    series.push_back(28.0f);
    Bytes bytes(series, -2);
    const long at = bytes.firstDifference(fn_, 0, 1, 1.0f);
    EXPECT_EQ(bytes.expectedBits(2), 0xc297ff90u);
    EXPECT_EQ(at, -1) << bytes.where(at);
}

TEST_F(Host, ArraysAnyNumberOfBytesApartGiveTheDefinedValues)
{
    // Each shift in bytes on either side of the input, within a float of it
    // (step by step), further (read ahead) and around the read-ahead's reach
    // of 16 floats; at every alignment of the input.
    const std::vector<float> walk = ref::Generator(33).walk(300, 50.0f, 0.1);
    for (int shift : {-1, -2, -3, -4, -5, -6, -7, -9, -63, 1, 2, 3, 5, 6, 7, 61, 62, 63, 65, 66, 67})
        for (int align = 0; align < 8; ++align)
            for (int period : {0, 3}) {
                Bytes bytes(walk, shift, align);
                const long at = bytes.firstDifference(fn_, period, 2, 1.5f);
                EXPECT_EQ(at, -1) << "output " << shift << " bytes from the input at " << align
                                  << " past 8, period " << period << ": " << bytes.where(at);
            }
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
