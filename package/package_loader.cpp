// LoadUpdatePackage: the directory, then every section in its reader.
#include <cstring>

#include "core/alloc.h"
#include "core/le.h"
#include "package/package_directory.h"
#include "package/running_key.h"
#include "package/section_readers.h"
#include "package/tea.h"
#include "package/update_package.h"

namespace {

constexpr uint32_t kDateCopySize = 256;

// Where a simple section keeps its build time.
enum DateRule { DATE_AT_0, DATE_AT_4, DATE_UNSCRAMBLED };

// Build time at `at`, with the bytes a short section lacks read as zero.
uint32_t BuildTimeAt(const uint8_t* data, uint32_t size, uint32_t at) {
    uint8_t word[4] = {};
    // With size 6 and `at` 4, bytes 4 and 5 become the low half of the word and the upper half is
    // 0.
    for (uint32_t k = 0; k < 4 && at + k < size; ++k) {
        word[k] = data[at + k];
    }
    return LoadLe32(word);
}

// The build time of a scrambled section: its first 256 bytes (zero-padded)
// unscrambled from a fresh key; data itself stays scrambled.
uint32_t UnscrambledBuildTime(const uint8_t* data, uint32_t size) {
    uint8_t copy[kDateCopySize] = {};
    std::memcpy(copy, data, size < kDateCopySize ? size : kDateCopySize);
    // The running key depends on where it starts, so a new state is needed here for the copy to
    // unscramble from the section's first byte.
    RunningKeyState state;
    RunningKeyStateReset(&state);
    RunningKeyStateUnscramble(&state, copy, kDateCopySize);
    return LoadLe32(copy);
}

// Replaces whatever `out` held: frees the old block, reads the new one, deciphers it in place and
// derives the date. On failure `out` stays empty. On success it owns the block, which
// EmptyPackageSection frees.
int ReadDataSection(PackageLoad* load, PackageSectionSpan span, int tea, DateRule rule,
                    int32_t scrambled, PackageSection* out) {
    EmptyPackageSection(out);
    if (!ReadSectionBlock(load, span.offset, span.size, &out->data)) {
        return 0;
    }
    out->size = span.size;
    // `tea` says that this kind of section can be enciphered, `load->enciphered` that this package
    // is. Deciphering must come before the build time is read, which would otherwise be taken from
    // cipher text.
    if (tea && load->enciphered) {
        TeaDecipherBuffer(out->data, out->size);
    }
    uint32_t stamp = rule == DATE_AT_0   ? BuildTimeAt(out->data, out->size, 0)
                     : rule == DATE_AT_4 ? BuildTimeAt(out->data, out->size, 4)
                                         : UnscrambledBuildTime(out->data, out->size);
    EpochToCalendar(stamp, &out->date);
    out->scrambled = scrambled;
    return 1;
}

// The boot data keep their stored form, which the `scrambled` flag records; no build time is taken
// from them. A failed read leaves the struct zeroed.
void ReadBoot(PackageLoad* load, PackageSectionSpan span, BootSection* out) {
    CoreFree(out->data);
    std::memset(out, 0, sizeof *out);
    if (ReadSectionBlock(load, span.offset, span.size, &out->data)) {
        out->size = span.size;
        out->scrambled = 1;
        out->writeOption = 0;
    }
}

void ReadUpdateTool(PackageLoad* load, PackageSectionSpan span, UpdateToolSection* out) {
    CoreFree(out->data);
    std::memset(out, 0, sizeof *out);
    if (ReadSectionBlock(load, span.offset, span.size, &out->data)) {
        out->size = span.size;
    }
}

void ReadSections(PackageLoad* load, const PackageDirectory* dir, UpdatePackage* p) {
    // Which sections a reader takes, and in which order.
    auto take = [dir](int index) { return PackageSectionRead(dir, index) != 0; };
    auto span = [dir](int index) {
        PackageSectionSpan s;
        s.offset = dir->sections[index].offset;
        s.size = dir->sections[index].size;
        return s;
    };
    // The result is dropped on purpose of the flow: a section that cannot be read stays empty and
    // the following ones are still loaded.
    auto data = [&](int index, int tea, DateRule rule, int32_t scrambled, PackageSection* out) {
        if (take(index)) {
            ReadDataSection(load, span(index), tea, rule, scrambled, out);
        }
    };
    if (take(PACKAGE_SECTION_BOOT)) {
        ReadBoot(load, span(PACKAGE_SECTION_BOOT), &p->boot);
    }
    if (take(PACKAGE_SECTION_PROGRAM)) {
        ReadProgramSection(load, span(PACKAGE_SECTION_PROGRAM), &p->program);
    }
    // The second argument is the TEA flag, set for radar mute and GPS 1 to 3 as in
    // PackageSectionEnciphered. Offsets are absolute, so this order need not follow the section
    // table.
    data(PACKAGE_SECTION_RADAR_MUTE, 1, DATE_AT_0, 0, &p->radarMute);
    data(PACKAGE_SECTION_GPS1, 1, DATE_UNSCRAMBLED, 1, &p->gps1);
    data(PACKAGE_SECTION_VOICE1, 0, DATE_AT_4, 0, &p->voice1);
    data(PACKAGE_SECTION_VOICE2, 0, DATE_AT_4, 0, &p->voice2);
    if (take(PACKAGE_SECTION_UPDATE_TOOL)) {
        ReadUpdateTool(load, span(PACKAGE_SECTION_UPDATE_TOOL), &p->updateTool);
    }
    data(PACKAGE_SECTION_OLED, 0, DATE_UNSCRAMBLED, 1, &p->oled);
    if (take(PACKAGE_SECTION_PROVINCE_FIXED)) {
        ReadFixedProvinceSection(load, span(PACKAGE_SECTION_PROVINCE_FIXED), &p->provinceFixed);
    }
    data(PACKAGE_SECTION_VOICE3, 0, DATE_AT_4, 0, &p->voice3);
    data(PACKAGE_SECTION_VOICE4, 0, DATE_AT_4, 0, &p->voice4);
    data(PACKAGE_SECTION_VOICE5, 0, DATE_AT_4, 0, &p->voice5);
    data(PACKAGE_SECTION_VOICE6, 0, DATE_AT_4, 0, &p->voice6);
    data(PACKAGE_SECTION_GPS2, 1, DATE_UNSCRAMBLED, 1, &p->gps2);
    data(PACKAGE_SECTION_VOICE7, 0, DATE_AT_0, 0, &p->voice7);
    data(PACKAGE_SECTION_VOICE8, 0, DATE_AT_0, 0, &p->voice8);
    data(PACKAGE_SECTION_GPS3, 1, DATE_AT_0, 0, &p->gps3);
    if (take(PACKAGE_SECTION_PROVINCE_DATA)) {
        ReadProvinceDataSection(load, span(PACKAGE_SECTION_PROVINCE_DATA), &p->provinceData);
    }
}

// Loads from an open stream whose size operation gives the whole length.
UpdatePackage* LoadFromStream(ByteStream* stream) {
    UpdatePackage* p = static_cast<UpdatePackage*>(CoreAlloc(sizeof(UpdatePackage)));
    if (p == nullptr) {
        return nullptr;
    }
    // The readers and FreeUpdatePackage pass the section pointers to CoreFree, so these must be
    // null before the first of them runs.
    std::memset(p, 0, sizeof *p);
    PackageDirectory dir;
    if (!ReadPackageDirectory(stream, &dir)) {
        FreeUpdatePackage(p);
        return nullptr;
    }
    PackageLoad load;
    load.stream = stream;
    // ReadPackageDirectory has put the position back, which matters for a memory stream: it gives
    // its position as its size and has to stand at the end here.
    load.fileSize = StreamSize(stream);
    load.enciphered = dir.magic == PACKAGE_MAGIC_ENCIPHERED ? 1 : 0;
    std::memcpy(p->label, dir.label, sizeof p->label);
    ReadSections(&load, &dir, p);
    // Marks sections that reach past the end of the file, with bit `index` for section `index`: a
    // bad GPS 1 (4) sets 0x10. The sum is taken in 64 bits, because offset 0xFFFFFFF0 plus size
    // 0x20 would wrap to 0x10 in 32 bits and look valid. A section that failed for want of memory
    // gets no bit here.
    for (int index = 0; index < PACKAGE_SECTION_COUNT; ++index) {
        const PackageSectionSpan& span = dir.sections[index];
        if (PackageSectionRead(&dir, index) &&
            static_cast<uint64_t>(span.offset) + span.size > static_cast<uint64_t>(load.fileSize)) {
            p->damagedSections |= 1u << index;
        }
    }
    return p;
}

} // namespace

// Copies one section into a new block that the caller must release with CoreFree. `*data` is set
// only once all `size` bytes have arrived and is null on each failure, so callers can store it
// straight into a section. A block may end exactly at the end of the file, and an empty one counts
// as failure.
int ReadSectionBlock(PackageLoad* load, uint64_t offset, uint32_t size, uint8_t** data) {
    *data = nullptr;
    // Checked before taking memory, so a lying size cannot ask for gigabytes.
    if (size == 0 || load->fileSize < 0 || offset + size > static_cast<uint64_t>(load->fileSize)) {
        return 0;
    }
    // The check above puts the offset below the file size, which the stream counts in int32, so
    // the cast loses nothing.
    if (!StreamSeek(load->stream, static_cast<int32_t>(offset))) {
        return 0;
    }
    uint8_t* block = static_cast<uint8_t*>(CoreAlloc(size));
    if (block == nullptr) {
        return 0;
    }
    uint32_t got = 0;
    // Short reads are continued where they stopped; an early end frees the partial block, so no
    // half-filled section gets out.
    while (got < size) {
        int32_t r = StreamRead(load->stream, static_cast<int32_t>(size - got), block + got);
        if (r <= 0) {
            CoreFree(block);
            return 0;
        }
        got += static_cast<uint32_t>(r);
    }
    *data = block;
    return 1;
}

void EmptyPackageSection(PackageSection* section) {
    CoreFree(section->data);
    // Clearing the pointer along with the size lets the section be emptied again or refilled
    // without a second free of the same block.
    std::memset(section, 0, sizeof *section);
}

UpdatePackage* LoadUpdatePackage(const char* path) {
    ByteStream stream;
    if (path == nullptr || !OpenFileStream(&stream, STREAM_READ, path)) {
        return nullptr;
    }
    UpdatePackage* p = LoadFromStream(&stream);
    ReleaseStream(&stream);
    return p;
}

UpdatePackage* LoadUpdatePackageFromMemory(const uint8_t* data, uint32_t size) {
    // Stream sizes and positions are int32, so 0x7FFFFFFF bytes is the most that can be opened.
    if (data == nullptr || size == 0 || size > 0x7FFFFFFFu) {
        return nullptr;
    }
    ByteStream stream;
    // Only read; the stream API takes a mutable buffer.
    if (!OpenMemoryStream(&stream, const_cast<uint8_t*>(data), static_cast<int32_t>(size))) {
        return nullptr;
    }
    // A memory stream reports its size as its position: stand at the end.
    StreamSeek(&stream, static_cast<int32_t>(size));
    UpdatePackage* p = LoadFromStream(&stream);
    ReleaseStream(&stream);
    return p;
}

// Frees what the sections own and zeroes the struct but does not free the struct itself, so it can
// be cleared twice or reused.
void ClearUpdatePackage(UpdatePackage* package) {
    if (package == nullptr) {
        return;
    }
    CoreFree(package->boot.data);
    EmptyProgramSection(&package->program);
    // Lists the 13 sections that ReadSections fills through ReadDataSection. A new one must be
    // added here too: the memset below would drop its pointer and leak the block.
    PackageSection* simple[] = {
        &package->radarMute, &package->gps1,   &package->voice1, &package->voice2, &package->oled,
        &package->voice3,    &package->voice4, &package->voice5, &package->voice6, &package->gps2,
        &package->voice7,    &package->voice8, &package->gps3,
    };
    for (PackageSection* s : simple) {
        EmptyPackageSection(s);
    }
    CoreFree(package->updateTool.data);
    EmptyFixedProvinceSection(&package->provinceFixed);
    EmptyProvinceSection(&package->provinceData);
    std::memset(package, 0, sizeof *package);
}

// For packages from the two load functions, whose struct itself came from CoreAlloc.
// LoadFromStream also uses it to discard a package without a valid directory.
void FreeUpdatePackage(UpdatePackage* package) {
    ClearUpdatePackage(package);
    CoreFree(package);
}
