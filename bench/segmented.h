// segmented.h -- the segments the Segments rows are timed on, the same for
// the benchmark and the timing host: 20,000 series of 50 to 5,000 bars
// (seeded) end to end in Arrow's list layout, and a validity bitmap with 1 %
// of the values missing at random.
#ifndef QUENDRAL_BENCH_SEGMENTED_H
#define QUENDRAL_BENCH_SEGMENTED_H

#include "QuendralStream.h"
#include "reference.h"

#include <cstdint>
#include <vector>

namespace bench {

struct Segmented {
    static const int kCount = 20000;
    std::vector<float> values, out;
    std::vector<std::int64_t> offsets;
    std::vector<unsigned char> bitmap;
    std::vector<QuendralState> states;
    Segmented() : offsets(1, 0), states(kCount)
    {
        ref::Generator gen(24);
        for (int k = 0; k < kCount; ++k)
            offsets.push_back(offsets.back() + 50 + std::int64_t(gen.next() % 4951));
        values = ref::Generator(25).prices(std::size_t(offsets.back()));
        out.resize(values.size());
        bitmap.assign((values.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < values.size(); ++i)
            if (gen.next() % 100 != 0)
                bitmap[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    }
    // Series k: its first value and its length.
    std::size_t at(int k) const { return std::size_t(offsets[std::size_t(k)]); }
    int length(int k) const { return int(offsets[std::size_t(k) + 1] - offsets[std::size_t(k)]); }
};

} // namespace bench

#endif
