// Section readers of LoadUpdatePackage (internal to the package library).
//
// Each reader fills one member of an UpdatePackage from the (offset, size)
// pair of the directory; on any failure it leaves that member all zero and
// touches nothing else. Sizes and offsets from the file are combined in 64
// bits, so no product or sum can wrap past a fit check.
#pragma once

#include <cstdint>

#include "core/byte_stream.h"
#include "package/package_directory.h"
#include "package/update_package.h"

struct PackageLoad {
    ByteStream* stream;
    int64_t fileSize; // whole length of the stream
    int enciphered;   // magic is PACKAGE_MAGIC_ENCIPHERED
};

// Takes a block of `size` bytes and reads it from `offset`. 1 with *data set;
// 0 with nothing taken when the bytes are not all in the file, no memory is
// left or a read comes short.
int ReadSectionBlock(PackageLoad* load, uint64_t offset, uint32_t size, uint8_t** data);

// Each returns 1 when the section loaded, 0 when it was left empty.
int ReadProgramSection(PackageLoad* load, PackageSectionSpan span, ProgramSection* out);
int ReadFixedProvinceSection(PackageLoad* load, PackageSectionSpan span, FixedProvinceSection* out);
int ReadProvinceDataSection(PackageLoad* load, PackageSectionSpan span, ProvinceSection* out);

// Release what the member holds and zero it.
void EmptyPackageSection(PackageSection* section);
void EmptyProgramSection(ProgramSection* section);
void EmptyFixedProvinceSection(FixedProvinceSection* section);
void EmptyProvinceSection(ProvinceSection* section);
