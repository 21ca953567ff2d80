// Nothing is read or written outside the arrays, shown by the hardware: each
// array is put against a page that may not be touched at all, just after its
// last value or just before its first, so a read ahead past input[count - 1],
// a read of input[-1] or a write past output[count - 1] faults at once.
// Every count around the read-ahead of 16 values and its blocks of 4, with
// warm-ups ending anywhere in them. The pages are the system's own (mmap,
// VirtualAlloc), so this holds under wine and qemu as natively.
#include "Quendral.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Usable pages with an inaccessible page on each side.
class Fenced {
public:
    explicit Fenced(std::size_t usablePages)
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        size_ = (usablePages + 2) * page_;
        base_ = static_cast<char *>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        ok_ = base_ && VirtualProtect(base_, page_, PAGE_NOACCESS, &old) &&
              VirtualProtect(base_ + size_ - page_, page_, PAGE_NOACCESS, &old);
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (usablePages + 2) * page_;
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
        ok_ = base_ && mprotect(base_, page_, PROT_NONE) == 0 &&
              mprotect(base_ + size_ - page_, page_, PROT_NONE) == 0;
#endif
    }

    ~Fenced()
    {
#ifdef _WIN32
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_)
            munmap(base_, size_);
#endif
    }

    Fenced(const Fenced &) = delete;
    Fenced &operator=(const Fenced &) = delete;

    bool ok() const { return ok_; }
    // n floats that end where the upper fence starts, or start where the
    // lower one ends.
    float *atEnd(std::size_t n) { return reinterpret_cast<float *>(base_ + size_ - page_) - n; }
    float *atStart() { return reinterpret_cast<float *>(base_ + page_); }

private:
    std::size_t page_ = 0, size_ = 0;
    char *base_ = nullptr;
    bool ok_ = false;
};

const int kMaxCount = 48;

TEST(Pages, NothingIsTouchedBeyondEitherEndOfEitherArray)
{
    Fenced in(1), out(1);
    ASSERT_TRUE(in.ok() && out.ok()) << "could not fence pages";
    const std::vector<float> walk = ref::Generator(41).walk(kMaxCount, 20.0f, 0.1);

    for (int count = 1; count <= kMaxCount; ++count) {
        const std::vector<float> series(walk.begin(), walk.begin() + count);
        for (bool againstEnd : {true, false}) {
            float *input = againstEnd ? in.atEnd(count) : in.atStart();
            float *output = againstEnd ? out.atEnd(count) : out.atStart();
            std::copy(series.begin(), series.end(), input);
            for (int period : {0, 1, 2, 3, 5, 8, 13, 20}) {
                ASSERT_EQ(Quendral(input, period, 3, 1.5f, count, output), count);
                const std::vector<float> got(output, output + count);
                ASSERT_EQ(ref::firstDifference(got, ref::quendral(series, period, 3, 1.5f)), -1)
                    << "count " << count << ", period " << period;
            }
        }
    }
}

TEST(Pages, InPlaceAgainstTheFence)
{
    Fenced mem(1);
    ASSERT_TRUE(mem.ok()) << "could not fence pages";
    const std::vector<float> walk = ref::Generator(42).walk(kMaxCount, 20.0f, 0.1);
    for (int count = 1; count <= kMaxCount; ++count)
        for (bool againstEnd : {true, false}) {
            float *buf = againstEnd ? mem.atEnd(count) : mem.atStart();
            std::vector<float> expected(walk.begin(), walk.begin() + count);
            std::copy(expected.begin(), expected.end(), buf);
            ref::quendral(expected.data(), 0, 3, 1.5f, count, expected.data());
            ASSERT_EQ(Quendral(buf, 0, 3, 1.5f, count, buf), count);
            ASSERT_EQ(ref::firstDifference(std::vector<float>(buf, buf + count), expected), -1)
                << "count " << count;
        }
}

} // namespace
