// QuendralStreamSegments and SegmentsDoubles against Quendral: each
// segment's valid values, taken in one call or split across several, must
// give bar for bar what Quendral gives for the series of those values alone,
// each missing value a quiet NaN, and each state the bytes that Feed of the
// valid values leaves (but for which NaN its averages hold), on every lane
// path (each forced through QUENDRAL_STREAM_LANES). A refused call writes
// nothing.
#include "Quendral.h"
#include "QuendralStream.h"
#include "reference.h"
#include "states.h"
#include "sweep_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

const float kPoison = ref::fromBits(0x7FA5A5A5u);
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::uint32_t kMissingBits = 0x7FC00000u;

// A NaN matches a NaN (which of two NaNs an operation passes on is defined
// by neither call); a missing value's NaN is exactly kMissingBits.
bool same(float got, float expected)
{
    return ref::bitsOf(got) == ref::bitsOf(expected) ||
           (ref::sameBits(got, expected) && ref::bitsOf(got) != ref::bitsOf(kPoison));
}

struct Segment {
    int period, rsPeriod;
    float multiplier;
    std::vector<float> values;  // every value, the valid ones and the missing
    std::vector<double> wide;   // the same, as doubles that round to them
    std::vector<bool> valid;
    std::vector<float> got;     // what the calls wrote at each value
};

// A double within a quarter of an ulp of f, which rounds to f.
double near(float f, ref::Generator &gen)
{
    const float up = std::nextafter(f, std::numeric_limits<float>::infinity());
    if (!std::isfinite(f) || !std::isfinite(up) || gen.next() % 2)
        return static_cast<double>(f);
    return static_cast<double>(f) + (static_cast<double>(up) - static_cast<double>(f)) * 0.25;
}

// How the missing values fall: one by one, in runs of up to `run` values
// (which end vector blocks and stretches of the bitmap in every place), and
// whether the first and the last values of each segment are missing too.
struct Gaps {
    int run;
    bool ends;
};

// Lengths around what matters: 0, 1, the period and the bar after it, and
// random ones up to maxLength. missing < 0: no bitmap.
std::vector<Segment> segmentsOf(int count, int maxLength, double missing, std::uint64_t seed, Gaps gaps = {1, false})
{
    ref::Generator gen(seed);
    const int periods[] = {0, 1, 2, 5, 14, 40};
    const int rsPeriods[] = {0, 1, 9, 14, 200};
    const float multipliers[] = {0.0f, 1.0f, 2.0f, 0.7f, -1.5f, kNaN};
    std::vector<Segment> all;
    for (int k = 0; k < count; ++k) {
        Segment s;
        s.period = periods[gen.next() % 6], s.rsPeriod = rsPeriods[gen.next() % 5];
        s.multiplier = multipliers[gen.next() % 6];
        const int lengths[] = {0, 1, s.period, s.period + 1, int(gen.next() % std::uint64_t(maxLength + 1))};
        const int n = lengths[gen.next() % 5];
        s.values = gen.walk(std::size_t(n), 20.0f + float(k), 0.05);
        for (float &v : s.values) // a valid NaN or infinity is a value
            if (gen.next() % 64 == 0)
                v = gen.next() % 2 ? kNaN : -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            s.wide.push_back(near(s.values[i], gen));
            s.valid.push_back(missing < 0 || gen.uniform() >= missing);
            for (int r = gaps.run > 1 ? int(gen.next() % std::uint64_t(gaps.run)) : 0; !s.valid.back() && r > 0 &&
                                                                                    i + 1 < s.values.size();
                 --r)
                s.wide.push_back(near(s.values[++i], gen)), s.valid.push_back(false);
        }
        if (missing >= 0 && gaps.ends && n > 0)
            s.valid.front() = s.valid.back() = false;
        s.got.assign(std::size_t(n), kPoison);
        all.push_back(s);
    }
    return all;
}

// What Quendral writes for the valid values alone, at the places of the
// values, the missing ones kMissingBits.
std::vector<float> expectedOf(const Segment &s)
{
    std::vector<float> series;
    for (std::size_t i = 0; i < s.values.size(); ++i)
        if (s.valid[i])
            series.push_back(s.values[i]);
    std::vector<float> averages(series.size(), kPoison);
    if (!series.empty())
        Quendral(series.data(), s.period, s.rsPeriod, s.multiplier, int(series.size()), averages.data());
    std::vector<float> out;
    std::size_t j = 0;
    for (std::size_t i = 0; i < s.values.size(); ++i)
        out.push_back(s.valid[i] ? averages[j++] : ref::fromBits(kMissingBits));
    return out;
}

// The state Feed leaves after the valid values alone.
QuendralState fedState(const Segment &s)
{
    QuendralState st;
    QuendralStreamStart(&st, s.period, s.rsPeriod, s.multiplier);
    std::vector<float> series;
    for (std::size_t i = 0; i < s.values.size(); ++i)
        if (s.valid[i])
            series.push_back(s.values[i]);
    if (!series.empty())
        QuendralStreamFeed(&st, 1, series.data(), int(series.size()), nullptr);
    return st;
}

std::vector<unsigned char> bytesOf(const QuendralState &s) { return std::vector<unsigned char>(s.opaque, s.opaque + sizeof s); }

// One call over bars [from[k], to[k]) of each segment, with `lead` values
// before the first segment (the first offset past 0, values no segment
// takes, whose outputs must stay as they are) and the bitmap `shift` bytes
// into its array, exactly as long as it must be.
int call(std::vector<QuendralState> &states, std::vector<Segment> &segs, const std::vector<std::size_t> &from,
         const std::vector<std::size_t> &to, bool doubles, bool bitmap, bool write, ref::Generator &gen,
         std::string &damage)
{
    const std::size_t lead = std::size_t(gen.next() % 5), shift = std::size_t(gen.next() % 2);
    std::vector<std::int64_t> offsets = {std::int64_t(lead)};
    for (std::size_t k = 0; k < segs.size(); ++k)
        offsets.push_back(offsets.back() + std::int64_t(to[k] - from[k]));
    const std::size_t extent = std::size_t(offsets.back());
    std::vector<float> values(extent, 7.0f);
    std::vector<double> wide(extent, 7.0);
    std::vector<unsigned char> bits(shift + (extent + 7) / 8, 0);
    for (std::size_t i = 0; i < lead; ++i)
        if (gen.next() % 2)
            bits[shift + i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    for (std::size_t k = 0; k < segs.size(); ++k)
        for (std::size_t i = from[k]; i < to[k]; ++i) {
            const std::size_t at = std::size_t(offsets[k]) + i - from[k];
            values[at] = segs[k].values[i], wide[at] = segs[k].wide[i];
            if (segs[k].valid[i])
                bits[shift + at / 8] |= static_cast<unsigned char>(1u << (at % 8));
        }
    std::vector<float> out(extent + 1, kPoison);
    const unsigned char *validity = bitmap ? bits.data() + shift : nullptr;
    float *outputs = write ? out.data() : nullptr;
    const int S = int(segs.size());
    const int got = doubles ? QuendralStreamSegmentsDoubles(states.data(), S, wide.data(), offsets.data(), validity, outputs)
                            : QuendralStreamSegments(states.data(), S, values.data(), offsets.data(), validity, outputs);
    for (std::size_t i = 0; i < lead; ++i)
        if (ref::bitsOf(out[i]) != ref::bitsOf(kPoison))
            damage += "an output before the first offset was written; ";
    if (ref::bitsOf(out[extent]) != ref::bitsOf(kPoison))
        damage += "an output past the last offset was written; ";
    for (std::size_t k = 0; k < segs.size() && write; ++k)
        for (std::size_t i = from[k]; i < to[k]; ++i)
            segs[k].got[i] = out[std::size_t(offsets[k]) + i - from[k]];
    return got;
}

struct Case {
    const char *what;
    int segments, maxLength;
    double missing; // the share of missing values; below 0, no bitmap
    int calls;      // each segment split at random places into this many
    bool doubles, write;
    Gaps gaps = {1, false};
};

const Case kCases[] = {
    {"one segment", 1, 700, -1, 1, false, true},
    {"a few, no bitmap", 5, 300, -1, 1, false, true},
    {"many, every bit set", 70, 600, 0.0, 1, false, true},
    {"many, 1 % missing", 70, 600, 0.01, 1, false, true},
    {"many, a third missing", 70, 400, 0.33, 1, false, true},
    {"many, every value missing", 40, 100, 1.0, 1, false, true},
    {"many, split over three calls", 70, 600, 0.05, 3, false, true},
    {"doubles, split, missing", 70, 600, 0.05, 3, true, true},
    {"doubles, no bitmap", 40, 600, -1, 1, true, true},
    {"warming only, split", 50, 500, 0.1, 2, false, false},
    {"doubles warming only", 50, 500, 0.1, 1, true, false},
    // Segments long enough for the lanes to run past many blocks, lanes
    // taking new segments while others are midway, missing values in runs
    // and at the ends of segments.
    {"long ones, 1 % missing", 30, 3000, 0.01, 1, false, true},
    {"long ones, runs missing, split", 30, 3000, 0.02, 2, false, true, {9, false}},
    {"missing at both ends", 70, 300, 0.05, 1, false, true, {1, true}},
    {"doubles, long, runs missing at the ends", 30, 2000, 0.03, 1, true, true, {6, true}},
    {"long ones warming only, runs missing", 30, 2000, 0.02, 1, false, false, {5, true}},
};

TEST(Segments, EachSegmentGivesQuendralsBitsForItsValidValues)
{
    for (const std::string &path : paths()) {
        lanes::Forced forced(path, lanes::kStream);
        std::uint64_t seed = 1;
        for (const Case &c : kCases)
            for (int plan = 0; plan < 3; ++plan, ++seed) {
                std::vector<Segment> segs = segmentsOf(c.segments, c.maxLength, c.missing, seed, c.gaps);
                std::vector<QuendralState> states(segs.size());
                for (std::size_t k = 0; k < segs.size(); ++k)
                    QuendralStreamStart(&states[k], segs[k].period, segs[k].rsPeriod, segs[k].multiplier);
                ref::Generator gen(seed ^ 0x5E65);
                // Each call takes the next piece of every segment.
                std::vector<std::vector<std::size_t>> cuts(segs.size());
                for (std::size_t k = 0; k < segs.size(); ++k) {
                    cuts[k] = {0, segs[k].values.size()};
                    for (int p = 1; p < c.calls; ++p)
                        cuts[k].push_back(std::size_t(gen.next() % (segs[k].values.size() + 1)));
                    std::sort(cuts[k].begin(), cuts[k].end());
                }
                std::string damage;
                for (int p = 0; p < c.calls; ++p) {
                    std::vector<std::size_t> from, to;
                    for (const std::vector<std::size_t> &ck : cuts)
                        from.push_back(ck[std::size_t(p)]), to.push_back(ck[std::size_t(p) + 1]);
                    ASSERT_EQ(call(states, segs, from, to, c.doubles, c.missing >= 0, c.write, gen, damage), c.segments)
                        << c.what << ", plan " << plan << ", call " << p << ", " << named(path);
                }
                EXPECT_EQ(damage, "") << c.what << ", plan " << plan << ", " << named(path);
                for (std::size_t k = 0; k < segs.size(); ++k) {
                    const QuendralState fed = fedState(segs[k]);
                    ASSERT_TRUE(sameStates(bytesOf(fed), bytesOf(states[k])))
                        << c.what << ", plan " << plan << ": the state of segment " << k << " ("
                        << segs[k].values.size() << " values) differs from Feed's, " << named(path);
                    if (!c.write)
                        continue;
                    const std::vector<float> expected = expectedOf(segs[k]);
                    for (std::size_t i = 0; i < expected.size(); ++i) {
                        const bool ok = segs[k].valid[i] ? same(segs[k].got[i], expected[i])
                                                         : ref::bitsOf(segs[k].got[i]) == kMissingBits;
                        ASSERT_TRUE(ok) << c.what << ", plan " << plan << ", segment " << k << " of "
                                        << segs[k].values.size() << " values (period " << segs[k].period
                                        << "), value " << i << (segs[k].valid[i] ? "" : " (missing)") << ": "
                                        << ref::hex(segs[k].got[i]) << ", expected " << ref::hex(expected[i])
                                        << ", " << named(path);
                    }
                }
            }
    }
}

// ---- Refusals ---------------------------------------------------------------

// Every array of a call in one block of bytes, so that a refusal is seen to
// write nothing anywhere: each case moves an array, or changes the offsets,
// the states or the lanes asked for, from a call that is accepted.
TEST(Segments, BadCallsAreRefusedAndNothingIsWritten)
{
    const int S = 40, n = 30; // segments of n values: enough for any lanes
    const std::size_t kState = sizeof(QuendralState);
    const std::size_t extent = std::size_t(S) * n, bitBytes = (extent + 7) / 8;
    // Where each array starts in the block, in bytes.
    struct Layout {
        std::size_t states, values, offsets, bitmap, outputs;
    };
    const std::size_t vBytes = extent * sizeof(double);
    // Every array at a multiple of 8 bytes, as its type asks.
    auto aligned = [](std::size_t at) { return (at + 7) / 8 * 8; };
    const Layout good = {0, S * kState, S * kState + vBytes, S * kState + vBytes + (S + 1) * 8,
                         aligned(S * kState + vBytes + (S + 1) * 8 + bitBytes) + 8};
    // Past the good call's arrays, room for two that overlap: `first` (the
    // outputs or the states) there, and `second` its last 8 bytes on.
    const std::size_t spare = aligned(good.outputs + extent * sizeof(float) + 64);
    const std::size_t blockBytes = spare + S * kState + extent * sizeof(float) + vBytes + 64;
    auto overlapping = [&](std::size_t Layout::*first, std::size_t Layout::*second) {
        Layout at = good;
        at.*first = spare;
        at.*second = spare + (first == &Layout::states ? S * kState : extent * sizeof(float)) - 8;
        return at;
    };
    enum Change { kNone, kZeroSegments, kNegativeSegments, kNullStates, kNullValues, kNullOffsets,
                  kNegativeFirst, kDecreasing, kBadState, kBadLastState, kHugeExtent, kPastTheEnd, kLanes };
    struct Case {
        const char *what;
        Layout at;
        Change change;
    };
    const Layout outOnValues = overlapping(&Layout::outputs, &Layout::values);
    const Layout outOnStates = overlapping(&Layout::outputs, &Layout::states);
    const Layout outOnOffsets = overlapping(&Layout::outputs, &Layout::offsets);
    const Layout bitmapInOutputs = overlapping(&Layout::outputs, &Layout::bitmap);
    const Layout statesOnValues = overlapping(&Layout::states, &Layout::values);
    const Layout statesOnOffsets = overlapping(&Layout::states, &Layout::offsets);
    const Layout statesOnBitmap = overlapping(&Layout::states, &Layout::bitmap);
    const Case cases[] = {
        {"no segments", good, kZeroSegments},
        {"a negative count of segments", good, kNegativeSegments},
        {"null states", good, kNullStates},
        {"null values", good, kNullValues},
        {"null offsets", good, kNullOffsets},
        {"a negative first offset", good, kNegativeFirst},
        {"an offset less than the one before", good, kDecreasing},
        {"a zeroed state among good ones", good, kBadState},
        {"a bad last state", good, kBadLastState},
        {"values past the address space", good, kHugeExtent},
        {"outputs past the address space", good, kPastTheEnd},
        {"a lane path that is no name", good, kLanes},
        {"outputs overlapping the values", outOnValues, kNone},
        {"outputs overlapping the states", outOnStates, kNone},
        {"outputs overlapping the offsets", outOnOffsets, kNone},
        {"a bitmap overlapping the outputs", bitmapInOutputs, kNone},
        {"states overlapping the values", statesOnValues, kNone},
        {"states overlapping the offsets", statesOnOffsets, kNone},
        {"states overlapping the bitmap", statesOnBitmap, kNone},
    };
    for (const std::string &path : paths()) {
        for (bool doubles : {false, true})
            for (bool bitmap : {false, true})
                for (const Case &c : cases) {
                    lanes::Forced forced(c.change == kLanes ? "mmx" : path, lanes::kStream);
                    std::vector<unsigned char> block(blockBytes, 0xA5);
                    unsigned char *b = block.data();
                    // The good call's contents, each array written in turn:
                    // where two overlap, the later wins, as it would.
                    for (int k = 0; k < S; ++k) {
                        QuendralState st;
                        QuendralStreamStart(&st, 1 + k % 5, 3, 2.0f);
                        std::memcpy(b + c.at.states + std::size_t(k) * kState, &st, kState);
                    }
                    for (std::size_t i = 0; i < extent; ++i) {
                        const float f = 10.0f + float(i % 7);
                        const double d = f;
                        if (doubles)
                            std::memcpy(b + c.at.values + i * 8, &d, 8);
                        else
                            std::memcpy(b + c.at.values + i * 4, &f, 4);
                    }
                    for (int k = 0; k <= S; ++k) {
                        std::int64_t o = std::int64_t(k) * n;
                        if (c.change == kNegativeFirst && k == 0)
                            o = -1;
                        if (c.change == kDecreasing && k == S / 2)
                            o -= n + 1;
                        if (c.change == kHugeExtent && k == S)
                            o = INT64_MAX;
                        std::memcpy(b + c.at.offsets + std::size_t(k) * 8, &o, 8);
                    }
                    for (std::size_t i = 0; i < bitBytes; ++i)
                        b[c.at.bitmap + i] = static_cast<unsigned char>(0xF7 ^ i);
                    if (c.change == kBadState)
                        std::memset(b + c.at.states + 3 * kState, 0, kState);
                    if (c.change == kBadLastState)
                        b[c.at.states + (S - 1) * kState + 29] = 1; // a reserved byte
                    const std::vector<unsigned char> before = block;
                    QuendralState *states = c.change == kNullStates ? nullptr
                                                                    : reinterpret_cast<QuendralState *>(b + c.at.states);
                    const void *values = c.change == kNullValues ? nullptr : b + c.at.values;
                    const std::int64_t *offsets =
                        c.change == kNullOffsets ? nullptr : reinterpret_cast<const std::int64_t *>(b + c.at.offsets);
                    const unsigned char *validity = bitmap || c.at.bitmap != good.bitmap ? b + c.at.bitmap : nullptr;
                    float *outputs = c.change == kPastTheEnd
                                         ? reinterpret_cast<float *>((UINTPTR_MAX - 64) & ~std::uintptr_t(3))
                                         : reinterpret_cast<float *>(b + c.at.outputs);
                    const int segments = c.change == kZeroSegments ? 0 : c.change == kNegativeSegments ? -1 : S;
                    for (bool write : {true, false}) {
                        if (!write && c.at.outputs != good.outputs)
                            continue; // without outputs nothing overlaps them
                        float *out = write ? outputs : nullptr;
                        const int got = doubles ? QuendralStreamSegmentsDoubles(states, segments,
                                                                                static_cast<const double *>(values),
                                                                                offsets, validity, out)
                                                : QuendralStreamSegments(states, segments,
                                                                         static_cast<const float *>(values),
                                                                         offsets, validity, out);
                        const std::string how = std::string(c.what) + (doubles ? ", doubles" : ", floats") +
                                                (bitmap ? ", a bitmap" : "") + (write ? "" : ", no outputs") +
                                                ", " + named(path);
                        if (c.change == kPastTheEnd && !write)
                            continue; // no outputs: a good call
                        EXPECT_EQ(got, 0) << how;
                        EXPECT_TRUE(block == before) << how << ": something was written";
                    }
                }
        // And the good call itself, accepted and writing.
        lanes::Forced forced(path, lanes::kStream);
        std::vector<QuendralState> states(S);
        for (int k = 0; k < S; ++k)
            QuendralStreamStart(&states[std::size_t(k)], 1 + k % 5, 3, 2.0f);
        std::vector<float> values(extent, 3.0f), out(extent, kPoison);
        std::vector<std::int64_t> offsets;
        for (int k = 0; k <= S; ++k)
            offsets.push_back(std::int64_t(k) * n);
        std::vector<unsigned char> bits(bitBytes, 0xF7);
        EXPECT_EQ(QuendralStreamSegments(states.data(), S, values.data(), offsets.data(), bits.data(), out.data()), S)
            << named(path);
        EXPECT_EQ(ref::bitsOf(out[3]), kMissingBits) << named(path);
        EXPECT_EQ(ref::bitsOf(out[0]), ref::bitsOf(3.0f)) << named(path);
    }
}

} // namespace
