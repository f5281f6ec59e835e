// Pieces of the package writer shared by its two source files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_writer.h"

// The stored bytes of section `index` of `recipe` ("" when absent). 1 done;
// 0 with *error naming the section and the reason.
int EncodeSection(const PackageRecipe& recipe, int index, std::vector<uint8_t>* stored,
                  std::string* error);

// 1 when `recipe` gives section `index` any content.
bool RecipeHasSection(const PackageRecipe& recipe, int index);
