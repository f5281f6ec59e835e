// Which entry of the province data stands for a province of kProvinceTable,
// and how many bytes it holds. The merge, the province dialog and the update
// workflow all choose entries through these, so they agree.
#pragma once

#include <cstdint>

#include "package/update_package.h"

// The first entry, in entry order, whose name ProvinceNameEqual matches
// kProvinceTable[province]; later entries of the same name are never used.
// Null when none matches, the section has no entries, or the index is not 0-33.
const ProvinceEntry* FindProvinceEntry(const ProvinceSection* section, int province);

// Record count × record size of that entry as the full 64-bit product; 0 when
// there is no entry.
uint64_t ProvinceByteSize(const ProvinceSection* section, int province);

// The same as the province dialog counts it: the unsigned 32-bit product.
// For a loaded section it never wraps, since each entry's records lie inside
// the section.
uint32_t GetProvinceSize(const ProvinceSection* section, int province);
