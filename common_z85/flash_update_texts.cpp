// The steps that the flash update's result codes stand for.
#include "common_z85/kv_flash_update.h"

// Each return is a string literal, so the caller never gets null and must not free the text. The
// texts are of two kinds: some state what is lacking, others name the step that failed.
const char* KV_Machine_planResultText(int32_t code) {
    switch (code) {
    // Success gives an empty text, not null.
    case PLAN_OK:
        return "";
    case PLAN_NO_ROOM:
        return "the data do not fit in the device's flash";
    case PLAN_NO_VOICE:
        return "the package lacks the voice data the program needs";
    case PLAN_NO_GPS:
        return "the package lacks the GPS data the program needs";
    case PLAN_NO_OLED:
        return "the package lacks the OLED data the program needs";
    case PLAN_SETTINGS_FAILED:
        return "writing the main setting";
    case PLAN_NO_PROGRAM:
        return "the package has no program for the device's board";
    case PLAN_NO_BOOT:
        return "the package has no boot loader";
    case PLAN_DEVICE_UNREAD:
        return "reading the device information (the device did not answer, or was refused)";
    case PLAN_ERASE_FAILED:
        return "erasing the settings, server or track area";
    case PLAN_VERIFY_FAILED:
        return "checking the main setting";
    // A code without a case of its own ends in this general text, so a new plan code needs its own
    // case to be told apart.
    default:
        return "planning the update";
    }
}

// Same scheme as the plan texts, but apart from the empty success text each one names a step.
const char* KV_Machine_writeResultText(int32_t code) {
    switch (code) {
    case FLASH_WRITE_OK:
        return "";
    case FLASH_WRITE_BOOT_FAILED:
        return "writing the boot loader";
    case FLASH_WRITE_PROGRAM_FAILED:
        return "writing the program";
    case FLASH_WRITE_VOICE_FAILED:
        return "writing the voice data";
    case FLASH_WRITE_RADAR_MUTE_FAILED:
        return "writing the radar-mute data";
    // One code covers two sections, so the text cannot say which of them failed.
    case FLASH_WRITE_TOOL_FAILED:
        return "writing the update tool or OLED data";
    case FLASH_WRITE_GPS_FAILED:
        return "writing the GPS data";
    case FLASH_WRITE_SETTINGS_RESET_FAILED:
        return "erasing the user settings";
    case FLASH_WRITE_CLIENT_PAGE_FAILED:
        return "writing the client page";
    case FLASH_WRITE_REREAD_FAILED:
        return "reading the device information after the write";
    case FLASH_WRITE_FINISH_FAILED:
        return "sending the finish command";
    // Kept apart from the write failures: here the comparison afterwards failed, not the sending.
    case FLASH_WRITE_VERIFY_FAILED:
        return "reading back what was written";
    default:
        return "writing the update";
    }
}
