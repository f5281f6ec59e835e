// Assembly of a package file: the sections in table order, then the directory.
#include "package/package_writer.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "core/file_system.h"
#include "core/le.h"
#include "package/package_writer_internal.h"

namespace {

constexpr uint64_t kFileLimit = 0x7FFFFFFFu; // streams address files with int32 offsets

int Fail(std::string* error, const std::string& why) {
    if (error != nullptr) {
        *error = why;
    }
    return 0;
}

// What the directory reader would refuse, or what the generation cannot hold.
int CheckRecipe(const PackageRecipe& recipe, std::string* error) {
    const int g = recipe.generation;
    if (g != PACKAGE_DIRECTORY_520 && g != PACKAGE_DIRECTORY_320 && g != PACKAGE_DIRECTORY_304) {
        return Fail(error, "generation must be 520, 320 or 304");
    }
    // Exactly 256 bytes are accepted; such a label fills the field and has no terminator.
    if (recipe.label.size() > sizeof(PackageDirectory::label)) {
        return Fail(error, "label over 256 bytes");
    }
    if (g == PACKAGE_DIRECTORY_520) {
        return 1;
    }
    if (recipe.enciphered) {
        return Fail(error, "only the 520-byte generation can be enciphered");
    }
    // The older table ends after index 4, so data for sections 5 to 17 would have no entry to
    // point at them; refusing them avoids losing them silently.
    for (int i = PACKAGE_OLD_SECTION_COUNT; i < PACKAGE_SECTION_COUNT; ++i) {
        if (RecipeHasSection(recipe, i)) {
            return Fail(error, std::string(PackageSectionName(i)) + ": the " + std::to_string(g) +
                                   "-byte generation has no such section");
        }
    }
    return 1;
}

// Applies the reader's own limits, so that no package is built which ReadPackageDirectory would
// turn down: boot alone for the 520-byte generation, all four for the older ones. A size equal to
// the limit passes.
int CheckLimits(int generation, const PackageDirectory& dir, std::string* error) {
    struct Limit {
        int index;
        uint32_t limit;
    };
    const Limit limits[] = {{PACKAGE_SECTION_BOOT, PACKAGE_BOOT_LIMIT},
                            {PACKAGE_SECTION_RADAR_MUTE, PACKAGE_RADAR_MUTE_LIMIT},
                            {PACKAGE_SECTION_VOICE1, PACKAGE_VOICE1_LIMIT},
                            {PACKAGE_SECTION_GPS1, PACKAGE_GPS1_LIMIT}};
    for (const Limit& l : limits) {
        if (generation == PACKAGE_DIRECTORY_520 && l.index != PACKAGE_SECTION_BOOT) {
            continue;
        }
        if (dir.sections[l.index].size > l.limit) {
            return Fail(error, std::string(PackageSectionName(l.index)) + ": " +
                                   std::to_string(dir.sections[l.index].size) +
                                   " bytes, over the limit of " + std::to_string(l.limit));
        }
    }
    return 1;
}

// Encodes each section, appends it to the file image and notes its span, then appends the
// directory built from those spans. `*out` is exchanged only at the very end, so a failure leaves
// the caller's bytes as they were.
int Build(const PackageRecipe& recipe, std::vector<uint8_t>* out, std::string* error) {
    if (!CheckRecipe(recipe, error)) {
        return 0;
    }
    PackageDirectory dir;
    // Gives absent sections offset 0 and size 0, and pads a label shorter than 256 bytes with
    // zeros.
    std::memset(&dir, 0, sizeof dir);
    // For the older generations this value stays in the record: EncodePackageDirectory does not
    // store it, and the reader sets 3 or 1 by itself.
    dir.formatVersion = recipe.generation == PACKAGE_DIRECTORY_520   ? recipe.formatVersion
                        : recipe.generation == PACKAGE_DIRECTORY_320 ? 3
                                                                     : 1;
    std::memcpy(dir.label, recipe.label.data(), recipe.label.size());
    if (recipe.generation == PACKAGE_DIRECTORY_520) {
        dir.magic = recipe.enciphered ? PACKAGE_MAGIC_ENCIPHERED : PACKAGE_MAGIC_PLAIN;
    }
    std::vector<uint8_t> file;
    std::vector<uint8_t> stored;
    for (int i = 0; i < PACKAGE_SECTION_COUNT; ++i) {
        if (!EncodeSection(recipe, i, &stored, error)) {
            return 0;
        }
        // An empty result takes no room in the file and keeps its zero span, which the reader
        // takes as absent.
        if (stored.empty()) {
            continue;
        }
        // Room for the largest directory is reserved whatever the generation, so the finished file
        // cannot pass the int32 range.
        if (file.size() + stored.size() + PACKAGE_DIRECTORY_520 > kFileLimit) {
            return Fail(error, "package over 2 GiB");
        }
        // Sections lie back to back from offset 0. With a boot section of 100 bytes and a program
        // of 50, the offsets are 0 and 100, and the directory starts at 150.
        dir.sections[i].offset = static_cast<uint32_t>(file.size());
        dir.sections[i].size = static_cast<uint32_t>(stored.size());
        file.insert(file.end(), stored.begin(), stored.end());
    }
    // Checked after encoding, because the limits apply to the stored sizes in the directory.
    if (!CheckLimits(recipe.generation, dir, error)) {
        return 0;
    }
    std::vector<uint8_t> directory = EncodePackageDirectory(dir, recipe.generation);
    file.insert(file.end(), directory.begin(), directory.end());
    out->swap(file);
    return 1;
}

void StoreSpans(uint8_t* at, const PackageDirectory& dir, int count) {
    for (int i = 0; i < count; ++i) {
        StoreLe32(at + 8 * i, dir.sections[i].offset);
        StoreLe32(at + 8 * i + 4, dir.sections[i].size);
    }
}

} // namespace

// Writes the layouts that Check520, Check320 and Check304 read; offsets changed here must change
// there. Length and checksum are worked out anew, whatever `dir` holds in those fields. A
// generation other than 320 or 304 gives the 520-byte form.
std::vector<uint8_t> EncodePackageDirectory(const PackageDirectory& dir, int generation) {
    std::vector<uint8_t> b;
    if (generation == PACKAGE_DIRECTORY_320) {
        b.assign(PACKAGE_DIRECTORY_320, 0);
        StoreLe32(b.data(), 316);
        std::memcpy(b.data() + 8, dir.label, sizeof dir.label);
        // Five spans end at 304; bytes 304 to 315, like 4 to 7, stay zero and are still covered by
        // the checksum.
        StoreSpans(b.data() + 264, dir, PACKAGE_OLD_SECTION_COUNT);
        StoreLe32(b.data() + 316, ByteSum(b.data(), 316));
    } else if (generation == PACKAGE_DIRECTORY_304) {
        b.assign(PACKAGE_DIRECTORY_304, 0);
        StoreLe32(b.data(), 300);
        std::memcpy(b.data() + 4, dir.label, sizeof dir.label);
        StoreSpans(b.data() + 260, dir, PACKAGE_OLD_SECTION_COUNT);
        StoreLe32(b.data() + 300, ByteSum(b.data(), 300));
    } else {
        b.assign(PACKAGE_DIRECTORY_520, 0);
        StoreLe32(b.data(), 516);
        StoreLe32(b.data() + 4, dir.formatVersion);
        std::memcpy(b.data() + 8, dir.label, sizeof dir.label);
        StoreSpans(b.data() + 264, dir, PACKAGE_SECTION_COUNT);
        std::memcpy(b.data() + 408, dir.reserved, sizeof dir.reserved);
        StoreLe32(b.data() + 512, dir.magic);
        // The checksum has to be stored last, since it sums all fields before it, and before
        // scrambling, since the reader sums unscrambled bytes.
        StoreLe32(b.data() + 516, ByteSum(b.data(), 516));
    }
    // XOR with the same key undoes itself, so the reader's function does the scrambling as well.
    UnscrambleDirectory(b.data(), static_cast<uint32_t>(b.size()));
    return b;
}

int BuildPackageBytes(const PackageRecipe& recipe, std::vector<uint8_t>* out, std::string* error) {
    if (out == nullptr) {
        return Fail(error, "no output");
    }
    // The vectors and strings used in building can throw, for example when memory runs out; here
    // that becomes a 0 with a reason.
    try {
        return Build(recipe, out, error);
    } catch (const std::exception& e) {
        return Fail(error, std::string("cannot build the package: ") + e.what());
    }
}

int WritePackageFile(const PackageRecipe& recipe, const char* path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (path == nullptr) {
        return Fail(error, "no output path");
    }
    // The whole package is built in memory before the file is opened, so a rejected recipe does
    // not truncate a file already at `path`.
    if (!BuildPackageBytes(recipe, &bytes, error)) {
        return 0;
    }
    std::FILE* f = FileOpen(path, "wb");
    if (f == nullptr) {
        return Fail(error, std::string("cannot create ") + path);
    }
    size_t put = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Buffered bytes may reach the disk only at the close, so its result counts too. It is called
    // before the byte count is tested, so the handle is released after a short write as well.
    int closed = std::fclose(f);
    if (put != bytes.size() || closed != 0) {
        return Fail(error, std::string("cannot write ") + path);
    }
    return 1;
}
