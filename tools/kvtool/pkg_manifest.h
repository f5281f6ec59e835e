// The JSON manifest of `kvtool pkg build`: names the section files (plain
// content) and the options of a package; see README.md, "Package manifests".
#pragma once

#include <string>

#include "package/package_writer.h"

// Reads the manifest at `path` and every file it names (relative names are
// taken from the manifest's folder) into *recipe. False with a one-line
// *error for a missing file, bad JSON, an unknown key, a wrong type or
// value, or a text without a GBK form.
bool LoadPackageManifest(const std::string& path, PackageRecipe* recipe, std::string* error);
