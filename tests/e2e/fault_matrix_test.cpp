// The fault matrix: every fault kind of the simulated device, on every
// command an update sends, at a few positions, with a short read bound, on a
// device whose client page the update keeps and on one whose page it writes.
// Each run reads the device (as a connect does) and updates it from a
// package file. It must end either in "更新成功！" with the flash byte for
// byte as a clean update leaves it, or in a failure that names a device step,
// without the success text; and after every failure a clean re-run (a new
// connection, no fault) must leave the whole flash as a clean update of the
// same device does: the device's own pages (main setting, settings pages,
// client page), kept before the failed run wrote anything, put back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "session/update_texts.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/session/workflow_fixture.h"

namespace {

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return i;
}

struct Kind {
    int32_t kind;
    uint32_t value;
};

struct Command {
    const char* name;
    uint8_t code;
    uint32_t positions[3]; // matching commands let through before the fault hits
};

class FaultMatrix : public WorkflowFixture {
protected:
    void SetUp() override {
        WorkflowFixture::SetUp();
        // The full package with small data, so that a run moves few reports.
        PackageRecipe recipe = FullPackage();
        recipe.sections[PACKAGE_SECTION_GPS1].resize(16 * 1024);
        recipe.sections[PACKAGE_SECTION_VOICE1].resize(8 * 1024);
        package_ = WritePackage(recipe, "small.dkv");
        for (bool ownClient : {true, false}) {
            Fresh(ownClient);
            ASSERT_EQ(Update(), UPDATE_OUTCOME_OK);
            clean_[ownClient] = Flash(0, kSmallFlash);
        }
    }

    // The device as the run finds it: the preset, with its own client page
    // ("Corvella/Tinhound", which the update keeps), or with an erased one (an
    // unknown client, accepted), so that the update rewrites the page.
    void Fresh(bool ownClient) {
        StartDevice("p502-l5");
        if (!ownClient) {
            std::vector<uint8_t> erased(4096, 0xFF);
            ASSERT_EQ(SimDevice_writeFlash(sim_, 0x1F000, erased.data(), 4096), 1);
        }
    }

    // The information read of a connect, then the update; the outcome.
    int32_t Update() {
        host_.answerYes = true;
        workflow_->SetLocalPackagePath(package_);
        KV_Machine_readInfo(context_);
        size_t before = host_.Messages().size();
        EXPECT_EQ(RunUpdate(), ON_UPDATE_STARTED);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        EXPECT_EQ(messages.size(), before + 1);
        last_ = messages.empty() ? "" : messages.back().text;
        return workflow_->LastResult().outcome;
    }

    std::string package_;
    std::vector<uint8_t> clean_[2]; // by ownClient
    std::string last_;
};

TEST_F(FaultMatrix, NoFaultEndsInSuccessUnlessTheFlashIsClean) {
    const Kind kinds[] = {
        {SIM_FAULT_NO_REPLY, 0},     {SIM_FAULT_BAD_SUM, 0},
        {SIM_FAULT_BAD_TAG, 0},      {SIM_FAULT_BAD_COUNT, 0},
        {SIM_FAULT_SHORT_REPLY, 20}, {SIM_FAULT_SHORT_REPLY, 27},
        {SIM_FAULT_STATUS, 1},       {SIM_FAULT_CLOSE_AFTER, 1},
        {SIM_FAULT_CLOSE_AFTER, 3},  {SIM_FAULT_SLOW_REPLY, 2 * FaultTimeoutMs()},
        {SIM_FAULT_FLIP_BYTE, 100},
    };
    static_assert(SIM_FAULT_KIND_COUNT == 10, "every fault kind has its rows above");
    // Positions: early, middle and late among the commands of that kind in a
    // run (reads: the connect's pages, its client page, the re-read after the
    // write; writes: the MainSetting, a data section, the client page).
    const Command commands[] = {
        {"boot-version", CMD_BOOT_VERSION, {0, 1, 2}},
        {"flash-size", CMD_FLASH_SIZE, {0, 1, 2}},
        {"read", CMD_READ, {0, 4, 9}},
        {"erase", CMD_ERASE, {0, 1, 2}},
        {"write", CMD_WRITE, {0, 2, 8}},
        {"finish", CMD_FINISH, {0, 1, 2}},
    };
    int runs = 0;
    int failures = 0;
    for (const Kind& k : kinds) {
        for (const Command& c : commands) {
            for (uint32_t position : c.positions) {
                for (bool ownClient : {true, false}) {
                    std::string name = std::string(SimFault_kindName(k.kind)) + " " +
                                       std::to_string(k.value) + " on " + c.name + " after " +
                                       std::to_string(position) +
                                       (ownClient ? ", own client page" : ", erased client page");
                    SCOPED_TRACE(name);
                    Fresh(ownClient);
                    if (HasFatalFailure()) {
                        return;
                    }
                    const std::vector<uint8_t>& clean = clean_[ownClient];
                    // A flash that keeps other bytes than it acknowledged is
                    // found only by reading back.
                    workflow_->SetVerify(k.kind == SIM_FAULT_FLIP_BYTE ? 1 : 0);
                    HidLink_setReadTimeoutMs(FaultTimeoutMs());
                    SimFault fault = {k.kind, c.code, position, 1, k.value};
                    SimDevice_setFault(sim_, &fault);
                    int32_t outcome = Update();
                    ++runs;
                    UpdateResult result = workflow_->LastResult();
                    if (outcome == UPDATE_OUTCOME_OK) {
                        EXPECT_EQ(last_, UPDATE_TEXT_SUCCESS);
                        EXPECT_TRUE(Flash(0, kSmallFlash) == clean) << "success on a wrong flash";
                        continue;
                    }
                    ++failures;
                    EXPECT_EQ(outcome, UPDATE_OUTCOME_FAILED);
                    EXPECT_EQ(last_.rfind(UPDATE_TEXT_FAILED, 0), 0u) << result.message;
                    EXPECT_NE(result.rc, 0);
                    EXPECT_FALSE(result.step.empty());
                    EXPECT_EQ(last_.find(UPDATE_TEXT_SUCCESS), std::string::npos);

                    // The device is not lost: a new connection and a clean
                    // update mend it, its own pages included.
                    SimDevice_setFault(sim_, nullptr);
                    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
                    workflow_->SetVerify(0);
                    ASSERT_EQ(
                        KV_Machine_openLink(context_, ("sim:" + dir_.file("dev.sock")).c_str()), 1);
                    EXPECT_EQ(Update(), UPDATE_OUTCOME_OK) << result.step;
                    EXPECT_TRUE(Flash(0, kSmallFlash) == clean)
                        << "the repair left a wrong flash; first difference at 0x" << std::hex
                        << FirstDifference(Flash(0, kSmallFlash), clean);
                }
            }
        }
    }
    // The matrix means something only when most faults hit.
    EXPECT_GT(failures, runs / 2);
}

} // namespace
