// Ratios between benchmarks of one program, printed after the usual table.
//
// The machine these run on is shared, so single timings are noisy: by default
// every benchmark is repeated (5 times) with the repetitions of all of them
// interleaved at random, and a ratio is taken between the medians. Options given on the command
// line come after these defaults and so override them (e.g. --benchmark_repetitions=1).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Which clock a ratio is taken on. Real time is what a user waits for; the
// CPU time leaves out the time other programs held the cores, but it is the
// benchmark thread's own: other threads and processes (a simulated device)
// are not in it.
enum BenchClock { BENCH_REAL_TIME, BENCH_CPU_TIME };

class BenchTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                Times& t = times_[r.run_name.str()];
                t.real.push_back(Seconds(r.GetAdjustedRealTime(), r.time_unit));
                t.cpu.push_back(Seconds(r.GetAdjustedCPUTime(), r.time_unit));
                for (const auto& [name, counter] : r.counters) {
                    t.counters[name].push_back(counter.value);
                }
            }
        }
    }

    // Median time of one iteration of the benchmark of that full name (e.g.
    // "BM_Merge/400000/real_time"), in seconds; 0 when it did not run.
    double Median(const std::string& name, BenchClock clock = BENCH_REAL_TIME) const {
        auto it = times_.find(name);
        if (it == times_.end()) {
            return 0;
        }
        return MedianOf(clock == BENCH_REAL_TIME ? it->second.real : it->second.cpu);
    }

    // Median of a counter of the benchmark of that full name over its
    // repetitions; 0 when it did not run.
    double MedianCounter(const std::string& name, const std::string& counter) const {
        auto it = times_.find(name);
        if (it == times_.end()) {
            return 0;
        }
        auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0 : MedianOf(c->second);
    }

    // Prints "what: a / b = ratio" on the given clock (with the goal when one
    // is given) and returns the ratio; prints nothing and returns 0 when
    // either benchmark did not run (a filter left it out).
    double PrintRatio(const char* what, const std::string& a, const std::string& b, double goal = 0,
                      BenchClock clock = BENCH_REAL_TIME) const {
        double ta = Median(a, clock);
        double tb = Median(b, clock);
        if (ta <= 0 || tb <= 0) {
            return 0;
        }
        double ratio = ta / tb;
        std::printf("%s, %s: %.3f ms / %.3f ms = %.3f", what,
                    clock == BENCH_REAL_TIME ? "real" : "cpu", ta * 1e3, tb * 1e3, ratio);
        if (goal > 0) {
            std::printf(" (goal <= %.2f: %s)", goal, ratio <= goal ? "met" : "NOT met");
        }
        std::printf("\n");
        return ratio;
    }

private:
    struct Times {
        std::vector<double> real;
        std::vector<double> cpu;
        std::map<std::string, std::vector<double>> counters;
    };

    static double MedianOf(std::vector<double> v) {
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    static double Seconds(double t, benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return t * 1e-9;
        case benchmark::kMicrosecond:
            return t * 1e-6;
        case benchmark::kMillisecond:
            return t * 1e-3;
        default:
            return t;
        }
    }

    std::map<std::string, Times> times_;
};

// Runs the registered benchmarks (interleaved repetitions unless the command
// line says otherwise), then `summary` with their times. Returns main's code.
inline int RunBenchmarksWithRatios(int argc, char** argv,
                                   const std::function<void(const BenchTimes&)>& summary) {
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], repetitions.data(), interleave.data()};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    BenchTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("\nmedians of the repetitions:\n");
    summary(times);
    benchmark::Shutdown();
    return 0;
}
