/*
 * Places the sections of an update one after another by a running 64-bit sum, and narrows the
 * results to 32 bits for the MainSetting. The order matters: lay out, compare the end with the
 * flash size, and store only when it fits. Programs with fixed places need no running sum; their
 * sections are held against fixed limits instead, and a misfit is reported through the plan.
 */
#include "common_z85/kv_plan_layout.h"

#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_protocol.h"
#include "core/le.h"
#include "core/log.h"

// 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192. 0xFFFFFFFF gives 0x100000000, which 32-bit
// arithmetic would wrap to 0.
uint64_t PlanLayout_roundSector(uint64_t x) {
    return (x + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE;
}

uint32_t PlanLayout_saturate(uint64_t x) {
    return x > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(x);
}

// The comparison comes first because the unsigned subtraction would wrap to a huge room for an
// address beyond the flash.
uint32_t PlanLayout_roomFrom(uint64_t address, uint32_t flashSize) {
    return address >= flashSize ? 0 : static_cast<uint32_t>(flashSize - address);
}

// Each address is the previous address plus the previous length. With base 0x21000, no leading
// area and a server size of 0x1800, the server area takes 0x2000 and voice starts at 0x23000. An
// empty section takes no room and shares its address with the next one.
PlanLayout PlanLayout_layOut(uint32_t base, uint32_t leadingSize, uint32_t serverSize,
                             uint32_t trackSize, const WritePlan* plan) {
    PlanLayout l;
    l.base = base;
    l.leading = PlanLayout_roundSector(leadingSize);
    l.serverAddr = l.base + l.leading;
    l.serverLen = PlanLayout_roundSector(serverSize);
    l.voiceAddr = l.serverAddr + l.serverLen;
    l.voiceLen = PlanLayout_roundSector(plan->voiceSize);
    l.radarMuteAddr = l.voiceAddr + l.voiceLen;
    l.radarMuteLen = PlanLayout_roundSector(plan->radarMuteSize);
    l.updateToolAddr = l.radarMuteAddr + l.radarMuteLen;
    l.updateToolLen = PlanLayout_roundSector(plan->updateToolSize);
    l.oledAddr = l.updateToolAddr + l.updateToolLen;
    l.oledLen = PlanLayout_roundSector(plan->oledSize);
    l.trackAddr = l.oledAddr + l.oledLen;
    l.trackLen = trackSize; // not rounded: the program gives it as it is
    l.gpsAddr = l.trackAddr + l.trackLen;
    l.gpsLen = PlanLayout_roundSector(plan->gpsSize);
    l.end = l.gpsAddr + l.gpsLen;
    return l;
}

// The sums only grow, so no address or length exceeds the end, and one check of the end covers
// every cast here. The sizes stored are the rounded ones: 100 bytes of voice data are recorded as
// 4096.
void PlanLayout_store(const PlanLayout& l, MainSetting* m) {
    StoreLe32(m->regionBase, static_cast<uint32_t>(l.base));
    StoreLe32(m->leadingSize, static_cast<uint32_t>(l.leading));
    StoreLe32(m->serverAddr, static_cast<uint32_t>(l.serverAddr));
    StoreLe32(m->serverSize, static_cast<uint32_t>(l.serverLen));
    StoreLe32(m->voiceAddr, static_cast<uint32_t>(l.voiceAddr));
    StoreLe32(m->voiceSize, static_cast<uint32_t>(l.voiceLen));
    StoreLe32(m->radarMuteAddr, static_cast<uint32_t>(l.radarMuteAddr));
    StoreLe32(m->radarMuteSize, static_cast<uint32_t>(l.radarMuteLen));
    StoreLe32(m->updateToolAddr, static_cast<uint32_t>(l.updateToolAddr));
    StoreLe32(m->updateToolSize, static_cast<uint32_t>(l.updateToolLen));
    StoreLe32(m->oledAddr, static_cast<uint32_t>(l.oledAddr));
    StoreLe32(m->oledSize, static_cast<uint32_t>(l.oledLen));
    StoreLe32(m->trackAddr, static_cast<uint32_t>(l.trackAddr));
    StoreLe32(m->trackSize, static_cast<uint32_t>(l.trackLen));
    StoreLe32(m->gpsAddr, static_cast<uint32_t>(l.gpsAddr));
    StoreLe32(m->gpsSize, static_cast<uint32_t>(l.gpsLen));
    StoreLe32(m->gpsEnd, static_cast<uint32_t>(l.end));
}

int PlanLayout_fixedFits(WritePlan* plan, uint32_t flashSize) {
    // Listed in address order, so that each limit is the start of the next area: radar mute has
    // 0xDE000 - 0x16000 = 0xC8000 bytes.
    const struct {
        const char* name;
        uint64_t address;
        uint32_t size;
        uint64_t limit;
    } areas[] = {
        {"radar mute", FIXED_RADAR_MUTE_ADDR, plan->radarMuteSize, FIXED_VOICE_ADDR},
        {"voice", FIXED_VOICE_ADDR, plan->voiceSize, FIXED_GPS_ADDR},
        {"gps", FIXED_GPS_ADDR, plan->gpsSize, flashSize},
    };
    for (const auto& a : areas) {
        uint64_t end = a.address + a.size;
        // Ending exactly at the limit fits: 0x200000 bytes of voice end at 0x2DE000, where GPS
        // starts. An empty section is passed over, or a flash that ends below the GPS area would
        // fail even without GPS data.
        if (a.size != 0 && end > a.limit) {
            LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, "KV_Machine_checkParamAndMainSetting",
                     "fixed layout: %s data[0x%X][0x%X] end beyond 0x%X", a.name,
                     static_cast<uint32_t>(a.address), a.size, PlanLayout_saturate(a.limit));
            // The first misfit ends the check, so requiredEnd is the end of that section alone and
            // can lie within the flash when voice or radar mute is too long. gpsRoom is counted
            // from the GPS area whichever section failed: 0x522000 for a flash of 0x800000.
            plan->requiredEnd = PlanLayout_saturate(end);
            plan->gpsRoom = PlanLayout_roomFrom(FIXED_GPS_ADDR, flashSize);
            return 0;
        }
    }
    return 1;
}
