// What the parts of the update worker share: the failure being built up
// and the buttons it disables while it runs. Private to the workflow's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common_z85/device_failure.h"
#include "common_z85/machine_context.h"
#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/workflow_host.h"

struct UpdateWorkflow::Failure {
    std::string text; // GBK; empty while nothing failed
    int32_t rc = 0;   // the last device check or write result
    int32_t outcome = UPDATE_OUTCOME_OK;
    std::string step; // English: which device step failed, and where
    std::vector<std::string> notes;

    void Set(const char* gbk, int32_t kind) {
        text = gbk;
        outcome = kind;
    }
    // A failed device step: "更新失败！" with the step's code.
    void Device(int32_t code, const char* what, const MachineContext* device) {
        Set(UPDATE_TEXT_FAILED, UPDATE_OUTCOME_FAILED);
        rc = code;
        char where[2 * DEVICE_FAILURE_STEP_SIZE];
        KV_Machine_failureText(device, where, sizeof where);
        step = what;
        if (where[0] != '\0') {
            step += std::string(": ") + where;
        }
    }
    // The package lacks what the device's program needs (a program for its
    // board, a boot loader, OLED data): "更新失败！" with the check's code,
    // and nothing was sent to the device.
    void Package(int32_t code, const std::string& why) {
        Set(UPDATE_TEXT_FAILED, UPDATE_OUTCOME_BAD_PACKAGE);
        rc = code;
        step = why;
    }
    bool Failed() const { return !text.empty(); }
};

inline void EnableUpdateButtons(WorkflowHost& host, bool enable) {
    host.EnableButton(BUTTON_UPDATE, enable);
    host.EnableButton(BUTTON_CONFIGURE, enable);
    host.EnableButton(BUTTON_OPEN, enable);
}
