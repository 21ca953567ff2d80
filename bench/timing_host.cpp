// timing_host.cpp -- Quendral as a host loads it, against the floor loop and
// a plain loop built into this program for the same target; and, given the
// sweep library, QuendralSweep on each lane path against Quendral once per
// set; and, given the stream library, QuendralStream's Feed and Rows of a
// wide frame on each lane path against Quendral once per symbol, Push of
// one bar for many symbols, and Segments of many series of any lengths
// (all valid, and 1 % missing) on each lane path against Quendral once per
// series. For the targets Google Benchmark is not built for: above all the
// shipped 32-bit DLLs, run under wine.
//
//   quendral-timing [LIBRARY-FILE] [ROUNDS] [SWEEP-LIBRARY-FILE] [STREAM-LIBRARY-FILE]
//
// Every round times each variant on every size, in turn, on new windows of a
// long random walk; the tables give the median of the rounds.
#include "Quendral.h"
#include "QuendralStream.h"
#include "QuendralSweep.h"
#include "floor.h"
#include "reference.h"
#include "segmented.h"
#include "sweep_lanes.h"
#include "sweeps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The settings of the size table and of all the stream timings. The sweep section takes its
// periods and multipliers from bench::setsOf instead.
const int kPeriod = 14, kRsPeriod = 14;
const float kMultiplier = 2.0f;

// Looks up one exported function and gives null both when the library does not open and when the
// name is absent, so callers test a single pointer. The module handle is never closed: the
// returned pointer must stay callable until the program ends. Loading several functions from one
// file opens it again each time, which only raises the loader's reference count.
template <class Fn>
Fn load(const char *library, const char *name)
{
#ifdef _WIN32
    HMODULE module = LoadLibraryA(library);
    // GetProcAddress gives a FARPROC, whose signature is not Fn's; the step through void (*)()
    // keeps GCC's function-cast warning quiet.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                  : nullptr;
#else
    // RTLD_NOW resolves the library's functions here, so that a missing dependency fails at load
    // and no lazy binding falls inside a timed call.
    void *module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<Fn>(dlsym(module, name)) : nullptr;
#endif
}

// Callers take the start themselves from the same steady clock, which adjustments of the system
// time do not move.
double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's rounds keep their order. An even count gives the upper of
// the two middle values: of 4 rounds, index 2, the third smallest. The vector must not be empty;
// each caller runs at least one round.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// The size table comes first, then the sweeps if a third argument is given, then the streams if a
// fourth is. All sections share the walk, and the first two also share the moving offset. A
// library that does not load, or a checked call that returns a short count, ends the program with
// status 1, leaving the tables already printed.
int main(int argc, char **argv)
{
#ifdef _WIN32
    const char *library = argc > 1 ? argv[1] : "Quendral.dll";
#else
    const char *library = argc > 1 ? argv[1] : "./libQuendral.so";
#endif
    // Text that is no number reads as 0 and is raised to 1, since median needs at least one time.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    QuendralFn quendral = load<QuendralFn>(library, "Quendral");
    if (!quendral) {
        std::fprintf(stderr, "quendral-timing: cannot load Quendral from %s\n", library);
        return 1;
    }

    // 8,388,608 values, more than twice the longest window of 4,000,000, so walkSize - n stays
    // well above zero wherever it serves as a modulus below.
    const std::size_t walkSize = std::size_t(1) << 23;
    const std::vector<float> walk = ref::Generator(2026).prices(walkSize);
    // As long as the walk, so that one offset picks both the values and the weights of a window.
    const std::vector<double> weights = bench::floorWeights(walkSize, 7);
    std::vector<float> out(walkSize);
    std::size_t offset = 0;

    const std::size_t sizes[] = {1000, 100000, 4000000};
    // The order here is that of v in the loop below and of the last index of times.
    const char *names[] = {"floor", "Quendral", "plain"};
    // times[size][variant] over the rounds, ns per value
    std::vector<std::vector<std::vector<double>>> times(3, std::vector<std::vector<double>>(3));

    // The variants take turns within a round instead of each running all its rounds at once, so a
    // slow spell of the machine falls on all three.
    for (int r = 0; r < rounds; ++r)
        for (int s = 0; s < 3; ++s) {
            const std::size_t n = sizes[s];
            // Keeps the work per timing at 8,000,000 values whatever the size: 8,000 calls of
            // 1,000, 80 of 100,000, 2 of 4,000,000. The lower bound of 1 matters only for a size
            // above 8,000,000.
            const int calls = static_cast<int>(std::max<std::size_t>(1, 8000000 / n));
            for (int v = 0; v < 3; ++v) {
                const auto start = std::chrono::steady_clock::now();
                for (int c = 0; c < calls; ++c) {
                    // Moves on by 506,816 + n values and wraps. The remainder is below walkSize -
                    // n, so the window ends inside the walk. From 0 with n = 1,000 the first
                    // window starts at 507,816; with n = 4,000,000 the modulus is 4,388,608, and
                    // each step comes to 118,208 after wrapping.
                    offset = (offset + 7919 * 64 + n) % (walkSize - n);
                    const float *x = &walk[offset];
                    if (v == 0)
                        bench::floorLoop(x, &weights[offset], n, out.data());
                    else if (v == 1)
                        quendral(x, kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), out.data());
                    else
                        ref::quendral(x, kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), out.data());
                }
                const std::chrono::duration<double, std::nano> took =
                    std::chrono::steady_clock::now() - start;
                // The product is formed in double, where it cannot overflow an int.
                times[s][v].push_back(took.count() / (double(calls) * double(n)));
            }
        }

    std::printf("%s, median of %d rounds, ns per value\n", library, rounds);
    std::printf("%9s  %9s %9s %9s  %14s %14s\n", "values", names[0], names[1], names[2],
                "Quendral/floor", "plain/Quendral");
    for (int s = 0; s < 3; ++s) {
        // In the ratios printed below, q / f is how many times the floor's time Quendral takes,
        // and p / q above 1 means Quendral beats the plain loop.
        const double f = median(times[s][0]), q = median(times[s][1]), p = median(times[s][2]);
        std::printf("%9lu  %9.3f %9.3f %9.3f  %14.2f %14.2f\n", static_cast<unsigned long>(sizes[s]), f,
                    q, p, q / f, p / q);
    }
    // Gathers a few output values from each section for the exit status at the end.
    float sum = 0;
    if (argc > 3) {
        const QuendralSweepFn sweep = load<QuendralSweepFn>(argv[3], "QuendralSweep");
        if (!sweep) {
            std::fprintf(stderr, "quendral-timing: cannot load QuendralSweep from %s\n", argv[3]);
            return 1;
        }
        const std::vector<std::string> paths = lanes::vectorPaths();
        // Small sweeps, where what a call costs besides its arithmetic
        // shows: many calls a round, every round.
        std::printf("\n%s, median of %d rounds, ns per call, and throughput against Quendral once "
                    "per set\n%-20s %9s", argv[3], rounds, "sets x values", "Quendral");
        for (const std::string &path : paths)
            std::printf(" %9s %7s", path.c_str(), "x");
        std::printf("\n");
        for (const bench::SweepCase &c : bench::kSmallSweeps) {
            const bench::Sets sets = bench::setsOf(c);
            const std::size_t n = static_cast<std::size_t>(c.count);
            const int calls = 20000;
            // Slot 0 holds Quendral once per set, slot 1 + i the sweep on paths[i]; v in the loop
            // below is that slot.
            std::vector<std::vector<double>> times(1 + paths.size());
            for (int r = 0; r < rounds; ++r)
                for (std::size_t v = 0; v <= paths.size(); ++v) {
                    // Set before the clock starts and undone at the end of the loop body, after
                    // the time is stored, so neither is timed.
                    lanes::Forced forced(v == 0 ? "" : paths[v - 1]);
                    const auto start = std::chrono::steady_clock::now();
                    // One call here means the whole sweep: for Quendral a loop over the sets, row
                    // k written from k * n. The step to the next window is timed too, but on both
                    // sides alike.
                    for (int call = 0; call < calls; ++call) {
                        offset = (offset + 7919 * 64 + n) % (walkSize - n);
                        const float *x = &walk[offset];
                        if (v == 0)
                            for (int k = 0; k < c.sets; ++k)
                                quendral(x, sets.periods[k], sets.rsPeriods[k], sets.multipliers[k], c.count,
                                         &out[std::size_t(k) * n]);
                        else if (sweep(x, c.count, sets.periods.data(), sets.rsPeriods.data(),
                                       sets.multipliers.data(), c.sets, out.data()) != c.sets) {
                            // A sweep that wrote nothing would otherwise show up as a very fast
                            // one.
                            std::fprintf(stderr, "quendral-timing: the %s sweep wrote no rows\n",
                                         paths[v - 1].c_str());
                            return 1;
                        }
                    }
                    // Per call, not per value: 1 ms for the 20,000 calls gives 50 ns.
                    times[v].push_back(seconds(start) * 1e9 / calls);
                }
            const double q = median(times[0]);
            std::printf("%-20s %9.1f", bench::caseName(c).c_str(), q);
            for (std::size_t i = 0; i < paths.size(); ++i)
                std::printf(" %9.1f %6.2fx", median(times[1 + i]), q / median(times[1 + i]));
            std::printf("\n");
        }

        // Each sweep case is a second or more of Quendral once per set: a
        // third of the rounds.
        const int sweepRounds = std::max(1, rounds / 3);
        std::printf("\n%s, median of %d rounds, ns per set and value, and throughput against "
                    "Quendral once per set\n%-20s %9s", argv[3], sweepRounds, "sets x values", "Quendral");
        for (const std::string &path : paths)
            std::printf(" %9s %7s", path.c_str(), "x");
        std::printf("\n");
        for (const bench::SweepCase &c : bench::kSweepCases) {
            const bench::Sets sets = bench::setsOf(c);
            // The product is taken in size_t. Both large shapes need a lot of memory: 1,000 x
            // 100,000 floats are 381 MB as printed below, 64 x 4,000,000 are 976 MB.
            const std::size_t n = static_cast<std::size_t>(c.count), total = n * std::size_t(c.sets);
            std::vector<float> rows;
            try {
                // Writing every element makes the system supply the pages now. Otherwise Quendral,
                // which runs first, would pay for the page faults and the sweeps after it would
                // not.
                rows.assign(total, 1.0f);
            } catch (const std::bad_alloc &) {
                std::printf("%-20s cannot allocate %lu MB of rows here\n", bench::caseName(c).c_str(),
                            static_cast<unsigned long>(total * sizeof(float) >> 20));
                // Only this case is dropped, as a 32-bit process may lack the address space for
                // it; a smaller one after it can still run.
                continue;
            }
            // times[0] Quendral once per set, times[1 + i] paths[i]
            std::vector<std::vector<double>> times(1 + paths.size());
            for (int r = 0; r < sweepRounds; ++r) {
                // One window per round, shared by Quendral and every path, so that all of them
                // compute the same rows.
                offset = (offset + 7919 * 64 + n) % (walkSize - n);
                const float *x = &walk[offset];
                auto start = std::chrono::steady_clock::now();
                for (int k = 0; k < c.sets; ++k)
                    quendral(x, sets.periods[k], sets.rsPeriods[k], sets.multipliers[k], c.count,
                             &rows[std::size_t(k) * n]);
                // Divided by sets times values, so cases of different shapes can be compared.
                times[0].push_back(seconds(start) * 1e9 / double(total));
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    lanes::Forced forced(paths[i]);
                    start = std::chrono::steady_clock::now();
                    const int written = sweep(x, c.count, sets.periods.data(), sets.rsPeriods.data(),
                                              sets.multipliers.data(), c.sets, rows.data());
                    times[1 + i].push_back(seconds(start) * 1e9 / double(total));
                    if (written != c.sets) {
                        std::fprintf(stderr, "quendral-timing: the %s sweep wrote %d rows of %d\n",
                                     paths[i].c_str(), written, c.sets);
                        return 1;
                    }
                }
            }
            const double q = median(times[0]);
            std::printf("%-20s %9.3f", bench::caseName(c).c_str(), q);
            for (std::size_t i = 0; i < paths.size(); ++i)
                std::printf(" %9.3f %6.2fx", median(times[1 + i]), q / median(times[1 + i]));
            std::printf("\n");
            sum += rows[total / 2];
        }
    }

    // Arguments go by position, so the stream library can be given only after a sweep library, and
    // the sweeps have run by the time this starts.
    if (argc > 4) {
        const QuendralStreamStartFn start = load<QuendralStreamStartFn>(argv[4], "QuendralStreamStart");
        const QuendralStreamFeedFn feed = load<QuendralStreamFeedFn>(argv[4], "QuendralStreamFeed");
        const QuendralStreamRowsFn rowsOf = load<QuendralStreamRowsFn>(argv[4], "QuendralStreamRows");
        const QuendralStreamPushFn push = load<QuendralStreamPushFn>(argv[4], "QuendralStreamPush");
        const QuendralStreamSegmentsFn segments = load<QuendralStreamSegmentsFn>(argv[4], "QuendralStreamSegments");
        // All five are needed below, so one missing name stops the section before anything is
        // allocated.
        if (!start || !feed || !rowsOf || !push || !segments) {
            std::fprintf(stderr, "quendral-timing: cannot load QuendralStream from %s\n", argv[4]);
            return 1;
        }
        // A wide frame: 256 symbols of 100,000 bars, series-major for Feed
        // and Quendral, time-major for Rows.
        const int symbols = 256, bars = 100000;
        const std::size_t total = std::size_t(symbols) * bars;
        std::vector<float> series, rows, frameOut;
        std::vector<QuendralState> states(static_cast<std::size_t>(symbols));
        try {
            // Three arrays of 25,600,000 floats, 292 MB together as the message counts them.
            // Failure ends the program here, because the rest of the frame timing has no smaller
            // shape to fall back on.
            series.resize(total), rows.resize(total), frameOut.resize(total);
        } catch (const std::bad_alloc &) {
            std::printf("cannot allocate the %lu MB of a wide frame here\n",
                        static_cast<unsigned long>(3 * total * sizeof(float) >> 20));
            return 1;
        }
        // Symbol k's bars start 506,816 * k into the walk, wrapped at its end: symbol 17 starts at
        // 8,615,872 - 8,388,608 = 227,264. The same value goes to both layouts, so Feed and Rows
        // take equal data.
        for (int k = 0; k < symbols; ++k)
            for (int t = 0; t < bars; ++t)
                series[std::size_t(k) * bars + std::size_t(t)] = rows[std::size_t(t) * symbols + std::size_t(k)] =
                    walk[(std::size_t(k) * 7919 * 64 + std::size_t(t)) % walkSize];
        // States carry on from call to call, so they must be started anew before each timed frame;
        // otherwise Rows would continue the series Feed had just finished. It is called before the
        // clock is read.
        const auto started = [&] {
            for (QuendralState &st : states)
                start(&st, kPeriod, kRsPeriod, kMultiplier);
        };
        const std::vector<std::string> paths = lanes::vectorPaths();
        const int frameRounds = std::max(1, rounds / 3);
        // times[0] Quendral per symbol; then Feed and Rows on each path
        std::vector<std::vector<double>> times(1 + 2 * paths.size());
        for (int r = 0; r < frameRounds; ++r) {
            auto begun = std::chrono::steady_clock::now();
            for (int k = 0; k < symbols; ++k)
                quendral(&series[std::size_t(k) * bars], kPeriod, kRsPeriod, kMultiplier, bars,
                         &frameOut[std::size_t(k) * bars]);
            times[0].push_back(seconds(begun) * 1e9 / double(total));
            for (std::size_t i = 0; i < paths.size(); ++i) {
                lanes::Forced forced(paths[i], lanes::kStream);
                for (int call = 0; call < 2; ++call) {
                    started();
                    begun = std::chrono::steady_clock::now();
                    const int taken = call == 0 ? feed(states.data(), symbols, series.data(), bars, frameOut.data())
                                                : rowsOf(states.data(), symbols, rows.data(), bars, frameOut.data());
                    times[1 + 2 * i + std::size_t(call)].push_back(seconds(begun) * 1e9 / double(total));
                    if (taken != symbols) {
                        std::fprintf(stderr, "quendral-timing: the %s stream refused a frame\n", paths[i].c_str());
                        return 1;
                    }
                }
            }
            // Read after the last path of the round, so it samples a stream's output.
            sum += frameOut[total / 2];
        }
        const double q = median(times[0]);
        std::printf("\n%s, median of %d rounds, ns per value, and throughput against Quendral once per "
                    "symbol\n%d x %d, Quendral per symbol %9.3f\n",
                    argv[4], frameRounds, symbols, bars, q);
        for (std::size_t i = 0; i < paths.size(); ++i)
            for (int call = 0; call < 2; ++call) {
                const double t = median(times[1 + 2 * i + std::size_t(call)]);
                std::printf("%d x %d, %-4s %-6s      %9.3f %6.2fx\n", symbols, bars, call == 0 ? "Feed" : "Rows",
                            paths[i].c_str(), t, q / t);
            }

        // Push: one bar for every symbol, from states past their
        // pass-through, a new row of values each call.
        std::printf("\n%s, median of %d rounds, Push of one bar, ns per symbol\n", argv[4], rounds);
        for (int many : {5000, 1}) {
            // 400 calls for 5,000 symbols make 2,000,000 values a round; a single symbol needs
            // many more calls to fill a measurable time. The 256 rows are reused in turn.
            const int rowsOfBars = 256, calls = many > 1 ? 400 : 200000;
            std::vector<QuendralState> live(static_cast<std::size_t>(many));
            std::vector<float> values(std::size_t(many) * rowsOfBars), outputs(static_cast<std::size_t>(many));
            for (int k = 0; k < many; ++k) {
                start(&live[std::size_t(k)], kPeriod, kRsPeriod, kMultiplier);
                // Feeds 100 bars of history with no output wanted. The rows then begin at the bar
                // right after, so each symbol's series runs on without a jump. Symbol k uses 356
                // values from k * 1000, so symbols share none, and the last one, ending at
                // 4,999,355, is still inside the walk.
                feed(&live[std::size_t(k)], 1, &walk[std::size_t(k) * 1000], 100, nullptr);
                for (int t = 0; t < rowsOfBars; ++t)
                    values[std::size_t(t) * many + std::size_t(k)] = walk[std::size_t(k) * 1000 + 100 + std::size_t(t)];
            }
            std::vector<double> pushes;
            // The states are not restarted between rounds, so every push is timed past the
            // warm-up. No lane path is forced here.
            for (int r = 0; r < rounds; ++r) {
                const auto begun = std::chrono::steady_clock::now();
                for (int call = 0; call < calls; ++call)
                    push(live.data(), many, &values[std::size_t(call % rowsOfBars) * many], outputs.data());
                pushes.push_back(seconds(begun) * 1e9 / (double(calls) * many));
                sum += outputs[0];
            }
            std::printf("Push, %5d symbols x 1 bar %9.3f\n", many, median(pushes));
        }

        // Segments: the benchmark's series end to end, in one call, all valid
        // and with the bitmap, on each path; Quendral once per series.
        std::vector<float>().swap(series), std::vector<float>().swap(rows), std::vector<float>().swap(frameOut);
        bench::Segmented g;
        const double count = double(g.values.size());
        // A copy with the scalar path added, so this table has one more row per library than the
        // frame's.
        std::vector<std::string> segmentPaths = paths;
        segmentPaths.push_back("scalar");
        // Laid out as the frame's times: slot 0 Quendral, then for each path all valid and 1 %
        // missing.
        std::vector<std::vector<double>> segmentTimes(1 + 2 * segmentPaths.size());
        for (int r = 0; r < frameRounds; ++r) {
            auto begun = std::chrono::steady_clock::now();
            for (int k = 0; k < bench::Segmented::kCount; ++k)
                quendral(&g.values[g.at(k)], kPeriod, kRsPeriod, kMultiplier, g.length(k), &g.out[g.at(k)]);
            segmentTimes[0].push_back(seconds(begun) * 1e9 / count);
            for (std::size_t i = 0; i < segmentPaths.size(); ++i) {
                lanes::Forced forced(segmentPaths[i], lanes::kStream);
                for (int missing = 0; missing < 2; ++missing) {
                    // Both passes start from fresh states, outside the timing, so the bitmap is
                    // the only difference between them.
                    for (QuendralState &st : g.states)
                        start(&st, kPeriod, kRsPeriod, kMultiplier);
                    begun = std::chrono::steady_clock::now();
                    // A null bitmap stands for all values valid.
                    const int taken = segments(g.states.data(), bench::Segmented::kCount, g.values.data(),
                                               g.offsets.data(), missing ? g.bitmap.data() : nullptr, g.out.data());
                    segmentTimes[1 + 2 * i + std::size_t(missing)].push_back(seconds(begun) * 1e9 / count);
                    if (taken != bench::Segmented::kCount) {
                        std::fprintf(stderr, "quendral-timing: the %s stream refused the segments\n", segmentPaths[i].c_str());
                        return 1;
                    }
                }
            }
            sum += g.out[g.out.size() / 2];
        }
        const double qs = median(segmentTimes[0]);
        std::printf("\n%s, median of %d rounds, ns per value, and throughput against Quendral once per "
                    "series\n%d series of 50 to 5,000 bars, Quendral per series %9.3f\n",
                    argv[4], frameRounds, bench::Segmented::kCount, qs);
        for (std::size_t i = 0; i < segmentPaths.size(); ++i) {
            // some / all above 1 is what the missing values cost on that path.
            const double all = median(segmentTimes[1 + 2 * i]), some = median(segmentTimes[2 + 2 * i]);
            std::printf("Segments %-6s all valid %9.3f %6.2fx, 1 %% missing %9.3f %6.2fx, %5.3f x all valid\n",
                        segmentPaths[i].c_str(), all, qs / all, some, qs / some, some / all);
        }
    }

    // The output is used, so no loop can be left out.
    for (std::size_t i = 0; i < walkSize; i += 4096)
        sum += out[i];
    // Making the exit status depend on sum keeps the optimizer from dropping the work behind it.
    // Status 3 would need the sum to hit this one float exactly; failures return 1.
    return sum == 12345.678f ? 3 : 0;
}
