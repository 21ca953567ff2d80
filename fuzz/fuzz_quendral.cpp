// fuzz_quendral.cpp -- libFuzzer target: Quendral against the plain loop of
// the definition (tests/reference.h), bit for bit, over whatever series,
// periods, multipliers, counts and placements the fuzzer comes up with; and
// QuendralSweep, on one of its lane paths, against Quendral called once per
// set, over sets made from the same bytes; and QuendralStream, a state per
// symbol with mixed parameters, each symbol's series taken in a random split
// of Feed, Rows and Push calls (each push first of a junk value, amended
// back to the real one), each call on a lane path of its own, against
// Quendral over each whole series; and QuendralStreamSegments and
// SegmentsDoubles, segments of random lengths (empty ones too) with random
// validity, each split over a few calls on lane paths of their own, against
// Quendral over each segment's valid values.
//
// Input layout:
//   byte 0      placement: bits 0-1 separate / in place / output after the
//               input / output before it, bits 3-7 the shift in values;
//               bit 2 set: the values are a price walk, not raw floats
//   bytes 1-4   period selector, bytes 5-8 rsPeriod selector (see pick())
//   bytes 9-12  multiplier, raw float bits: NaN, infinities and all
//   byte 13     0xFF: call with count 0 or less; otherwise the sweep's sets:
//               bits 0-4 how many less one, bit 7 all sharing one rsPeriod
//   the rest    values: 4 bytes of raw float bits each (NaN, infinities,
//               subnormals, signed zeros, huge values), or 2-byte steps
//               of a walk
#include "Quendral.h"
#include "QuendralStream.h"
#include "QuendralSweep.h"
#include "reference.h"
#include "sweep_lanes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The lane paths a call may be forced onto, the default and the scalar path
// among them: asked of the processor once, not for every input.
const std::vector<std::string> &lanePaths()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all = {"", "scalar"};
        for (const std::string &path : lanes::vectorPaths())
            all.push_back(path);
        return all;
    }();
    return paths;
}

std::uint32_t word(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Periods from everywhere that matters: small, around the count, near
// INT_MAX, and any int at all (negative ones are rejected by both).
int pick(std::uint32_t selector, int count)
{
    const std::uint32_t v = selector >> 2;
    switch (selector & 3) {
    case 0:
        return int(v % 40);
    case 1:
        return int(std::int32_t(selector));
    case 2:
        return INT_MAX - int(v % 4);
    default: {
        const long p = long(count) - 1 + long(v % 5) - 2;
        return p < 0 ? 0 : int(p);
    }
    }
}

[[noreturn]] void mismatch(const std::string &what, int period, int rsPeriod, float multiplier,
                           int count)
{
    std::fprintf(stderr, "quendral-fuzz: %s (period %d, rsPeriod %d, multiplier %s, count %d)\n",
                 what.c_str(), period, rsPeriod, ref::hex(multiplier).c_str(), count);
    std::abort();
}

// Bits equal, or both NaN but neither the poison: which NaN an operation
// passes on is the compiler's choice, but a row never written must show.
bool sameOrNaN(float a, float b, float poison)
{
    const bool written = ref::bitsOf(a) != ref::bitsOf(poison) && ref::bitsOf(b) != ref::bitsOf(poison);
    return ref::bitsOf(a) == ref::bitsOf(b) || (written && a != a && b != b);
}

std::uint32_t rotate(std::uint32_t x, int k) { return k % 32 ? x << (k % 32) | x >> (32 - k % 32) : x; }

// Sets from the same bytes as the single call's, the first its very set:
// periods of every kind (negative ones skip their row), rsPeriods all one
// when asked (the lanes then share their strength), multipliers with the
// bits turned.
void sweep(const std::uint8_t *data, std::size_t size, const std::vector<float> &values, int count)
{
    const int sets = 1 + (data[13] & 31), n = static_cast<int>(values.size());
    const bool shared = data[13] & 0x80;
    std::vector<int> periods, rsPeriods;
    std::vector<float> multipliers;
    for (int k = 0; k < sets; ++k) {
        const std::uint32_t mix = 0x9E3779B9u * std::uint32_t(k);
        periods.push_back(pick(word(data + 1) ^ mix, n));
        rsPeriods.push_back(pick(shared ? word(data + 5) : word(data + 5) ^ rotate(mix, 7), n));
        multipliers.push_back(ref::fromBits(rotate(word(data + 9), k)));
    }

    // The rows end their allocation, so that AddressSanitizer sees a write
    // past the last; the margin before them must stay untouched.
    const float poison = ref::fromBits(0x7FA5A5A5u);
    const std::size_t margin = 40, un = std::size_t(n), total = margin + un * std::size_t(sets);
    std::unique_ptr<float[]> rows(new float[total]);
    std::fill(rows.get(), rows.get() + total, poison);
    std::vector<float> expected(total, poison);
    int want = 0;
    for (int k = 0; k < sets && count > 0; ++k)
        want += Quendral(values.data(), periods[k], rsPeriods[k], multipliers[k], count,
                         expected.data() + margin + std::size_t(k) * un) == count;

    const std::vector<std::string> &paths = lanePaths();
    const std::string &path = paths[size % paths.size()];
    lanes::Forced forced(path);
    const int got = QuendralSweep(values.data(), count, periods.data(), rsPeriods.data(),
                                  multipliers.data(), sets, rows.get() + margin);
    const std::string which = " of " + std::to_string(sets) + " sets, lanes \"" + path + "\"";
    if (got != want)
        mismatch("sweep result " + std::to_string(got) + ", expected " + std::to_string(want) + which,
                 periods[0], rsPeriods[0], multipliers[0], count);
    for (std::size_t i = 0; i < total; ++i)
        if (!sameOrNaN(rows[i], expected[i], poison)) {
            const long k = i < margin ? -1 : long((i - margin) / un);
            mismatch("sweep row " + std::to_string(k) + " differs at " + std::to_string(i) + ": got " +
                         ref::hex(rows[i]) + ", expected " + ref::hex(expected[i]) + which,
                     k < 0 ? 0 : periods[k], k < 0 ? 0 : rsPeriods[k], k < 0 ? 0 : multipliers[k], count);
        }
}

// The splits and junk values come from the input's bytes, through a
// generator seeded with their hash: one input, one run.
struct Draw {
    std::uint64_t x;
    std::uint64_t next()
    {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % std::uint64_t(n)); }
};

void stream(const std::uint8_t *data, std::size_t size, const std::vector<float> &values)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    Draw draw{hash};
    const int n = static_cast<int>(values.size()), symbols = 1 + draw.below(11);
    const std::size_t un = std::size_t(n), us = std::size_t(symbols);

    // Symbol k's series is the values turned by k places, its parameters
    // from the same bytes as the sweep's (symbol 0 the single call's); a
    // set Start refuses is made non-negative, once the refusal is seen to
    // leave the state as it was.
    std::vector<QuendralState> states(us);
    std::vector<int> periods(us), rsPeriods(us);
    std::vector<float> multipliers(us), series(us * un), expected(us * un);
    for (int k = 0; k < symbols; ++k) {
        const std::uint32_t mix = k ? 0x9E3779B9u * std::uint32_t(k) ^ std::uint32_t(draw.next()) : 0;
        int p = pick(word(data + 1) ^ mix, n), r = pick(word(data + 5) ^ rotate(mix, 7), n);
        const float m = ref::fromBits(rotate(word(data + 9), k));
        if (p < 0 || r < 0) {
            QuendralState before;
            std::fill(before.opaque, before.opaque + QUENDRAL_STATE_SIZE, 0xA5);
            QuendralState after = before;
            if (QuendralStreamStart(&after, p, r, m) != 0 ||
                !std::equal(after.opaque, after.opaque + QUENDRAL_STATE_SIZE, before.opaque))
                mismatch("stream Start took a negative period or wrote when refusing", p, r, m, n);
            p = p < 0 ? int(unsigned(p) & 63) : p;
            r = r < 0 ? int(unsigned(r) & 63) : r;
        }
        periods[k] = p, rsPeriods[k] = r, multipliers[k] = m;
        if (QuendralStreamStart(&states[std::size_t(k)], p, r, m) != 1)
            mismatch("stream Start refused", p, r, m, n);
        float *own = series.data() + std::size_t(k) * un;
        for (int i = 0; i < n; ++i)
            own[i] = values[std::size_t((i + k) % n)];
        Quendral(own, p, r, m, n, expected.data() + std::size_t(k) * un);
    }

    const std::vector<std::string> &paths = lanePaths();
    // Output of symbol k, bar b at k * symbolStep + b * barStep. The poison
    // (a signalling NaN, which no operation makes) is none of the inputs: a
    // pass-through copies an input's bits, where a lane path may quiet them.
    std::uint32_t poisonBits = 0x7FA5A5A5u;
    while (std::any_of(values.begin(), values.end(),
                       [&](float v) { return ref::bitsOf(v) == poisonBits; }))
        ++poisonBits;
    const float poison = ref::fromBits(poisonBits);
    auto check = [&](const float *got, std::size_t symbolStep, std::size_t barStep, int t0, int bars,
                     const std::string &how) {
        for (int k = 0; k < symbols; ++k)
            for (int b = 0; b < bars; ++b) {
                const float g = got[std::size_t(k) * symbolStep + std::size_t(b) * barStep];
                const float e = expected[std::size_t(k) * un + std::size_t(t0 + b)];
                if (!sameOrNaN(g, e, poison))
                    mismatch("stream " + how + " of " + std::to_string(symbols) + " symbols: symbol " +
                                 std::to_string(k) + " bar " + std::to_string(t0 + b) + ": got " +
                                 ref::hex(g) + ", expected " + ref::hex(e),
                             periods[std::size_t(k)], rsPeriods[std::size_t(k)],
                             multipliers[std::size_t(k)], n);
            }
    };
    auto refused = [&](const std::string &what) {
        mismatch("stream " + what + " refused its own states", periods[0], rsPeriods[0], multipliers[0], n);
    };

    for (int t = 0; t < n;) {
        const std::string &path = paths[std::size_t(draw.below(int(paths.size())))];
        const std::string lanesOf = " (lanes \"" + path + "\")";
        lanes::Forced forced(path, lanes::kStream);
        const int kind = draw.below(5);
        if (kind == 3) { // one bar, pushed as it is or as junk amended to it
            std::vector<float> bar(us), junk(us);
            std::unique_ptr<float[]> out(new float[us]);
            std::fill(out.get(), out.get() + us, poison);
            for (int k = 0; k < symbols; ++k)
                bar[std::size_t(k)] = series[std::size_t(k) * un + std::size_t(t)];
            const int amends = draw.below(4);
            for (int a = 0; a <= amends; ++a) {
                for (float &j : junk)
                    j = ref::fromBits(std::uint32_t(draw.next()));
                const float *value = a == amends ? bar.data() : junk.data();
                if (a == amends)
                    std::fill(out.get(), out.get() + us, poison);
                const int got = a == 0 ? QuendralStreamPush(states.data(), symbols, value, out.get())
                                       : QuendralStreamAmend(states.data(), symbols, value, out.get());
                if (got != symbols)
                    refused(a == 0 ? "Push" : "Amend");
            }
            check(out.get(), 1, 0, t, 1,
                  (amends ? "Push and " + std::to_string(amends) + " Amends" : std::string("Push")) + lanesOf);
            ++t;
            continue;
        }
        // Feed (written or only warming), Rows or FeedDoubles, of a few
        // bars or many.
        const int bars = 1 + draw.below(std::min(n - t, draw.below(2) ? 8 : n));
        const std::size_t ub = std::size_t(bars), all = us * ub;
        std::vector<float> in(all);
        const bool doubles = kind == 4;
        std::unique_ptr<float[]> out(new float[all]);
        std::fill(out.get(), out.get() + all, poison);
        const bool rows = kind == 2, written = (kind != 1 && kind != 4) || draw.below(2);
        for (int k = 0; k < symbols; ++k)
            for (int b = 0; b < bars; ++b)
                in[rows ? std::size_t(b) * us + std::size_t(k) : std::size_t(k) * ub + std::size_t(b)] =
                    series[std::size_t(k) * un + std::size_t(t + b)];
        // FeedDoubles: each input a double within less than half an ulp
        // of its float (on the nearer side's spacing), which must round to it.
        std::vector<double> wide(doubles ? all : 0);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const float x = in[i];
            const double up = double(std::nextafter(x, HUGE_VALF)) - x, down = x - double(std::nextafter(x, -HUGE_VALF));
            const double spacing = std::isfinite(up) && std::isfinite(down) ? std::min(up, down) : 0.0;
            const double d = x + spacing * (double(draw.below(2001)) - 1000.0) / 2002.0;
            wide[i] = ref::bitsOf(static_cast<float>(d)) == ref::bitsOf(x) ? d : x; // -0.0 + 0.0 is +0.0
        }
        const int got = rows      ? QuendralStreamRows(states.data(), symbols, in.data(), bars, out.get())
                        : doubles ? QuendralStreamFeedDoubles(states.data(), symbols, wide.data(), bars,
                                                              written ? out.get() : nullptr)
                                  : QuendralStreamFeed(states.data(), symbols, in.data(), bars,
                                                       written ? out.get() : nullptr);
        const char *call = rows ? "Rows" : doubles ? "FeedDoubles" : "Feed";
        if (got != symbols)
            refused(call + lanesOf);
        if (rows)
            check(out.get(), 1, us, t, bars, "Rows" + lanesOf);
        else if (written)
            check(out.get(), ub, 1, t, bars, call + lanesOf);
        t += bars;
    }
}

// Segments of the values turned by k places and cut to a random length
// (0 too), with parameters as the stream's; a bitmap or none, missing
// values from none to all; each segment's values split over one to three
// calls, each of floats or doubles, written or only warming, on a lane
// path of its own. Every valid value written must be Quendral's for the
// segment's valid values, every missing one 0x7FC00000, and each state must
// go on as Feed's of the valid values would: one more Push of both agrees.
void segments(const std::uint8_t *data, std::size_t size, const std::vector<float> &values)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    Draw draw{hash ^ 0x5E6D};
    const int n = static_cast<int>(values.size()), count = 1 + draw.below(24);
    const std::size_t uc = std::size_t(count);
    const int rates[] = {-1, 0, 1, 10, 50, 100}; // per cent missing; -1: no bitmap
    const int missing = rates[draw.below(6)];
    std::vector<int> periods(uc), rsPeriods(uc);
    std::vector<float> multipliers(uc);
    std::vector<std::vector<float>> seg(uc), expected(uc);
    std::vector<std::vector<bool>> valid(uc);
    std::vector<QuendralState> states(uc), fed(uc);
    for (int k = 0; k < count; ++k) {
        const std::size_t uk = std::size_t(k);
        const std::uint32_t mix = 0x9E3779B9u * std::uint32_t(k) ^ std::uint32_t(draw.next());
        periods[uk] = pick(word(data + 1) ^ mix, n) & INT_MAX, rsPeriods[uk] = pick(word(data + 5) ^ rotate(mix, 7), n) & INT_MAX;
        multipliers[uk] = ref::fromBits(rotate(word(data + 9), k));
        const int length = draw.below(4) ? draw.below(n + 1) : draw.below(std::min(n, 40) + 1);
        std::vector<float> kept;
        for (int i = 0; i < length; ++i) {
            seg[uk].push_back(values[std::size_t((i + k) % n)]);
            valid[uk].push_back(missing < 0 || draw.below(100) >= missing);
            if (valid[uk].back())
                kept.push_back(seg[uk].back());
        }
        std::vector<float> averages(kept.size());
        if (!kept.empty())
            Quendral(kept.data(), periods[uk], rsPeriods[uk], multipliers[uk], int(kept.size()), averages.data());
        for (std::size_t i = 0, j = 0; i < seg[uk].size(); ++i)
            expected[uk].push_back(valid[uk][i] ? averages[j++] : ref::fromBits(0x7FC00000u));
        QuendralStreamStart(&states[uk], periods[uk], rsPeriods[uk], multipliers[uk]);
        fed[uk] = states[uk];
        if (!kept.empty())
            QuendralStreamFeed(&fed[uk], 1, kept.data(), int(kept.size()), nullptr);
    }
    const std::vector<std::string> &paths = lanePaths();
    // A poison none of the inputs is, as the stream's.
    std::uint32_t poisonBits = 0x7FA5A5A5u;
    while (std::any_of(values.begin(), values.end(), [&](float v) { return ref::bitsOf(v) == poisonBits; }))
        ++poisonBits;
    const float poison = ref::fromBits(poisonBits);
    auto fail = [&](int k, const std::string &what) {
        mismatch("segments: segment " + std::to_string(k) + " of " + std::to_string(count) + " (" +
                     std::to_string(seg[std::size_t(k)].size()) + " values, " + std::to_string(missing) +
                     " % missing): " + what,
                 periods[std::size_t(k)], rsPeriods[std::size_t(k)], multipliers[std::size_t(k)], n);
    };
    // Cuts: each segment's values split at random places over the calls.
    const int calls = 1 + draw.below(3);
    std::vector<std::vector<std::size_t>> cuts(uc);
    for (std::size_t k = 0; k < uc; ++k) {
        cuts[k] = {0, seg[k].size()};
        for (int c = 1; c < calls; ++c)
            cuts[k].push_back(std::size_t(draw.below(int(seg[k].size()) + 1)));
        std::sort(cuts[k].begin(), cuts[k].end());
    }
    for (int c = 0; c < calls; ++c) {
        const std::string &path = paths[std::size_t(draw.below(int(paths.size())))];
        lanes::Forced forced(path, lanes::kStream);
        const bool doubles = draw.below(2), written = draw.below(4) != 0;
        std::vector<std::int64_t> offsets(1, draw.below(3));
        for (std::size_t k = 0; k < uc; ++k)
            offsets.push_back(offsets.back() + std::int64_t(cuts[k][std::size_t(c) + 1] - cuts[k][std::size_t(c)]));
        const std::size_t extent = std::size_t(offsets.back());
        // One more than the values: an empty call's arrays are not null.
        std::vector<float> in(extent + 1, 1.0f);
        std::vector<double> wide(extent + 1, 1.0);
        std::vector<unsigned char> bits((extent + 7) / 8 + 1, 0);
        std::unique_ptr<float[]> out(new float[extent + 1]);
        std::fill(out.get(), out.get() + extent + 1, poison);
        for (std::size_t k = 0; k < uc; ++k)
            for (std::size_t i = cuts[k][std::size_t(c)]; i < cuts[k][std::size_t(c) + 1]; ++i) {
                const std::size_t at = std::size_t(offsets[k]) + i - cuts[k][std::size_t(c)];
                in[at] = seg[k][i], wide[at] = seg[k][i];
                if (valid[k][i])
                    bits[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
            }
        const unsigned char *bitmap = missing < 0 ? nullptr : bits.data();
        float *outputs = written ? out.get() : nullptr;
        const int got = doubles ? QuendralStreamSegmentsDoubles(states.data(), count, wide.data(), offsets.data(), bitmap, outputs)
                                : QuendralStreamSegments(states.data(), count, in.data(), offsets.data(), bitmap, outputs);
        const std::string how = std::string(doubles ? "SegmentsDoubles" : "Segments") + " call " + std::to_string(c) +
                                " (lanes \"" + path + "\")";
        if (got != count)
            fail(0, how + " refused");
        if (ref::bitsOf(out[extent]) != ref::bitsOf(poison) ||
            (offsets[0] > 0 && ref::bitsOf(out[0]) != ref::bitsOf(poison)))
            fail(0, how + " wrote outside its values");
        for (std::size_t k = 0; k < uc && written; ++k)
            for (std::size_t i = cuts[k][std::size_t(c)]; i < cuts[k][std::size_t(c) + 1]; ++i) {
                const float g = out[std::size_t(offsets[k]) + i - cuts[k][std::size_t(c)]], e = expected[k][i];
                const bool ok = valid[k][i] ? sameOrNaN(g, e, poison) : ref::bitsOf(g) == 0x7FC00000u;
                if (!ok)
                    fail(int(k), how + ": value " + std::to_string(i) + (valid[k][i] ? "" : " (missing)") +
                                     ": got " + ref::hex(g) + ", expected " + ref::hex(e));
            }
    }
    for (std::size_t k = 0; k < uc; ++k) {
        const float next = values[k % values.size()];
        float mine = poison, theirs = poison;
        QuendralStreamPush(&states[k], 1, &next, &mine), QuendralStreamPush(&fed[k], 1, &next, &theirs);
        if (!sameOrNaN(mine, theirs, poison))
            fail(int(k), "the next bar after the calls: got " + ref::hex(mine) + ", Feed's state gives " + ref::hex(theirs));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 14)
        return 0;
    const int placement = data[0] & 3, shift = data[0] >> 3;
    const bool walk = data[0] & 4;

    std::vector<float> values;
    const std::uint8_t *p = data + 14, *end = data + size;
    if (walk) {
        double x = 100.0;
        for (; end - p >= 2; p += 2) {
            values.push_back(static_cast<float>(x));
            const int step = int(std::int16_t(std::uint16_t(p[0] | p[1] << 8)));
            x = values.back() * (1.0 + step * (0.05 / 32768.0));
        }
    } else {
        for (; end - p >= 4; p += 4)
            values.push_back(ref::fromBits(word(p)));
    }
    const int n = static_cast<int>(values.size());
    const int period = pick(word(data + 1), n), rsPeriod = pick(word(data + 5), n);
    const float multiplier = ref::fromBits(word(data + 9));
    const int count = data[13] == 0xFF ? -int(word(data + 1) % 3) : n;

    // Each array ends its allocation wherever the placement allows, so that
    // AddressSanitizer sees any access one past its end: separate arrays
    // have an allocation each, the input's exactly its size; in place, or
    // with the output before the input, the one array ends with the input.
    // Margins must stay untouched.
    const std::size_t margin = 40, un = std::size_t(n), s = std::size_t(shift);
    std::size_t in = 0, out = 0, total = 0;
    switch (placement) {
    case 0: total = margin + un + margin, out = margin; break;               // separate
    case 1: total = margin + un, in = out = margin; break;                   // in place
    case 2: total = margin + un + s + margin, in = margin, out = in + s; break; // output after
    default: total = margin + s + un, in = margin + s, out = margin; break;  // output before
    }
    std::unique_ptr<float[]> mem(new float[total]), ownInput(new float[un]);
    std::fill(mem.get(), mem.get() + total, ref::fromBits(0x7FA5A5A5u));
    float *input = placement == 0 ? ownInput.get() : mem.get() + in;
    std::copy(values.begin(), values.end(), input);

    std::vector<float> expectedMem(mem.get(), mem.get() + total), expectedInput = values;
    const int got = Quendral(input, period, rsPeriod, multiplier, count, mem.get() + out);
    const int want = placement == 0
                         ? ref::quendral(expectedInput.data(), period, rsPeriod, multiplier, count,
                                         expectedMem.data() + out)
                         : ref::quendral(expectedMem, in, period, rsPeriod, multiplier, count, out);
    if (got != want)
        mismatch("result " + std::to_string(got) + ", expected " + std::to_string(want), period,
                 rsPeriod, multiplier, count);
    const long at = ref::firstDifference(std::vector<float>(mem.get(), mem.get() + total), expectedMem);
    if (at >= 0)
        mismatch("memory differs at " + std::to_string(at) + ": got " + ref::hex(mem[at]) +
                     ", expected " + ref::hex(expectedMem[at]),
                 period, rsPeriod, multiplier, count);
    if (placement == 0 && ref::firstDifference(std::vector<float>(input, input + un), values) >= 0)
        mismatch("the input changed", period, rsPeriod, multiplier, count);
    if (n > 0)
        sweep(data, size, values, count);
    if (n > 0)
        stream(data, size, values);
    if (n > 0)
        segments(data, size, values);
    return 0;
}
