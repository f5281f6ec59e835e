// The device pages kept between updates: the file in the user's data folder,
// and what a full update does with it (kept, put back, replaced, dropped).
// The mending of every failure is the fault matrix's (tests/e2e).
#include "session/device_pages_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common_z85/hid_link.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/program_lookup.h"
#include "core/le.h"
#include "session/update_texts.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/net/env_override.h"
#include "tests/session/workflow_fixture.h"

namespace {

uint32_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

bool Contains(const std::vector<std::string>& notes, const std::string& text) {
    for (const std::string& note : notes) {
        if (note.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class DevicePages : public WorkflowFixture {
protected:
    std::string Identity() { return KeptOfDevice().identity; }
    KeptPages KeptOfDevice() {
        KeptPages kept;
        kept.identity = "sim:" + dir_.file("dev.sock");
        char real[4096];
        if (realpath(dir_.file("dev.sock").c_str(), real) != nullptr) {
            kept.identity = std::string("sim:") + real;
        }
        kept.savedAt = 1700000000;
        OwnPages_fromContext(context_, &kept.pages);
        return kept;
    }
    int32_t Update(const PackageRecipe& recipe) {
        workflow_->SetLocalPackagePath(WritePackage(recipe, "update.dkv"));
        KV_Machine_readInfo(context_);
        return RunUpdate();
    }
};

TEST_F(DevicePages, TheFileIsPrivateAndComesBackAsKept) {
    KeptPages kept = KeptOfDevice();
    kept.AddPlannedBoard(BoardId_fromText("Z85A"));
    kept.AddPlannedBoard(BoardId_fromText("RQN7"));
    kept.AddPlannedBoard(BoardId_fromText("Z85A")); // first again, once
    EXPECT_EQ(kept.plannedBoards[0], BoardId_fromText("Z85A"));
    EXPECT_EQ(kept.plannedBoards[1], BoardId_fromText("RQN7"));
    EXPECT_EQ(kept.plannedBoards[2], 0u);
    std::string why;
    ASSERT_TRUE(SaveKeptPages(kept, &why)) << why;
    const std::string path = KeptPagesPath(kept.identity);
    EXPECT_EQ(path.rfind(DataHome() + "/morvane/device-pages/", 0), 0u) << path;
    EXPECT_EQ(Mode(DataHome() + "/morvane"), 0700u);
    EXPECT_EQ(Mode(DataHome() + "/morvane/device-pages"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);

    KeptPages loaded;
    ASSERT_EQ(LoadKeptPages(kept.identity, &loaded, &why), KEPT_PAGES_LOADED) << why;
    EXPECT_EQ(loaded.identity, kept.identity);
    EXPECT_EQ(loaded.savedAt, kept.savedAt);
    for (int i = 0; i < KEPT_PLANNED_BOARDS; ++i) {
        EXPECT_EQ(loaded.plannedBoards[i], kept.plannedBoards[i]);
    }
    EXPECT_EQ(OwnPages_equal(&loaded.pages, &kept.pages), 1);
    // Another identity has no file; a damaged file is no kept pages.
    EXPECT_EQ(LoadKeptPages("sim:/elsewhere.sock", &loaded, &why), KEPT_PAGES_NONE);
    std::string bytes = ReadWholeFile(path);
    bytes[100] ^= 1;
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    EXPECT_EQ(LoadKeptPages(kept.identity, &loaded, &why), KEPT_PAGES_UNREADABLE);
    EXPECT_NE(why.find(path), std::string::npos) << why;
    DropKeptPages(kept.identity);
    EXPECT_EQ(LoadKeptPages(kept.identity, &loaded, &why), KEPT_PAGES_NONE);
}

// A successful update drops the file; a failed one keeps it, and the next
// one puts the pages back; a file of another device is replaced.
TEST_F(DevicePages, WhatAFullUpdateDoesWithTheFile) {
    // A clean update of the device as it is.
    ASSERT_EQ(Update(FullPackage()), ON_UPDATE_STARTED);
    ASSERT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    const std::vector<uint8_t> clean = Flash(0, kSmallFlash);
    EXPECT_EQ(KeptPagesPath(Identity()).empty(), false);
    EXPECT_NE(access(KeptPagesPath(Identity()).c_str(), F_OK), 0) << "dropped after success";

    struct Case {
        const char* name;
        SimFault fault;
        bool otherDevice; // a file of another device is there first
        const char* note;
    };
    const Case cases[] = {
        // The finish fails: everything is written, the update failed.
        {"finish refused", {SIM_FAULT_STATUS, CMD_FINISH, 0, 1, 1}, false, "were put back"},
        // The main setting does not read back as written (its checksum): the
        // device then seems to have none.
        {"main setting broken", {SIM_FAULT_FLIP_BYTE, CMD_WRITE, 0, 1, 0}, false, "were put back"},
        {"another device's file", {SIM_FAULT_NONE, 0, 0, 0, 0}, true, "cannot be this device's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice("p502-l5");
        host_.answerYes = true;
        if (c.otherDevice) {
            KeptPages other = KeptOfDevice();
            StoreLe32(other.pages.mainSetting.boardId, BoardId_fromText("Y63F"));
            std::string why;
            ASSERT_TRUE(SaveKeptPages(other, &why)) << why;
        } else {
            SimDevice_setFault(sim_, &c.fault);
            HidLink_setReadTimeoutMs(FaultTimeoutMs());
            workflow_->SetVerify(c.fault.kind == SIM_FAULT_FLIP_BYTE ? 1 : 0);
            size_t before = host_.Messages().size();
            ASSERT_EQ(Update(FullPackage()), ON_UPDATE_STARTED);
            workflow_->SetVerify(0);
            ASSERT_EQ(host_.Messages().size(), before + 1);
            EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_FAILED);
            EXPECT_EQ(access(KeptPagesPath(Identity()).c_str(), F_OK), 0) << "kept after failure";
            SimDevice_setFault(sim_, nullptr);
            HidLink_setReadTimeoutMs(GenerousTimeoutMs());
            ASSERT_EQ(KV_Machine_openLink(context_, ("sim:" + dir_.file("dev.sock")).c_str()), 1);
        }
        size_t before = host_.Messages().size();
        ASSERT_EQ(Update(FullPackage()), ON_UPDATE_STARTED);
        ASSERT_EQ(host_.Messages().size(), before + 1);
        EXPECT_EQ(host_.Messages().back().text, UPDATE_TEXT_SUCCESS);
        EXPECT_TRUE(Contains(workflow_->LastResult().notes, c.note));
        EXPECT_TRUE(Flash(0, kSmallFlash) == clean);
        EXPECT_NE(access(KeptPagesPath(Identity()).c_str(), F_OK), 0);
    }
}

// Without a data folder the update still runs and says what it could not keep.
TEST_F(DevicePages, WithoutADataFolderTheUpdateSaysSo) {
    ASSERT_TRUE(WriteWholeFile(dir_.file("not-a-folder"), ""));
    EnvOverride data("XDG_DATA_HOME", dir_.file("not-a-folder"));
    ASSERT_EQ(Update(FullPackage()), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    EXPECT_TRUE(Contains(workflow_->LastResult().notes, "could not be kept"));
}

// A program-only package writes none of the pages: after a failed full
// update it says that only a full update puts them back, and the file stays.
TEST_F(DevicePages, AProgramOnlyUpdateLeavesTheKeptPages) {
    SimFault fault = {SIM_FAULT_FLIP_BYTE, CMD_WRITE, 0, 1, 0};
    SimDevice_setFault(sim_, &fault);
    HidLink_setReadTimeoutMs(FaultTimeoutMs());
    workflow_->SetVerify(1);
    ASSERT_EQ(Update(FullPackage()), ON_UPDATE_STARTED);
    EXPECT_EQ(workflow_->LastResult().rc, PLAN_VERIFY_FAILED);
    workflow_->SetVerify(0);
    SimDevice_setFault(sim_, nullptr);
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    ASSERT_EQ(KV_Machine_openLink(context_, ("sim:" + dir_.file("dev.sock")).c_str()), 1);
    PackageRecipe program;
    program.label = "Corvella/Tinhound program";
    program.program.present = true;
    program.program.entries.push_back(FullPackage().program.entries[0]);
    ASSERT_EQ(Update(program), ON_UPDATE_STARTED);
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_OK);
    EXPECT_TRUE(Contains(workflow_->LastResult().notes, "a full update puts them back"));
    EXPECT_EQ(access(KeptPagesPath(Identity()).c_str(), F_OK), 0);
}

} // namespace
