// bench.cpp -- Quendral against the floor of its dependency chain and
// against a plain loop of the definition, on the same inputs, in one run;
// and QuendralSweep on each of its lane paths against Quendral called once
// per set.
//
//   cmake --preset bench && cmake --build --preset bench   (builds and runs this)
//   build/bench/quendral-bench [google benchmark flags]
//
// Inputs: full-mantissa random walks held near a price level. Every call
// takes a new window of a long walk, so no branch predictor learns a series
// by heart. Each benchmark is repeated and interleaved at random with the
// others; the table at the end gives medians in ns per value and their ratios.
#include "Quendral.h"
#include "QuendralSweep.h"
#include "floor.h"
#include "sweeps.h"
#include "reference.h"
#include "sweep_lanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const int kPeriod = 14, kRsPeriod = 14;
const float kMultiplier = 2.0f;
const std::size_t kWalk = std::size_t(1) << 24;

struct Inputs {
    std::vector<float> walk = ref::Generator(2026).prices(kWalk);
    std::vector<double> weights = bench::floorWeights(kWalk, 7);
    std::vector<float> output = std::vector<float>(kWalk);
    std::size_t offset = 0;

    // The start of the next window of n values.
    std::size_t next(std::size_t n)
    {
        offset = (offset + 7919 * 64 + n) % (kWalk - n);
        return offset;
    }
};

Inputs &inputs()
{
    static Inputs in;
    return in;
}

template <class Call>
void measure(benchmark::State &state, Call call)
{
    Inputs &in = inputs();
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::size_t at = in.next(n);
        call(&in.walk[at], &in.weights[at], n, in.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Quendral(benchmark::State &state)
{
    measure(state, [](const float *x, const double *, std::size_t n, float *out) {
        ::Quendral(x, kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), out);
    });
}

void Floor(benchmark::State &state)
{
    measure(state, [](const float *x, const double *w, std::size_t n, float *out) {
        bench::floorLoop(x, w, n, out);
    });
}

void Plain(benchmark::State &state)
{
    measure(state, [](const float *x, const double *, std::size_t n, float *out) {
        ref::quendral(x, kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), out);
    });
}

// Input and output in one array, the output Shift values from the input:
// in place (0) and just after it (1, 15) step by step; at the read-ahead
// distance (16), further after it (64) and before it (-1), read ahead. Every
// call gets a new window copied in, outside the timing, since it overwrites
// its input.
template <int Shift>
void Overlapping(benchmark::State &state)
{
    Inputs &in = inputs();
    const std::size_t n = static_cast<std::size_t>(state.range(0)), pad = 64;
    std::vector<float> mem(n + 2 * pad);
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t at = in.next(n);
        std::copy(&in.walk[at], &in.walk[at] + n, mem.begin() + pad);
        state.ResumeTiming();
        ::Quendral(&mem[pad], kPeriod, kRsPeriod, kMultiplier, static_cast<int>(n), &mem[pad + Shift]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

const std::vector<std::int64_t> kSizes = {1000, 100000, 4000000};
const std::vector<std::int64_t> kOverlapSizes = {100000};

void sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t n : kSizes)
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Floor)->Apply(sizes);
BENCHMARK(Quendral)->Apply(sizes);
BENCHMARK(Plain)->Apply(sizes);

void overlapSizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t n : kOverlapSizes)
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(Overlapping, 0)->Apply(overlapSizes);
BENCHMARK_TEMPLATE(Overlapping, 1)->Apply(overlapSizes);
BENCHMARK_TEMPLATE(Overlapping, 15)->Apply(overlapSizes);
BENCHMARK_TEMPLATE(Overlapping, 16)->Apply(overlapSizes);
BENCHMARK_TEMPLATE(Overlapping, 64)->Apply(overlapSizes);
BENCHMARK_TEMPLATE(Overlapping, -1)->Apply(overlapSizes);

using bench::SweepCase;
using bench::caseName;
using bench::kSweepCases;
const char *const kLanes[] = {"avx2", "sse2"};

// The rows of the largest case, shared by all of them: 1 GB.
std::vector<float> &rows()
{
    static std::vector<float> r(std::size_t(64) * 4000000, 1.0f);
    return r;
}

void sweepCounters(benchmark::State &state, const SweepCase &c)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * c.sets * c.count);
}

void PerSet(benchmark::State &state, SweepCase c)
{
    Inputs &in = inputs();
    const bench::Sets s = bench::setsOf(c);
    float *out = rows().data();
    for (auto _ : state) {
        const float *x = &in.walk[in.next(static_cast<std::size_t>(c.count))];
        for (int k = 0; k < c.sets; ++k)
            ::Quendral(x, s.periods[k], s.rsPeriods[k], s.multipliers[k], c.count,
                       out + std::size_t(k) * std::size_t(c.count));
        benchmark::ClobberMemory();
    }
    sweepCounters(state, c);
}

void Sweep(benchmark::State &state, SweepCase c, const char *path)
{
    Inputs &in = inputs();
    const bench::Sets s = bench::setsOf(c);
    float *out = rows().data();
    lanes::Forced forced(path);
    for (auto _ : state) {
        const float *x = &in.walk[in.next(static_cast<std::size_t>(c.count))];
        if (QuendralSweep(x, c.count, s.periods.data(), s.rsPeriods.data(), s.multipliers.data(), c.sets,
                          out) != c.sets) {
            state.SkipWithError("this processor has no such lanes");
            break;
        }
        benchmark::ClobberMemory();
    }
    sweepCounters(state, c);
}

// Each run is a tenth of a second or more: a few of them, one call each.
void registerSweeps()
{
    for (const SweepCase &c : kSweepCases) {
        benchmark::RegisterBenchmark(("PerSet/" + caseName(c)).c_str(), PerSet, c)
            ->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
        for (const char *lanes : kLanes)
            benchmark::RegisterBenchmark(("Sweep/" + std::string(lanes) + "/" + caseName(c)).c_str(), Sweep,
                                         c, lanes)
                ->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
    }
    // Small sweeps: a fraction of a microsecond each, as many calls as it takes.
    for (const SweepCase &c : bench::kSmallSweeps) {
        benchmark::RegisterBenchmark(("PerSet/" + caseName(c)).c_str(), PerSet, c)->Unit(benchmark::kNanosecond);
        for (const char *lanes : kLanes)
            benchmark::RegisterBenchmark(("Sweep/" + std::string(lanes) + "/" + caseName(c)).c_str(), Sweep,
                                         c, lanes)
                ->Unit(benchmark::kNanosecond);
    }
}

// Collects the medians for the table at the end.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred) {
                const std::string name = r.run_name.function_name;
                if (r.run_name.args.empty()) {
                    // a sweep: ns per set and value
                    sweepNs[name] = 1e9 / r.counters.at("items_per_second").value;
                    continue;
                }
                const double n = std::stod(r.run_name.args);
                // per iteration, in the benchmark's unit (µs), to ns per value
                nsPerValue[name][static_cast<long>(n)] = r.GetAdjustedRealTime() * 1000.0 / n;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::map<long, double>> nsPerValue;
    std::map<std::string, double> sweepNs;
};

} // namespace

int main(int argc, char **argv)
{
    // Medians of repeated, randomly interleaved runs unless told otherwise.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=25";
    char minTime[] = "--benchmark_min_time=0.05";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, minTime, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    registerSweeps();
    inputs(); // the walk is made before any timing
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto &t = reporter.nsPerValue;
    if (!t.empty())
        std::printf("\nmedian ns per value      floor   Quendral      plain   Quendral/floor   plain/Quendral\n");
    for (std::int64_t n : kSizes) {
        if (!t["Floor"].count(n) || !t["Quendral"].count(n) || !t["Plain"].count(n))
            continue;
        const double f = t["Floor"][n], q = t["Quendral"][n], p = t["Plain"][n];
        std::printf("%9ld values     %9.3f  %9.3f  %9.3f   %14.2f   %14.2f\n", static_cast<long>(n), f, q,
                    p, q / f, p / q);
    }
    if (!t.empty())
        std::printf("\noutput placed in the input's array: median ns per value, and against separate arrays\n");
    for (std::int64_t n : kOverlapSizes)
        for (const char *shift : {"0", "1", "15", "16", "64", "-1"}) {
            const std::string name = std::string("Overlapping<") + shift + ">";
            if (!t[name].count(n) || !t["Quendral"].count(n))
                continue;
            std::printf("%9ld values, shift %3s  %9.3f   %6.2f x\n", static_cast<long>(n), shift,
                        t[name][n], t[name][n] / t["Quendral"][n]);
        }
    auto &w = reporter.sweepNs;
    auto any = [&w](const auto &cases) {
        for (const SweepCase &c : cases)
            if (w.count("PerSet/" + caseName(c)))
                return true;
        return false;
    };
    if (any(kSweepCases)) {
        std::printf("\nsweeps: median ns per set and value, and throughput against Quendral once per set\n");
        std::printf("%-20s %9s", "sets x values", "Quendral");
        for (const char *lanes : kLanes)
            std::printf(" %9s %7s", lanes, "x");
        std::printf("\n");
    }
    for (const SweepCase &c : kSweepCases) {
        const std::string name = caseName(c);
        if (!w.count("PerSet/" + name))
            continue;
        const double q = w["PerSet/" + name];
        std::printf("%-20s %9.3f", name.c_str(), q);
        for (const char *lanes : kLanes) {
            const std::string key = "Sweep/" + std::string(lanes) + "/" + name;
            if (w.count(key))
                std::printf(" %9.3f %6.2fx", w[key], q / w[key]);
            else
                std::printf(" %9s %7s", "-", "");
        }
        std::printf("\n");
    }
    if (any(bench::kSmallSweeps)) {
        std::printf("\nsmall sweeps: median ns per call, and throughput against Quendral once per set\n");
        std::printf("%-20s %9s", "sets x values", "Quendral");
        for (const char *lanes : kLanes)
            std::printf(" %9s %7s", lanes, "x");
        std::printf("\n");
    }
    for (const SweepCase &c : bench::kSmallSweeps) {
        const std::string name = caseName(c);
        if (!w.count("PerSet/" + name))
            continue;
        const double values = double(c.sets) * double(c.count), q = w["PerSet/" + name] * values;
        std::printf("%-20s %9.1f", name.c_str(), q);
        for (const char *lanes : kLanes) {
            const std::string key = "Sweep/" + std::string(lanes) + "/" + name;
            if (w.count(key))
                std::printf(" %9.1f %6.2fx", w[key] * values, q / (w[key] * values));
            else
                std::printf(" %9s %7s", "-", "");
        }
        std::printf("\n");
    }
    return 0;
}
