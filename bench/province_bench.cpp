// Speed of the province merge: all 34 provinces of a province data section
// of 400,010 records of 16 bytes (11,765 a province, random keys), beside the
// C library's qsort with the same comparator over the same bytes.
//
//   build/bench/province_bench
//
// BM_MergeProvinceData is the whole merge (release, allocation, copy, sort);
// the other two copy the same unsorted bytes (the provinces in table order)
// into a work buffer and sort them, with the merge's quicksort or with qsort.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "package/province_lookup.h"
#include "package/province_merge.h"
#include "package/record_quicksort.h"
#include "package/update_package.h"

namespace {

constexpr uint32_t kRecordSize = 16;
constexpr uint32_t kPerProvince = 11765; // 34 × 11,765 = 400,010 records

// The loaded package and the bytes the merge sorts, made once.
class Section {
public:
    Section() {
        PackageSpec spec;
        spec.label = "CORVELLA-BENCH";
        spec.provinceData.present = true;
        spec.provinceData.stamp = 1704067199;
        spec.provinceData.recordSize = kRecordSize;
        spec.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
        uint32_t x = 12345;
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            ProvinceEntrySpec e;
            e.name = kProvinceTable[i];
            e.records.resize(static_cast<size_t>(kPerProvince) * kRecordSize);
            for (uint8_t& b : e.records) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(x >> 24);
            }
            spec.provinceData.entries.push_back(std::move(e));
        }
        std::vector<uint8_t> file;
        std::string error;
        if (!BuildPackageBytes(spec, &file, &error)) {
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

    UpdatePackage* package() const { return package_; }
    const std::vector<uint8_t>& unsorted() const { return unsorted_; }
    size_t count() const { return unsorted_.size() / kRecordSize; }

private:
    UpdatePackage* package_ = nullptr;
    std::vector<uint8_t> unsorted_;
};

const Section& TheSection() {
    static Section section;
    return section;
}

bool Sorted(const uint8_t* records, size_t count) {
    for (size_t i = 1; i < count; ++i) {
        if (ProvinceRecordCompare(records + (i - 1) * kRecordSize, records + i * kRecordSize) > 0) {
            return false;
        }
    }
    return true;
}

void BM_MergeProvinceData(benchmark::State& state) {
    const Section& s = TheSection();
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
BENCHMARK(BM_MergeProvinceData)->Unit(benchmark::kMillisecond);

template <typename SortFn> void SortSameBytes(benchmark::State& state, SortFn sort) {
    const Section& s = TheSection();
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
}

void BM_RecordQuickSortSameBytes(benchmark::State& state) {
    SortSameBytes(state, [](uint8_t* data, size_t count) {
        RecordQuickSort(data, count, kRecordSize, ProvinceRecordCompare);
    });
}
BENCHMARK(BM_RecordQuickSortSameBytes)->Unit(benchmark::kMillisecond);

void BM_LibcQsortSameBytes(benchmark::State& state) {
    SortSameBytes(state, [](uint8_t* data, size_t count) {
        std::qsort(data, count, kRecordSize, ProvinceRecordCompare);
    });
}
BENCHMARK(BM_LibcQsortSameBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
