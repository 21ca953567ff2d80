// bench_stream.cpp -- QuendralStream against Quendral, in one run:
//   Push        one bar for 5,000 symbols in one call (their states beyond
//               the L2 cache of many processors), 1,000 (within it), 256
//               (within L1) and one
//   Amend       the same, the last bar taken again
//   PerSymbol   a frame of 256 symbols x 100,000 bars by one Quendral call
//               per symbol, against Feed (series-major) and Rows
//               (time-major) on each lane path, and FeedDoubles of the
//               same frame held as doubles (which rounds them itself)
//   FeedOne     one symbol's 100,000 bars, against Quendral on them, and
//               FeedDoublesOne of them as doubles
//   FeedOfLength  Feed of 256 series of 4,096 bars, a multiple of 4 KB
//               long, against 4,112
//   Segments    20,000 series of 50 to 5,000 bars (seeded) end to end in
//               one Segments call on each lane path, all valid and with 1 %
//               of the values missing, against one Quendral call per series
//
//   cmake --preset bench && cmake --build --preset bench --target run-stream-bench
//
// Inputs: full-mantissa random walks held near a price level, as in
// bench.cpp. Medians of repeated runs, interleaved at random; the table at
// the end gives ns per value (per symbol for Push) and the ratios the
// library is held to.
#include "Quendral.h"
#include "QuendralStream.h"
#include "reference.h"
#include "segmented.h"
#include "sweep_lanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const int kPeriod = 14, kRsPeriod = 14;
const float kMultiplier = 2.0f;
const int kSymbols = 256, kBars = 100000, kPushSymbols = 5000, kPushBars = 4096;

struct Frame {
    std::vector<float> series; // series-major: symbol k's bars from k * kBars
    std::vector<float> rows;   // the same bars, time-major
    std::vector<double> wide;  // the same bars, series-major, as doubles of a full mantissa that round to them
    std::vector<float> out;
    std::vector<QuendralState> states;
    Frame()
        : series(std::size_t(kSymbols) * kBars), rows(series.size()), wide(series.size()), out(series.size()),
          states(kSymbols)
    {
        for (int k = 0; k < kSymbols; ++k) {
            const std::vector<float> walk = ref::Generator(std::uint64_t(100 + k)).prices(kBars);
            for (int t = 0; t < kBars; ++t) {
                const float x = walk[std::size_t(t)];
                series[std::size_t(k) * kBars + t] = rows[std::size_t(t) * kSymbols + k] = x;
                wide[std::size_t(k) * kBars + t] = double(x) * (1.0 + 1e-9 * double(t % 7));
            }
        }
    }
    void start()
    {
        for (QuendralState &s : states)
            QuendralStreamStart(&s, kPeriod, kRsPeriod, kMultiplier);
    }
};

Frame &frame()
{
    static Frame f;
    return f;
}

void values(benchmark::State &state, double n)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(double(state.iterations()) * n));
}

void PerSymbol(benchmark::State &state)
{
    Frame &f = frame();
    for (auto _ : state) {
        for (int k = 0; k < kSymbols; ++k)
            Quendral(&f.series[std::size_t(k) * kBars], kPeriod, kRsPeriod, kMultiplier, kBars,
                     &f.out[std::size_t(k) * kBars]);
        benchmark::ClobberMemory();
    }
    values(state, double(kSymbols) * kBars);
}

// How a frame goes in: its series through Feed or FeedDoubles, or its rows
// through Rows.
enum Way { kFeed, kFeedDoubles, kRows };

int take(Way way, Frame &f, int symbols, float *out)
{
    QuendralState *states = f.states.data();
    switch (way) {
    case kFeedDoubles:
        return QuendralStreamFeedDoubles(states, symbols, f.wide.data(), kBars, out);
    case kRows:
        return QuendralStreamRows(states, symbols, f.rows.data(), kBars, out);
    default:
        return QuendralStreamFeed(states, symbols, f.series.data(), kBars, out);
    }
}

// The whole frame, from fresh states, on the lane path named.
void Frames(benchmark::State &state, const char *path, Way way)
{
    lanes::Forced forced(path, lanes::kStream);
    Frame &f = frame();
    for (auto _ : state) {
        state.PauseTiming();
        f.start();
        state.ResumeTiming();
        if (take(way, f, kSymbols, f.out.data()) != kSymbols)
            state.SkipWithError("the frame was refused");
        benchmark::ClobberMemory();
    }
    values(state, double(kSymbols) * kBars);
}

// Feed of 256 series of state.range(0) bars each, the first bars of the
// frame's series, laid one after another.
void FeedOfLength(benchmark::State &state)
{
    const int bars = int(state.range(0));
    Frame &f = frame();
    std::vector<float> series(std::size_t(kSymbols) * std::size_t(bars)), out(series.size());
    for (int k = 0; k < kSymbols; ++k)
        std::copy(f.series.begin() + std::ptrdiff_t(std::size_t(k) * kBars),
                  f.series.begin() + std::ptrdiff_t(std::size_t(k) * kBars + std::size_t(bars)),
                  series.begin() + std::ptrdiff_t(std::size_t(k) * std::size_t(bars)));
    for (auto _ : state) {
        state.PauseTiming();
        f.start();
        state.ResumeTiming();
        if (QuendralStreamFeed(f.states.data(), kSymbols, series.data(), bars, out.data()) != kSymbols)
            state.SkipWithError("the frame was refused");
        benchmark::ClobberMemory();
    }
    values(state, double(kSymbols) * bars);
}

bench::Segmented &segmented()
{
    static bench::Segmented s;
    return s;
}

void SegmentsPerSeries(benchmark::State &state)
{
    bench::Segmented &g = segmented();
    for (auto _ : state) {
        for (int k = 0; k < bench::Segmented::kCount; ++k)
            Quendral(&g.values[g.at(k)], kPeriod, kRsPeriod, kMultiplier, g.length(k), &g.out[g.at(k)]);
        benchmark::ClobberMemory();
    }
    values(state, double(g.values.size()));
}

void Segments(benchmark::State &state, const char *path, bool missing)
{
    lanes::Forced forced(path, lanes::kStream);
    bench::Segmented &g = segmented();
    for (auto _ : state) {
        state.PauseTiming();
        for (QuendralState &s : g.states)
            QuendralStreamStart(&s, kPeriod, kRsPeriod, kMultiplier);
        state.ResumeTiming();
        if (QuendralStreamSegments(g.states.data(), bench::Segmented::kCount, g.values.data(), g.offsets.data(),
                                   missing ? g.bitmap.data() : nullptr, g.out.data()) != bench::Segmented::kCount)
            state.SkipWithError("the segments were refused");
        benchmark::ClobberMemory();
    }
    values(state, double(g.values.size()));
}

void QuendralOne(benchmark::State &state)
{
    Frame &f = frame();
    for (auto _ : state) {
        Quendral(f.series.data(), kPeriod, kRsPeriod, kMultiplier, kBars, f.out.data());
        benchmark::ClobberMemory();
    }
    values(state, kBars);
}

// The first symbol's series alone, through Feed or FeedDoubles.
void FeedOne(benchmark::State &state, Way way)
{
    Frame &f = frame();
    for (auto _ : state) {
        QuendralStreamStart(&f.states[0], kPeriod, kRsPeriod, kMultiplier);
        take(way, f, 1, f.out.data());
        benchmark::ClobberMemory();
    }
    values(state, kBars);
}

// One bar for every symbol, a new bar each call, from states well past
// their warm-up; the rows repeat after kPushBars bars. Amend: the same
// states' last bar taken again each call with the next row's values, the
// tick of a bar still forming.
void Bars(benchmark::State &state, QuendralStreamPushFn call)
{
    const int symbols = int(state.range(0));
    std::vector<QuendralState> states(static_cast<std::size_t>(symbols));
    std::vector<float> bars(std::size_t(symbols) * kPushBars), out(static_cast<std::size_t>(symbols));
    for (int k = 0; k < symbols; ++k) {
        const std::vector<float> walk = ref::Generator(std::uint64_t(7 + k)).prices(kPushBars + 100);
        QuendralStreamStart(&states[std::size_t(k)], kPeriod, kRsPeriod, kMultiplier);
        QuendralStreamFeed(&states[std::size_t(k)], 1, walk.data() + kPushBars, 100, nullptr);
        for (int t = 0; t < kPushBars; ++t)
            bars[std::size_t(t) * symbols + k] = walk[std::size_t(t)];
    }
    int t = 0;
    for (auto _ : state) {
        if (call(states.data(), symbols, &bars[std::size_t(t) * symbols], out.data()) != symbols)
            state.SkipWithError("the bar was refused");
        benchmark::ClobberMemory();
        t = (t + 1) % kPushBars;
    }
    values(state, symbols);
}

const char *const kPaths[] = {"scalar",
#if defined(__x86_64__) || defined(__i386__)
                              "sse2", "avx2"
#elif defined(__aarch64__)
                              "neon"
#endif
};

void registerAll()
{
    benchmark::RegisterBenchmark("PerSymbol", PerSymbol)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
    for (const char *path : kPaths) {
        benchmark::RegisterBenchmark(("Feed/" + std::string(path)).c_str(), Frames, path, kFeed)
            ->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Rows/" + std::string(path)).c_str(), Frames, path, kRows)
            ->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FeedDoubles/" + std::string(path)).c_str(), Frames, path, kFeedDoubles)
            ->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("SegmentsPerSeries", SegmentsPerSeries)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
    for (const char *path : kPaths)
        for (bool missing : {false, true})
            benchmark::RegisterBenchmark(((missing ? "SegmentsMissing/" : "Segments/") + std::string(path)).c_str(),
                                         Segments, path, missing)
                ->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QuendralOne", QuendralOne)->Repetitions(15)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FeedOne", FeedOne, kFeed)->Repetitions(15)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FeedDoublesOne", FeedOne, kFeedDoubles)->Repetitions(15)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FeedOfLength", FeedOfLength)->Arg(4096)->Arg(4112)->Repetitions(15)->Unit(benchmark::kMicrosecond);
    for (const char *name : {"Push", "Amend"})
        benchmark::RegisterBenchmark(name, Bars, name[0] == 'P' ? QuendralStreamPush : QuendralStreamAmend)
            ->Arg(kPushSymbols)->Arg(1000)->Arg(256)->Arg(1)->Repetitions(15);
}

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
                ns[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    1e9 / r.counters.at("items_per_second").value;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
};

} // namespace

int main(int argc, char **argv)
{
    // Repetitions interleaved at random, as bench.cpp's: a ratio's two
    // sides then see the same moments of a shared machine.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    registerAll();
    frame();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<std::string, double> &ns = reporter.ns;
    std::printf("\nmedian ns per value (Push: per symbol)\n");
    if (ns.count("PerSymbol")) {
        const double q = ns["PerSymbol"];
        std::printf("%d x %d, Quendral per symbol   %7.3f\n", kSymbols, kBars, q);
        for (const char *path : kPaths)
            for (const char *call : {"Feed", "Rows", "FeedDoubles"}) {
                const std::string key = std::string(call) + "/" + path;
                if (ns.count(key))
                    std::printf("%d x %d, %-11s %-6s   %7.3f   %5.2f x Quendral's throughput\n", kSymbols,
                                kBars, call, path, ns[key], q / ns[key]);
            }
    }
    if (ns.count("SegmentsPerSeries")) {
        const double q = ns["SegmentsPerSeries"];
        std::printf("%d series of 50 to 5,000 bars, Quendral per series   %7.3f\n", bench::Segmented::kCount, q);
        for (const char *path : kPaths) {
            const std::string all = std::string("Segments/") + path, some = std::string("SegmentsMissing/") + path;
            if (ns.count(all) && ns.count(some))
                std::printf("%d series, Segments %-6s   %7.3f   %5.2f x Quendral's throughput; 1 %% missing %7.3f, "
                            "%5.3f x all valid\n", bench::Segmented::kCount, path, ns[all], q / ns[all], ns[some],
                            ns[some] / ns[all]);
        }
    }
    if (ns.count("QuendralOne") && ns.count("FeedOne"))
        std::printf("one symbol, %d bars: Quendral %7.3f, Feed %7.3f   Feed/Quendral %5.3f\n", kBars,
                    ns["QuendralOne"], ns["FeedOne"], ns["FeedOne"] / ns["QuendralOne"]);
    if (ns.count("QuendralOne") && ns.count("FeedDoublesOne"))
        std::printf("one symbol, %d bars: Quendral %7.3f, FeedDoubles %7.3f   FeedDoubles/Quendral %5.3f\n", kBars,
                    ns["QuendralOne"], ns["FeedDoublesOne"], ns["FeedDoublesOne"] / ns["QuendralOne"]);
    for (int bars : {4096, 4112}) {
        const std::string key = "FeedOfLength/" + std::to_string(bars);
        if (ns.count(key))
            std::printf("%d x %d, Feed   %7.3f\n", kSymbols, bars, ns[key]);
    }
    for (const char *name : {"Push", "Amend"})
        for (int symbols : {kPushSymbols, 1000, 256, 1}) {
            const std::string key = name + ("/" + std::to_string(symbols));
            if (ns.count(key))
                std::printf("%-5s, %5d symbols x 1 bar: %7.3f ns per symbol\n", name, symbols, ns[key]);
        }
    return 0;
}
