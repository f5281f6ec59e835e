// Ejecting the medium of a storage-mode drive. On a desktop the drive belongs
// to udisks, which unmounts it cleanly and ejects it for the user at the seat
// without root; gdbus is its plain command-line client. Without it the eject
// ioctl on the node is tried, which needs rights on the node.
#include "common_z85/storage_eject.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "core/strings.h"

extern char** environ;

namespace {

// Source name of the log lines: the log prints what follows the last backslash.
const char kLogSource[] = "..\\common_z85\\KV_Machine";

enum { OBJECT_PATH_SIZE = 512, TOOL_OUTPUT_SIZE = 1024 };

const char kUdisksBlockPath[] = "/org/freedesktop/UDisks2/block_devices/";
const char kUdisksDrivePath[] = "/org/freedesktop/UDisks2/drives/";

const char* FindGdbus() {
    for (const char* candidate : {"/usr/bin/gdbus", "/bin/gdbus"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return nullptr;
}

// udisks names a block device's object after the device; we only hand it
// names that need no escaping.
int PlainName(const char* name) {
    if (*name == '\0') {
        return 0;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return 0;
        }
    }
    return 1;
}

// Runs a tool with fixed arguments (no shell), its output to `out` when
// given (else discarded). 1 when it ended with status 0.
int RunTool(const char* const* argv, char* out, size_t outSize) {
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    size_t used = 0;
    char scratch[256];
    for (;;) {
        char* into = out != nullptr && used + 1 < outSize ? out + used : scratch;
        size_t room = into == scratch ? sizeof(scratch) : outSize - 1 - used;
        ssize_t n = read(pipeFds[0], into, room);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (into != scratch) {
            used += static_cast<size_t>(n);
        }
    }
    close(pipeFds[0]);
    if (out != nullptr && outSize > 0) {
        out[used] = '\0';
    }
    if (rc != 0) {
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 0;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The udisks drive object of a block device, from gdbus's answer
// "(<objectpath '/org/freedesktop/UDisks2/drives/NAME'>,)". 1 when found.
int UdisksDriveOf(const char* gdbus, const char* diskName, char* drive, size_t driveSize) {
    char object[OBJECT_PATH_SIZE];
    FormatBounded(object, sizeof(object), "%s%s", kUdisksBlockPath, diskName);
    const char* argv[] = {gdbus,
                          "call",
                          "--system",
                          "--timeout",
                          "20",
                          "--dest",
                          "org.freedesktop.UDisks2",
                          "--object-path",
                          object,
                          "--method",
                          "org.freedesktop.DBus.Properties.Get",
                          "org.freedesktop.UDisks2.Block",
                          "Drive",
                          nullptr};
    char answer[TOOL_OUTPUT_SIZE];
    if (!RunTool(argv, answer, sizeof(answer))) {
        return 0;
    }
    const char* start = std::strchr(answer, '\'');
    const char* end = start != nullptr ? std::strchr(start + 1, '\'') : nullptr;
    if (end == nullptr || static_cast<size_t>(end - start - 1) >= driveSize) {
        return 0;
    }
    size_t length = static_cast<size_t>(end - start - 1);
    if (length <= std::strlen(kUdisksDrivePath) ||
        std::strncmp(start + 1, kUdisksDrivePath, std::strlen(kUdisksDrivePath)) != 0) {
        return 0;
    }
    for (const char* p = start + 1; p < end; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '/')) {
            return 0;
        }
    }
    std::memcpy(drive, start + 1, length);
    drive[length] = '\0';
    return 1;
}

int UdisksCall(const char* gdbus, const char* object, const char* method) {
    const char* argv[] = {gdbus,
                          "call",
                          "--system",
                          "--timeout",
                          "20",
                          "--dest",
                          "org.freedesktop.UDisks2",
                          "--object-path",
                          object,
                          "--method",
                          method,
                          "@a{sv} {}",
                          nullptr};
    return RunTool(argv, nullptr, 0);
}

int EjectThroughUdisks(const char* gdbus, const char* diskName, const char* const* mountedNames,
                       int count) {
    char drive[OBJECT_PATH_SIZE];
    if (!PlainName(diskName) || !UdisksDriveOf(gdbus, diskName, drive, sizeof(drive))) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (!PlainName(mountedNames[i])) {
            continue;
        }
        char object[OBJECT_PATH_SIZE];
        FormatBounded(object, sizeof(object), "%s%s", kUdisksBlockPath, mountedNames[i]);
        if (!UdisksCall(gdbus, object, "org.freedesktop.UDisks2.Filesystem.Unmount")) {
            LogWrite(kLogSource, __LINE__, __func__, "udisks did not unmount %s", mountedNames[i]);
        }
    }
    return UdisksCall(gdbus, drive, "org.freedesktop.UDisks2.Drive.Eject");
}

int EjectThroughIoctl(const char* node) {
    int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LogWrite(kLogSource, __LINE__, __func__, "cannot open %s to eject it: %s", node,
                 std::strerror(errno));
        return 0;
    }
    // The SCSI disk driver turns this into START STOP UNIT with the eject bit.
    int rc = ioctl(fd, CDROMEJECT, 0);
    int err = errno;
    close(fd);
    if (rc != 0) {
        LogWrite(kLogSource, __LINE__, __func__, "eject of %s failed: %s", node,
                 std::strerror(err));
        return 0;
    }
    return 1;
}

} // namespace

int StorageDrive_eject(const char* devRoot, const char* diskName, const char* const* mountedNames,
                       int count) {
    char node[1024];
    FormatBounded(node, sizeof(node), "%s/%s", devRoot, diskName);
    struct stat st;
    if (stat(node, &st) != 0 || !S_ISBLK(st.st_mode)) {
        LogWrite(kLogSource, __LINE__, __func__, "%s is not a block device: not ejected", node);
        return 0;
    }
    const char* gdbus = FindGdbus();
    if (gdbus != nullptr && EjectThroughUdisks(gdbus, diskName, mountedNames, count)) {
        return 1;
    }
    return EjectThroughIoctl(node);
}
