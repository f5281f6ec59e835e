/*
 * Translates between class identifiers, class numbers and class names by scanning one constant
 * table from the top. An identifier may be an interface GUID or a platform source name, and both
 * end at the number of the row that holds it. The table is never written, so neither lookup needs
 * a lock.
 */
#include "common_z85/device_events.h"

#include <cstring>
#include <strings.h>

namespace {

struct ClassRow {
    int32_t number;
    const char* name;
    const char* guid;
    const char* platformIds[2]; // this platform's sources of the class
};

// In the order the classes are registered.
const ClassRow kClasses[] = {
    {DEVICE_CLASS_USB, "USB device", "A5DCBF10-6530-11D2-901F-00C04FB951ED", {"usb", nullptr}},
    {DEVICE_CLASS_VOLUME,
     "volume",
     "53F5630D-B6BF-11D0-94F2-00A0C91EFB8B",
     {"block/partition", "mount"}},
    {DEVICE_CLASS_DISK, "disk", "53F56307-B6BF-11D0-94F2-00A0C91EFB8B", {"block/disk", nullptr}},
    {DEVICE_CLASS_HID, "HID", "4D1E55B2-F16F-11CF-88CB-001111000030", {"hidraw", "sim"}},
    {DEVICE_CLASS_NETWORK,
     "network adapter",
     "AD498944-762F-11D0-8DCB-00C04FC3358C",
     {"net", nullptr}},
};

enum { GUID_TEXT_LENGTH = 36 };

// The braced form has 38 characters; dropping both braces leaves the 36 of the plain form, so one
// comparison serves both. With a single brace the length stays 37 and nothing matches.
int GuidEquals(const char* text, const char* guid) {
    size_t length = std::strlen(text);
    if (length == GUID_TEXT_LENGTH + 2 && text[0] == '{' && text[length - 1] == '}') {
        ++text;
        length -= 2;
    }
    return length == GUID_TEXT_LENGTH && strncasecmp(text, guid, GUID_TEXT_LENGTH) == 0;
}

} // namespace

int32_t ClassifyDeviceEvent(const char* classId) {
    if (classId == nullptr) {
        return DEVICE_CLASS_VOLUME;
    }
    for (const ClassRow& row : kClasses) {
        if (GuidEquals(classId, row.guid)) {
            return row.number;
        }
        // Source names must match exactly, case included, unlike the GUIDs. Unused slots are null,
        // which strcmp cannot take.
        for (const char* id : row.platformIds) {
            if (id != nullptr && std::strcmp(classId, id) == 0) {
                return row.number;
            }
        }
    }
    // Nothing else is registered; an unknown class is taken for a volume.
    return DEVICE_CLASS_VOLUME;
}

const char* DeviceClass_name(int32_t deviceClass) {
    for (const ClassRow& row : kClasses) {
        if (row.number == deviceClass) {
            return row.name;
        }
    }
    return "?";
}
