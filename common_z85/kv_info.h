// Connecting a device context and reading what the device's flash holds:
// boot version, flash size, MainSetting, settings pages, client page and the
// build times of the data sections; the texts made from them and the text
// report. All functions run on the caller's thread and need the caller to
// serialise device operations on one context.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

enum {
    BOARD_NAME_SIZE = 5,       // four characters and the NUL
    CLIENT_TEXT_SIZE = 100,    // KV_Machine_clientName's buffer
    UPDATE_TOOL_TEXT_SIZE = 4, // one GBK character and the NUL
};

// Fails (0) without context or channel. Closes a link the channel holds and
// opens a new one on `path` (stored in the channel, null when it failed); 1
// when it opened. Nothing is sent: a caller that must hold the device lock
// (common_z85/device_lock.h) takes it between this and KV_Machine_readInfo.
int KV_Machine_openLink(MachineContext* context, const char* path);

// KV_Machine_openLink, then (when the link opened) KV_Machine_readInfo.
// Fails (0) without context or channel. Closes a link the channel holds,
// opens a new one on `path` (stored in the channel, null when it failed) and,
// when it opened, reads the information. 1 only when the link opened and the
// read succeeded; after a refused client the new link stays open.
int KV_Machine_connect(MachineContext* context, const char* path);

// Results of the last information read, kept in the context's infoResult.
enum {
    INFO_READ_NONE = 0,          // not read on this context yet (or being read)
    INFO_READ_OK = 1,            // everything came; the fields describe the device
    INFO_READ_NOT_CONNECTED = 2, // no channel or link: nothing was sent
    INFO_READ_REFUSED = 3,       // the client check refused the device (refuse command sent)
    INFO_READ_NO_ANSWER = 4,     // a query or page read failed: the device did not answer,
                                 // or not rightly; the failed step is noted (device_failure.h)
};

// The information read: fills the context from the device and sets its
// infoResult. Content that is merely invalid (an erased page, a block without
// its tag or with a wrong sum, an erased build-time word) leaves its fields
// cleared or at their defaults and does not end the read; a data section
// whose first page lies beyond the flash has no stamp and is not asked for.
// A boot loader below 1011 is not asked its flash size and has 8 MiB. Any
// failed transfer ends the read at once (nothing more is sent): the boot
// version or flash size query (a flash size of 0 counts as failed), or a page
// read. The client check is asked only once the client page has come.
// 1 when everything came and the client was accepted; 0 otherwise, with the
// reason in infoResult. After a failure the fields hold what had come.
int KV_Machine_readInfo(MachineContext* context);

// The MainSetting's boardId as text: at most four characters, fewer when a
// NUL comes first, cut to size - 1. Nothing for a null buffer or size 0.
void KV_Machine_boardName(const MachineContext* context, char* buffer, int32_t size);

// The client name of the client page into `out` (CLIENT_TEXT_SIZE bytes):
// its bytes up to the first pair of 0xFF bytes, at most 100, up to their
// first NUL, cut to 99 characters. GBK, as stored.
void KV_Machine_clientName(const MachineContext* context, char* out);

// A text of the device (board, client name) made fit for one line of a
// report, a terminal or a message: every control character (bytes below
// 0x20 and 0x7F, never part of a GBK character) becomes a blank, in place.
// A device could otherwise break the report's lines or send escape
// sequences to a terminal. Null is ignored.
void KV_Machine_blankControls(char* text);

// Into `out` (UPDATE_TOOL_TEXT_SIZE bytes), GBK: "错" when the MainSetting
// lacks its tag, else "有" when an update tool is installed, else "无".
void KV_Machine_updateToolText(const MachineContext* context, char* out);

// Writes the twelve-line report of the context to `path` (created or
// truncated, LF line ends, GBK as stored, the board and client name with
// their control characters blanked). 1 when the file was created and
// written; 0 (nothing written) when it cannot be created.
int KV_Machine_saveInfoText(const char* path, const MachineContext* context);

// Where the voice, radar-mute and GPS data lie: from the MainSetting, or the
// fixed places when none was found (settingsDefaulted).
struct DataSectionPlaces {
    uint32_t voiceAddr;
    uint32_t voiceSize;
    uint32_t radarMuteAddr;
    uint32_t radarMuteSize;
    uint32_t gpsAddr;
    uint32_t gpsSize;
};
void KV_Machine_dataSections(const MachineContext* context, DataSectionPlaces* out);
