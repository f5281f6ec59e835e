// The write of a loaded package: the program alone, or the plan against the
// device (with the province choice when the data do not fit) and the write.
#include <cstring>

#include "common_z85/client_table.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "package/update_package.h"
#include "session/device_pages_store.h"
#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/update_workflow_failure.h"

bool IsProgramOnlyPackage(const UpdatePackage* p) {
    return p->program.entryCount == 1 && p->boot.size == 0 && p->radarMute.size == 0 &&
           p->gps1.size == 0 && p->voice1.size == 0 && p->voice2.size == 0 &&
           p->updateTool.size == 0 && p->voice3.size == 0 && p->voice4.size == 0 &&
           p->voice5.size == 0 && p->voice6.size == 0 && p->gps2.size == 0 &&
           p->provinceFixed.rawSize == 0 && p->provinceFixed.entryCount == 0;
}

namespace {

// Why a package cannot serve the device, in English: the check's step and,
// for a missing program, the device's board.
std::string PackageFailureStep(int32_t rc, const MachineContext* device) {
    std::string step = KV_Machine_planResultText(rc);
    if (rc == PLAN_NO_PROGRAM) {
        char board[BOARD_NAME_SIZE];
        KV_Machine_boardName(device, board, sizeof board);
        step += board[0] != '\0' ? std::string(" \"") + board + "\"" : " (it names none)";
    }
    return step;
}

} // namespace

WritePlan FullUpdatePlan() {
    WritePlan plan;
    std::memset(&plan, 0, sizeof plan);
    plan.writeBoot = plan.writeProgram = plan.writeVoice = 1;
    plan.writeRadarMute = plan.writeGps = plan.writeUpdateTool = 1;
    plan.resetSettings = 1;
    return plan;
}

void UpdateWorkflow::WritePackage(UpdatePackage* package, Failure* failure) {
    if (IsProgramOnlyPackage(package)) {
        DevicePagesKeeper::NoteProgramOnly(m_device, &failure->notes);
        int32_t written = KV_Machine_writeProgramOnly(m_device, package, 1, m_verify);
        if (written != FLASH_WRITE_OK) {
            failure->Device(written, KV_Machine_writeResultText(written), m_device);
        }
        return;
    }

    WritePlan plan = FullUpdatePlan();
    plan.verify = m_verify;

    // The device's own pages are kept before anything is written, or, after
    // an update of it that failed, put back into the plan's view of it.
    DevicePagesKeeper keeper;
    keeper.Prepare(m_device, package, &failure->notes);
    WriteFullPlan(package, &plan, keeper, failure);
    keeper.Finish(!failure->Failed(), &failure->notes);
}

void UpdateWorkflow::WriteFullPlan(UpdatePackage* package, WritePlan* planned,
                                   const DevicePagesKeeper& keeper, Failure* failure) {
    WritePlan& plan = *planned;
    int32_t rc = KV_Machine_checkParamAndMainSetting(m_device, &plan, package);
    failure->rc = rc;
    if (rc == PLAN_NO_ROOM) {
        if (!ChooseProvinces(package, plan.gpsRoom, failure)) {
            return;
        }
        plan.provinceMode = m_provinceConfirmed;
        rc = KV_Machine_checkParamAndMainSetting(m_device, &plan, package);
        failure->rc = rc;
        if (rc == PLAN_NO_ROOM) {
            failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
            return;
        }
    }
    if (rc == PLAN_NO_VOICE) {
        failure->Set(UPDATE_TEXT_NO_VOICE, UPDATE_OUTCOME_BAD_PACKAGE);
        return;
    }
    if (rc == PLAN_NO_GPS) {
        failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
        return;
    }
    if (rc == PLAN_NO_OLED || rc == PLAN_NO_PROGRAM || rc == PLAN_NO_BOOT) {
        // Nothing was sent: the package cannot serve this device, and running
        // the update again cannot help.
        failure->Package(rc, PackageFailureStep(rc, m_device));
        return;
    }
    if (rc != PLAN_OK) {
        // A device step that failed (settings write, erase, read-back):
        // "更新失败！" with the code.
        failure->Device(rc, KV_Machine_planResultText(rc), m_device);
        return;
    }
    if (plan.voiceSize == 0) {
        failure->Set(UPDATE_TEXT_FAILED, UPDATE_OUTCOME_FAILED);
        return;
    }
    plan.writeClientId =
        (m_device->layout502 != plan.layout502 ||
         KV_Machine_findClient(reinterpret_cast<const char*>(m_device->clientPage.bytes)) == -1)
            ? 1
            : 0;
    plan.restoreClientPage = keeper.RestoreClientPage(plan);
    rc = KV_Machine_write(m_device, &plan, package);
    failure->rc = rc;
    if (rc != FLASH_WRITE_OK) {
        failure->Device(rc, KV_Machine_writeResultText(rc), m_device);
    }
}
