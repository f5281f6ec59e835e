// Packages for the package tests, made by the package writer at test time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "package/update_package.h"

struct PackageDeleter {
    void operator()(UpdatePackage* p) const { FreeUpdatePackage(p); }
};
using PackagePtr = std::unique_ptr<UpdatePackage, PackageDeleter>;

// Deterministic bytes.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// The stored (running-key scrambled from a fresh key) form of plain bytes.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> plain);

// Build time written into every section of FullRecipe: 2024-05-17 08:30:00,
// and the province stamps: 2023-12-31 23:59:59.
inline constexpr uint32_t kSectionTime = 1715934600u;
inline constexpr uint32_t kProvinceStamp = 1704067199u;

// A package with every section: boot, two indexed programs, all data
// sections with build times, both province sections (one entry without
// records in each), label "CORVELLA-TEST".
PackageRecipe FullRecipe(bool enciphered);

// Province data records (record size 16) whose first bytes stand for record-
// scrambled keys; only their bytes matter here.
std::vector<uint8_t> ProvinceRecords(uint32_t count, uint32_t recordSize, uint32_t seed);

// BuildPackageBytes that fails the test on error.
std::vector<uint8_t> BuildOrFail(const PackageRecipe& recipe);

PackagePtr LoadBytes(const std::vector<uint8_t>& bytes);

// Reads the directory of `file`, lets `edit` change it, and stores it back in
// `generation` form (checksum recomputed).
void EditDirectory(std::vector<uint8_t>* file, int generation,
                   const std::function<void(PackageDirectory*)>& edit);

// The three small packages pinned as golden files.
PackageRecipe GoldenSpec520();
PackageRecipe GoldenSpec320();
PackageRecipe GoldenSpec304();

// The plain bytes of a section or the bytes a loaded section holds.
std::vector<uint8_t> Bytes(const uint8_t* data, uint32_t size);
