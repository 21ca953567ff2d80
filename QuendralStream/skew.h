// skew.h -- many symbols' series one after another (Feed, FeedDoubles):
// which symbols go to the lanes and which one by one, and the skew of the
// lanes' starts for series whose length is near a multiple of 4 KB. Any
// symbol may take either way, and any split of a series between them: they
// give the same bits. Included by QuendralStream.cpp alone.
#ifndef QUENDRAL_STREAM_SKEW_H
#define QUENDRAL_STREAM_SKEW_H

#include "frames.h"
#include "state.h"

namespace {

using namespace quendral_stream;


// Series whose length in bytes is within a cache line of a multiple of
// 4 KB put every lane's bar t, its input and its output, at the same
// address modulo 4 KB, and the lanes' loads then wait on each other's
// stores: without the skew a Feed of 256 symbols of 4,096 bars took about
// 1.5 times as long a value as one of 4,112 (bench_stream.cpp's
// FeedOfLength rows). A group of lanes then starts each of its series a
// line further on than the one before (kSkew bytes): lane j takes bars
// [j * skew, j * skew + n) in the vectors, and the bars before and after
// them one by one. Only for series long enough that those bars cost less
// than the waits.
const int kSkew = 64;
const int64_t kSkewFrom = 1024;

inline bool lanesAlias(int64_t count, size_t size)
{
    const size_t into = size_t(count) * size % 4096;
    return count >= kSkewFrom && (into < size_t(kSkew) || 4096 - into < size_t(kSkew));
}

inline void setInputs(Frame &f, const float *in) { f.in = in; }
inline void setInputs(Frame &f, const double *in) { f.doubles = in; }

// Series one after another (Feed, FeedDoubles): the symbols that fill the
// lanes' vectors go to the lanes, and the few past the last full vector (all
// of them, without vectors) one by one, through the read-ahead of a single
// series, which runs a chain about a third faster than a lane of its own.
// Any symbol may take either way, and any split of a series between them:
// they give the same bits.
template <class In, class One>
void splitSeries(const LanePaths &lanes, Frame &f, const In *in, One one)
{
    const int inLanes = lanes.width > 1 ? f.symbols - f.symbols % lanes.width : 0;
    const size_t count = size_t(f.count);
    auto at = [&](int k, size_t t) { return f.out ? f.out + size_t(k) * count + t : nullptr; };
    // Bars [from, to) of symbol k, one by one.
    auto piece = [&](int k, size_t from, size_t to) {
        one(f.states + k, in + size_t(k) * count + from, int64_t(to - from), at(k, from));
    };
    for (int k = inLanes; k < f.symbols; ++k)
        piece(k, 0, count);
    int k = 0;
    const int group = lanes.width * kStreamVectors;
    const size_t skew = kSkew / sizeof(In), lead = size_t(group - 1) * skew;
    if (lanesAlias(f.count, sizeof(In)) && count >= 2 * lead)
        for (; inLanes - k >= group; k += group) {
            for (int j = 1; j < group; ++j)
                piece(k + j, 0, size_t(j) * skew);
            Frame g = f;
            g.states = f.states + k, g.symbols = group, g.count = int64_t(count - lead);
            setInputs(g, in + size_t(k) * count);
            g.out = at(k, 0), g.laneStride = count + skew;
            lanes.frames(g);
            for (int j = 0; j < group - 1; ++j)
                piece(k + j, size_t(j) * skew + size_t(g.count), count);
        }
    if (inLanes - k > 0) {
        f.states += k, f.symbols = inLanes - k;
        setInputs(f, in + size_t(k) * count);
        if (f.out)
            f.out += size_t(k) * count;
        lanes.frames(f);
    }
}

} // namespace

#endif
