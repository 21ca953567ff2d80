// reserved.h -- address space past 2^31 floats, for the tests of 64-bit
// indexes: a reservation of the system's own (mmap, VirtualAlloc) that
// costs no memory, of which only the part from `from` on may be touched;
// the pages before it fault on any access. Pages read before any write are
// the system's zero page: gigabytes of zeros read cost no memory either.
// Only the 64-bit targets have the room: 64-bit Linux (natively, under qemu
// and under AddressSanitizer, which leaves the program's own mappings
// alone) and 64-bit Windows (under wine).
#ifndef QUENDRAL_TESTS_RESERVED_H
#define QUENDRAL_TESTS_RESERVED_H

#include <cstddef>
#include <cstdint>

#if (defined(__linux__) || defined(_WIN32)) && UINTPTR_MAX > 0xFFFFFFFFu
#define QUENDRAL_TESTS_RESERVED 1

#if defined(__linux__)
#include <sys/mman.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

class Reserved {
public:
    // Bytes [from, bytes) readable, and writable too unless readOnly.
    Reserved(std::size_t bytes, std::size_t from, bool readOnly = false) : bytes_(bytes)
    {
#if defined(__linux__)
        void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
        const int access = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
        if (base_ && mprotect(base_ + from, bytes - from, access) != 0)
            release();
        // Zeros read in 2 MB pages where the system has them: a fault for
        // each 4 KB page would cost more than the reads.
        if (base_ && readOnly)
            madvise(base_ + from, bytes - from, MADV_HUGEPAGE);
#else
        base_ = static_cast<char *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
        const DWORD access = readOnly ? PAGE_READONLY : PAGE_READWRITE;
        if (base_ && !VirtualAlloc(base_ + from, bytes - from, MEM_COMMIT, access))
            release();
#endif
    }
    ~Reserved() { release(); }
    Reserved(const Reserved &) = delete;
    Reserved &operator=(const Reserved &) = delete;
    char *base() const { return base_; }

private:
    void release()
    {
        if (!base_)
            return;
#if defined(__linux__)
        munmap(base_, bytes_);
#else
        VirtualFree(base_, 0, MEM_RELEASE);
#endif
        base_ = nullptr;
    }
    std::size_t bytes_;
    char *base_;
};

#endif

#endif
