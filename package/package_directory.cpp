/*
 * Finds and decodes the directory stored in the last bytes of a package, and answers questions
 * about the sections it lists. ReadPackageDirectory tries the three generations from the largest
 * down; TryGeneration reads and unscrambles that many bytes, and one of the Check functions
 * validates them and fills the common record. The remaining functions work on that record alone,
 * without the stream. They tell the generations apart by the magic and the format version, so the
 * Check functions must set these consistently.
 */
#include "package/package_directory.h"

#include <cstring>

#include "core/le.h"
#include "package/format_keys.h"

namespace {

constexpr uint32_t kLength520 = 516;
constexpr uint32_t kLength320 = 316;
constexpr uint32_t kLength304 = 300;

// Each table entry is 8 bytes, offset first. Entries from `count` on keep the zeros TryGeneration
// put there, so sections an older generation lacks read as absent.
void LoadSpans(const uint8_t* bytes, int count, PackageDirectory* out) {
    for (int i = 0; i < count; ++i) {
        out->sections[i].offset = LoadLe32(bytes + 8 * i);
        out->sections[i].size = LoadLe32(bytes + 8 * i + 4);
    }
}

// The older generations also limit radar mute, voice 1 and GPS 1.
int OldLimitsHold(const PackageDirectory* dir) {
    return dir->sections[PACKAGE_SECTION_BOOT].size <= PACKAGE_BOOT_LIMIT &&
           dir->sections[PACKAGE_SECTION_RADAR_MUTE].size <= PACKAGE_RADAR_MUTE_LIMIT &&
           dir->sections[PACKAGE_SECTION_VOICE1].size <= PACKAGE_VOICE1_LIMIT &&
           dir->sections[PACKAGE_SECTION_GPS1].size <= PACKAGE_GPS1_LIMIT;
}

// Layout: length at 0, version at 4, label at 8, 18 spans at 264 (18 * 8 = 144, so up to 408),
// reserved bytes up to 512, magic at 512 and checksum at 516. The length field counts the bytes
// before the checksum, which is the sum of those same 516 bytes in unscrambled form.
int Check520(const uint8_t* b, PackageDirectory* out) {
    uint32_t magic = LoadLe32(b + 512);
    if (magic != PACKAGE_MAGIC_PLAIN && magic != PACKAGE_MAGIC_ENCIPHERED) {
        return 0;
    }
    if (LoadLe32(b) != kLength520 || LoadLe32(b + 516) != ByteSum(b, 516)) {
        return 0;
    }
    out->length = kLength520;
    out->formatVersion = LoadLe32(b + 4);
    std::memcpy(out->label, b + 8, sizeof out->label);
    LoadSpans(b + 264, PACKAGE_SECTION_COUNT, out);
    std::memcpy(out->reserved, b + 408, sizeof out->reserved);
    out->magic = magic;
    out->checksum = LoadLe32(b + 516);
    // The record is already filled when this limit fails; TryGeneration clears it again.
    return out->sections[PACKAGE_SECTION_BOOT].size <= PACKAGE_BOOT_LIMIT;
}

int Check320(const uint8_t* b, PackageDirectory* out) {
    if (LoadLe32(b) != kLength320 || LoadLe32(b + 316) != ByteSum(b, 316)) {
        return 0;
    }
    // The version is set here and not taken from bytes 4 to 7. Magic, length and checksum stay 0,
    // and the zero magic is what marks an older generation later on.
    out->formatVersion = 3;
    std::memcpy(out->label, b + 8, sizeof out->label);
    LoadSpans(b + 264, PACKAGE_OLD_SECTION_COUNT, out);
    return OldLimitsHold(out);
}

int Check304(const uint8_t* b, PackageDirectory* out) {
    if (LoadLe32(b) != kLength304 || LoadLe32(b + 300) != ByteSum(b, 300)) {
        return 0;
    }
    out->formatVersion = 1;
    // This layout has no field between length and label, so the label starts at 4 and the five
    // spans fill 260 to 299, right before the checksum.
    std::memcpy(out->label, b + 4, sizeof out->label);
    LoadSpans(b + 260, PACKAGE_OLD_SECTION_COUNT, out);
    return OldLimitsHold(out);
}

// Reads the last `n` bytes of the stream and tries them as generation n.
int TryGeneration(ByteStream* stream, int32_t n, PackageDirectory* out) {
    // Asked afresh for each generation. A full read of the last n bytes ends at the end of the
    // stream, so a stream that reports its position as its size still gives the whole length on
    // the next try.
    int32_t size = StreamSize(stream);
    if (size < n || !StreamSeek(stream, size - n)) {
        return 0;
    }
    uint8_t bytes[PACKAGE_DIRECTORY_520];
    int32_t got = 0;
    // A read may deliver fewer bytes than asked for, so it repeats until n are there; 0 or a
    // negative result ends the try.
    while (got < n) {
        int32_t r = StreamRead(stream, n - got, bytes + got);
        if (r <= 0) {
            return 0;
        }
        got += r;
    }
    // The key starts at the directory's own first byte, whatever its offset in the file. Each try
    // works on a newly read copy, since unscrambling with another start would garble the bytes.
    UnscrambleDirectory(bytes, static_cast<uint32_t>(n));
    std::memset(out, 0, sizeof *out);
    int ok = n == PACKAGE_DIRECTORY_520   ? Check520(bytes, out)
             : n == PACKAGE_DIRECTORY_320 ? Check320(bytes, out)
                                          : Check304(bytes, out);
    if (!ok) {
        std::memset(out, 0, sizeof *out);
    }
    return ok;
}

const char* const kSectionNames[PACKAGE_SECTION_COUNT] = {
    "boot",   "program",       "radarMute", "voice1", "gps1",   "updateTool",
    "voice2", "provinceFixed", "voice3",    "voice4", "voice5", "voice6",
    "gps2",   "oled",          "voice7",    "gps3",   "voice8", "provinceData",
};

} // namespace

void UnscrambleDirectory(uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr) {
        return;
    }
    for (uint32_t k = 0; k < length; ++k) {
        buffer[k] ^= kDirectoryKey[k % 8];
    }
}

int ReadPackageDirectory(ByteStream* stream, PackageDirectory* out) {
    if (out == nullptr) {
        return 0;
    }
    // Cleared before the stream is checked, so a null stream also leaves a zeroed record.
    std::memset(out, 0, sizeof *out);
    if (stream == nullptr) {
        return 0;
    }
    int32_t here = StreamTell(stream);
    const int32_t generations[] = {PACKAGE_DIRECTORY_520, PACKAGE_DIRECTORY_320,
                                   PACKAGE_DIRECTORY_304};
    int found = 0;
    for (int32_t n : generations) {
        if (TryGeneration(stream, n, out)) {
            found = 1;
            break;
        }
    }
    if (here >= 0) {
        StreamSeek(stream, here);
    }
    return found;
}

int PackageDirectoryGeneration(const PackageDirectory* dir) {
    if (dir == nullptr) {
        return 0;
    }
    // The magic must be tested first: a 520-byte directory may carry format version 3 as well, and
    // would otherwise pass for the 320-byte generation.
    if (dir->magic != 0) {
        return PACKAGE_DIRECTORY_520;
    }
    return dir->formatVersion == 3 ? PACKAGE_DIRECTORY_320 : PACKAGE_DIRECTORY_304;
}

int PackageSectionEnciphered(const PackageDirectory* dir, int index) {
    if (dir == nullptr || dir->magic != PACKAGE_MAGIC_ENCIPHERED) {
        return 0;
    }
    // The loader passes its own TEA flag for the simple sections among these, so a change here
    // needs the same change in ReadSections.
    switch (index) {
    case PACKAGE_SECTION_RADAR_MUTE:
    case PACKAGE_SECTION_GPS1:
    case PACKAGE_SECTION_PROVINCE_FIXED:
    case PACKAGE_SECTION_GPS2:
    case PACKAGE_SECTION_GPS3:
    case PACKAGE_SECTION_PROVINCE_DATA:
        return 1;
    default:
        return 0;
    }
}

int PackageSectionRead(const PackageDirectory* dir, int index) {
    if (dir == nullptr || index < 0 || index >= PACKAGE_SECTION_COUNT ||
        dir->sections[index].size == 0) {
        return 0;
    }
    if (index == PACKAGE_SECTION_VOICE2 || index == PACKAGE_SECTION_VOICE4 ||
        index == PACKAGE_SECTION_VOICE6) {
        return dir->formatVersion >= 5 ? 1 : 0;
    }
    return 1;
}

const char* PackageSectionName(int index) {
    if (index < 0 || index >= PACKAGE_SECTION_COUNT) {
        return "";
    }
    return kSectionNames[index];
}
