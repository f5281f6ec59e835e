/*
 * Turns the fields that an information read left in a device context into short texts, and gathers
 * them into the text report. The formatters that take a context still leave a terminated text when
 * it is null. The report calls them first, blanks the control characters in the board and client
 * names, and only then prints. Nothing here sends to the device or looks at infoResult, so after a
 * failed read the texts show whatever the fields then hold.
 */
#include <cstdio>
#include <cstring>

#include "common_z85/kv_info.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"

namespace {

// The device texts below are GBK: the report is a GBK file.
const char kUpdateToolBad[] = "\xB4\xED";  // 错
const char kUpdateToolYes[] = "\xD3\xD0";  // 有
const char kUpdateToolNone[] = "\xCE\xDE"; // 无

// The cast makes a field print as signed with %d: four 0xFF bytes of erased flash come out as -1,
// not 4294967295.
int32_t Signed(const uint8_t* field) { return static_cast<int32_t>(LoadLe32(field)); }

} // namespace

void KV_Machine_boardName(const MachineContext* context, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        return;
    }
    buffer[0] = '\0';
    if (context == nullptr) {
        return;
    }
    int32_t length = 0;
    // The bound size - 1 keeps room for the NUL: with size 3, "RQN7" gives "RQ". boardId has no
    // terminator of its own, so the limit of 4 keeps the loop inside the field.
    while (length < 4 && length < size - 1 && context->mainSetting.boardId[length] != 0) {
        buffer[length] = static_cast<char>(context->mainSetting.boardId[length]);
        ++length;
    }
    buffer[length] = '\0';
}

void KV_Machine_clientName(const MachineContext* context, char* out) {
    if (out == nullptr) {
        return;
    }
    out[0] = '\0';
    if (context == nullptr) {
        return;
    }
    // length stops at 99, so the look-ahead at length + 1 reads byte 99 at the furthest, well
    // inside the 256-byte page. A wholly erased page gives an empty name.
    const uint8_t* page = context->clientPage.bytes;
    int32_t length = 0;
    // Erased flash (0xFF 0xFF) ends the name as a NUL does; a single 0xFF
    // inside a GBK name is part of it.
    while (length < CLIENT_TEXT_SIZE - 1 && page[length] != 0 &&
           !(page[length] == 0xFF && page[length + 1] == 0xFF)) {
        out[length] = static_cast<char>(page[length]);
        ++length;
    }
    out[length] = '\0';
}

void KV_Machine_blankControls(char* text) {
    if (text == nullptr) {
        return;
    }
    for (char* p = text; *p != '\0'; ++p) {
        // Where char is signed, GBK bytes from 0x80 up are negative and would pass the test below
        // 0x20; without the cast they would be blanked.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            *p = ' ';
        }
    }
}

void KV_Machine_updateToolText(const MachineContext* context, char* out) {
    if (out == nullptr) {
        return;
    }
    const char* text = kUpdateToolBad;
    if (context != nullptr && MainSetting_hasTag(&context->mainSetting)) {
        text =
            LoadLe32(context->mainSetting.updateToolSize) != 0 ? kUpdateToolYes : kUpdateToolNone;
    }
    // The three texts are each two GBK bytes and a NUL, so the size of one serves for all. A text
    // of another length would break this copy.
    std::memcpy(out, text, sizeof(kUpdateToolBad));
}

int KV_Machine_saveInfoText(const char* path, const MachineContext* context) {
    if (path == nullptr || context == nullptr) {
        return 0;
    }
    // Binary mode keeps the C library from turning LF into CR LF on Windows.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return 0;
    }
    const MainSetting& m = context->mainSetting;
    char board[BOARD_NAME_SIZE];
    char client[CLIENT_TEXT_SIZE];
    char tool[UPDATE_TOOL_TEXT_SIZE];
    // Sixteen bytes hold the longest signed 32-bit number, -2147483648, with its NUL.
    char program[16];
    char server[16];
    char gps[16];
    char voice[16];
    char radarMute[16];
    KV_Machine_boardName(context, board, sizeof(board));
    KV_Machine_clientName(context, client);
    // One line each, whatever bytes the device keeps there.
    KV_Machine_blankControls(board);
    KV_Machine_blankControls(client);
    KV_Machine_updateToolText(context, tool);
    std::snprintf(program, sizeof(program), "%d", Signed(m.programVersion));
    std::snprintf(server, sizeof(server), "%d", Signed(m.serverSize));
    CalendarDateText(&context->gpsStamp, gps, sizeof(gps));
    CalendarDateText(&context->voiceStamp, voice, sizeof(voice));
    CalendarDateText(&context->radarMuteStamp, radarMute, sizeof(radarMute));

    std::fprintf(file, "502:%d\n", context->layout502);
    std::fprintf(file, "boot:%d\n", static_cast<int32_t>(context->bootVersion));
    std::fprintf(file, "flash size:%d\n", static_cast<int32_t>(context->flashSize));
    std::fprintf(file, "main setting version:%d\n", Signed(m.version));
    std::fprintf(file, "broad name:%.99s\n", board);
    std::fprintf(file, "program version:%.99s\n", program);
    std::fprintf(file, "client:%.99s\n", client);
    std::fprintf(file, "gps version:%.99s;size:%d\n", gps, Signed(m.gpsSize));
    std::fprintf(file, "voice version:%.99s;size:%d\n", voice, Signed(m.voiceSize));
    std::fprintf(file, "radar mute version:%.99s;size:%d\n", radarMute, Signed(m.radarMuteSize));
    std::fprintf(file, "update version:%.99s;size:%d\n", tool, Signed(m.updateToolSize));
    // The server area has no version of its own: both places show its size.
    std::fprintf(file, "server version:%.99s;size:%d\n", server, Signed(m.serverSize));
    // The error flag must be taken before fclose, after which the stream may not be used. fclose
    // stands left of && so that it runs even after a failed print; its own failure, such as
    // buffered bytes that cannot be written out, also gives 0.
    int ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}
