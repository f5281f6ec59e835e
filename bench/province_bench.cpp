// Speed of the province merge: all 34 provinces of a province data section
// of about 10k, 100k, 400k and 1.6M records of 16 bytes (the argument; the
// records are spread evenly, random keys), beside the C library's qsort with
// the per-comparison comparator (ProvinceRecordCompare) over the same bytes.
//
//   build/bench/province_bench
//
// BM_Merge is the whole merge (release, allocation, keys, sort, copy);
// BM_QsortPerComparison and BM_QuickSortPerComparison copy the same unsorted
// bytes (the provinces in table order) into a work buffer and sort them with
// qsort or with the merge's quicksort, each comparison unscrambling both
// records. The table is followed by the ratios of the medians: merge / qsort
// at 400k and 1.6M records (goal at most 0.25) and the merge's growth from
// 10k to 1.6M records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "package/package_writer.h"
#include "package/province_lookup.h"
#include "package/province_merge.h"
#include "package/record_quicksort.h"
#include "package/update_package.h"

namespace {

constexpr uint32_t kRecordSize = 16;
// Record counts asked for; each province gets count / 34 rounded up
// (400,000 asks for 34 × 11,765 = 400,010).
const int64_t kCounts[] = {10000, 100000, 400000, 1600000};

// A loaded package of one size and the bytes the merge sorts.
class Section {
public:
    explicit Section(int64_t asked) {
        const uint32_t perProvince =
            static_cast<uint32_t>((asked + PROVINCE_COUNT - 1) / PROVINCE_COUNT);
        PackageRecipe recipe;
        recipe.label = "CORVELLA-BENCH";
        recipe.provinceData.present = true;
        recipe.provinceData.stamp = 1704067199;
        recipe.provinceData.recordSize = kRecordSize;
        recipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
        uint32_t x = 12345;
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            ProvinceEntryRecipe e;
            e.name = kProvinceTable[i];
            e.records.resize(static_cast<size_t>(perProvince) * kRecordSize);
            for (uint8_t& b : e.records) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(x >> 24);
            }
            recipe.provinceData.entries.push_back(std::move(e));
        }
        std::vector<uint8_t> file;
        std::string error;
        if (!BuildPackageBytes(recipe, &file, &error)) {
            std::fprintf(stderr, "province_bench: %s\n", error.c_str());
            return;
        }
        package_ = LoadUpdatePackageFromMemory(file.data(), static_cast<uint32_t>(file.size()));
        if (package_ == nullptr) {
            return;
        }
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            const ProvinceEntry* e = FindProvinceEntry(&package_->provinceData, i);
            unsorted_.insert(unsorted_.end(), e->records,
                             e->records + static_cast<size_t>(e->recordCount) * kRecordSize);
        }
    }
    ~Section() { FreeUpdatePackage(package_); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    UpdatePackage* package() const { return package_; }
    const std::vector<uint8_t>& unsorted() const { return unsorted_; }
    size_t count() const { return unsorted_.size() / kRecordSize; }

private:
    UpdatePackage* package_ = nullptr;
    std::vector<uint8_t> unsorted_;
};

// One section of each size, made when first asked for (the repetitions of all
// sizes are interleaved, so they all stay).
const Section& SectionOf(int64_t asked) {
    static std::map<int64_t, std::unique_ptr<Section>> sections;
    std::unique_ptr<Section>& s = sections[asked];
    if (!s) {
        s = std::make_unique<Section>(asked);
    }
    return *s;
}

bool Sorted(const uint8_t* records, size_t count) {
    for (size_t i = 1; i < count; ++i) {
        if (ProvinceRecordCompare(records + (i - 1) * kRecordSize, records + i * kRecordSize) > 0) {
            return false;
        }
    }
    return true;
}

void BM_Merge(benchmark::State& state) {
    const Section& s = SectionOf(state.range(0));
    if (s.package() == nullptr) {
        state.SkipWithError("no package");
        return;
    }
    int32_t flags[PROVINCE_COUNT];
    for (int32_t& f : flags) {
        f = 1;
    }
    for (auto _ : state) {
        if (!MergeProvinceData(s.package(), flags)) {
            state.SkipWithError("merge failed");
            return;
        }
        benchmark::DoNotOptimize(s.package()->provinceData.block);
    }
    const ProvinceSection& d = s.package()->provinceData;
    if (d.blockSize != 16 + s.count() * kRecordSize || !Sorted(d.block + 16, s.count())) {
        state.SkipWithError("block not sorted");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.count()));
    state.counters["records"] = static_cast<double>(s.count());
}

template <typename SortFn> void SortSameBytes(benchmark::State& state, SortFn sort) {
    const Section& s = SectionOf(state.range(0));
    if (s.package() == nullptr) {
        state.SkipWithError("no package");
        return;
    }
    std::vector<uint8_t> work(s.unsorted().size());
    for (auto _ : state) {
        std::memcpy(work.data(), s.unsorted().data(), work.size());
        sort(work.data(), s.count());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    if (!Sorted(work.data(), s.count())) {
        state.SkipWithError("not sorted");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.count()));
    state.counters["records"] = static_cast<double>(s.count());
}

void BM_QsortPerComparison(benchmark::State& state) {
    SortSameBytes(state, [](uint8_t* data, size_t count) {
        std::qsort(data, count, kRecordSize, ProvinceRecordCompare);
    });
}

void BM_QuickSortPerComparison(benchmark::State& state) {
    SortSameBytes(state, [](uint8_t* data, size_t count) {
        RecordQuickSort(data, count, kRecordSize, ProvinceRecordCompare);
    });
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : kCounts) {
        b->Arg(n);
    }
}

BENCHMARK(BM_Merge)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QsortPerComparison)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuickSortPerComparison)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string Name(const char* function, int64_t n) {
    return std::string(function) + "/" + std::to_string(n) + "/real_time";
}

void Summary(const BenchTimes& t) {
    for (BenchClock clock : {BENCH_REAL_TIME, BENCH_CPU_TIME}) {
        for (int64_t n : kCounts) {
            std::string what = "merge / qsort per comparison, " + std::to_string(n) + " records";
            bool goal = n == 400000 || n == 1600000;
            t.PrintRatio(what.c_str(), Name("BM_Merge", n), Name("BM_QsortPerComparison", n),
                         goal ? 0.25 : 0, clock);
        }
        t.PrintRatio("merge / quicksort per comparison, 400000 records", Name("BM_Merge", 400000),
                     Name("BM_QuickSortPerComparison", 400000), 0, clock);
        const int64_t small = kCounts[0];
        const int64_t large = kCounts[3];
        double grow = t.PrintRatio("merge growth 10k -> 1.6M records", Name("BM_Merge", large),
                                   Name("BM_Merge", small), 0, clock);
        if (grow > 0) {
            // Records are 34 × ceil(n / 34).
            double n0 = 34.0 * static_cast<double>((small + 33) / 34);
            double n1 = 34.0 * static_cast<double>((large + 33) / 34);
            std::printf("  records x%.1f, n log2 n x%.1f, time per record x%.2f\n", n1 / n0,
                        n1 * std::log2(n1) / (n0 * std::log2(n0)), grow * n0 / n1);
        }
        t.PrintRatio("qsort growth 10k -> 1.6M records", Name("BM_QsortPerComparison", large),
                     Name("BM_QsortPerComparison", small), 0, clock);
    }
}

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, Summary); }
