// Pieces of the package writer shared by its two source files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_writer.h"

// The stored bytes of section `index` of `spec` ("" when absent). 1 done;
// 0 with *error naming the section and the reason.
int EncodeSection(const PackageSpec& spec, int index, std::vector<uint8_t>* stored,
                  std::string* error);

// 1 when `spec` gives section `index` any content.
bool SpecHasSection(const PackageSpec& spec, int index);
