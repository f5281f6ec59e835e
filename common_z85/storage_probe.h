// The storage-mode probe: finds a device that shows up as a removable drive,
// asks it to come back as the HID device, and the decoding of the vendor
// identification it is recognised by.
#pragma once

#include <cstdint>

// Where the probe looks; a null field takes its default. Tests point all
// three into a temporary folder holding a fake tree.
struct StorageProbePaths {
    const char* sysRoot;    // sysfs: "/sys"; drives are <sysRoot>/block/<name>
    const char* mountTable; // "/proc/self/mounts"
    const char* devRoot;    // device nodes: "/dev"; mount sources name <devRoot>/<name>
};

inline constexpr char STORAGE_SYS_ROOT_DEFAULT[] = "/sys";
inline constexpr char STORAGE_DEV_ROOT_DEFAULT[] = "/dev";

enum { ID_STRING_SIZE = 256 };

// Decodes the identification text that starts `offset` bytes into
// `descriptor` (`size` bytes; the text ends at a NUL or at the end) into
// `out` (`outSize` bytes, always terminated, cut to outSize - 1):
//   1. as pairs of hex digits (any case; a blank, tab, CR or LF counts as the
//      digit 0), each pair one character; a pair that gives a byte neither 0
//      nor printable, or a character that is not a hex digit, gives this up;
//      a lone last digit is dropped;
//   2. else the characters as they are; the first one that is not printable
//      makes the text empty;
//   3. then blanks (white space) are trimmed at both ends.
// An offset of 0 or below, or at or past `size`, gives "". Returns the length
// of the text. Nothing for a null `out` or `outSize` 0.
int32_t DecodeIdString(const uint8_t* descriptor, uint32_t size, int32_t offset, char* out,
                       uint32_t outSize);

// Walks the removable block devices (<sysRoot>/block/<name>/removable = 1)
// in name order. A drive whose vendor identification (device/vendor, decoded
// with DecodeIdString) equals KV_STORAGE_VENDOR_MARKER without regard to case
// and which is mounted (its node or one of its partitions' nodes is the
// source of a mount) is asked to switch: KV_STORAGE_SWITCH_FILE with the
// switch text is written into the root of its first mount and flushed to the
// disk, then the medium is ejected (udisks over D-Bus when gdbus is there,
// else the eject ioctl on the node; an eject failure is only logged). Returns
// 1 after the first drive asked this way; 0 when none was (a drive that is
// not mounted, or whose file cannot be written, is skipped). `paths` may be
// null. Runs on the caller's thread; the eject may take a few seconds.
int KV_Machine_probeStorageDevice(const StorageProbePaths* paths);
