// The update workflow on a scripted host, against a simulated device on a
// thread of the test process; the test thread plays the window's
// user-interface thread. Shared by the workflow and the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_z85/kv_protocol.h"
#include "common_z85/machine_context.h"
#include "net/download_queue.h"
#include "net/http_download.h"
#include "package/package_writer.h"
#include "session/update_workflow.h"
#include "session/workflow_host.h"
#include "sim/sim_device.h"
#include "tests/support/temp_dir.h"

// Records every host call; answers questions and province requests as told.
// Any thread.
class ScriptedHost : public WorkflowHost {
public:
    struct Message {
        std::string text; // GBK
        std::string caption;
        MessageIcon icon;
    };

    void EnableButton(int32_t id, bool enable) override;
    void SetProgressText(const std::string& gbkText) override;
    void SetProgressRange(int32_t lower, int32_t upper) override;
    void SetProgressPos(int32_t pos) override;
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override;
    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;
    bool IsDeviceConnected() override;

    // Copies of what was recorded.
    std::vector<Message> Messages();
    std::vector<std::string> Questions();
    std::vector<std::string> Texts();
    std::vector<std::pair<int32_t, bool>> Buttons();
    int32_t ProvinceRequests();
    uint32_t LastCapacity();

    // Set before the update starts.
    MachineContext* device = nullptr;
    bool answerYes = true;
    // Answers the province request (on the worker thread); none: 1 (closed).
    std::function<int32_t(const UpdatePackage*, uint32_t, int32_t*, int32_t*)> provinces;
    // Called on the calling thread after each call was recorded.
    std::function<void(int32_t lower, int32_t upper)> onRange;
    std::function<void(int32_t pos)> onPos;
    std::function<void(const std::string& gbk)> onText;

private:
    std::mutex m_lock;
    std::vector<Message> m_messages;
    std::vector<std::string> m_questions;
    std::vector<std::string> m_texts;
    std::vector<std::pair<int32_t, bool>> m_buttons;
    int32_t m_provinceRequests = 0;
    uint32_t m_lastCapacity = 0;
};

// Flash sizes of the tests: the demo-sized device and the default one.
inline constexpr uint32_t kSmallFlash = 2 * 1024 * 1024;

class WorkflowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // (Re)starts the simulated device with a preset (null: erased) and
    // connects the context under the window's client rule.
    void StartDevice(const char* preset = "p502-l5", uint32_t flashSize = kSmallFlash);
    void StopDevice();

    // OnUpdate, then the window's part until the worker has finished (download
    // messages handled on this thread). Returns OnUpdate's result.
    int32_t RunUpdate();
    // The same for OnFetchPackage.
    int32_t RunFetch();
    // The one message the update ended with ("" when none came).
    std::string FinalMessage();

    // The window's part until the worker that `started` reports has finished.
    int32_t RunWorker(int32_t started);

    // Writes a package file into the test folder; returns its path.
    std::string WritePackage(const PackageRecipe& recipe, const std::string& name);

    // Host commands seen by the device since the last ClearTraffic.
    std::vector<CommandBlock> Commands();
    int CountCommands(uint8_t code);
    // Addresses of the write commands since the last ClearTraffic.
    std::vector<uint32_t> WriteAddresses();
    void ClearTraffic() { SimDevice_clearReports(sim_); }
    std::vector<uint8_t> Flash(uint32_t address, uint32_t length);

    // The private temporary folder of this test ($TMPDIR/morvane-<uid>).
    std::string PrivateFolder() const;
    // The data home of this test ($XDG_DATA_HOME): the kept device pages are
    // in its morvane/device-pages.
    std::string DataHome() const { return dir_.file("data"); }

    TempDir dir_;
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
    std::string oldDataHome_;
    bool hadDataHome_ = false;
    ScriptedHost host_;
    DownloadMessageQueue queue_;
    CHttpDownload download_;
    std::unique_ptr<UpdateWorkflow> workflow_;
    SimDevice* sim_ = nullptr;
    MachineContext* context_ = nullptr;
};

// Deterministic bytes.
std::vector<uint8_t> TestBytes(size_t size, uint32_t seed);

// Build time of the test packages' sections: 2024-06-01 00:00:00 UTC.
inline constexpr uint32_t kPackageTime = 1717200000u;

// A full package for the "p502-l5" device: boot, one program ("Z85A",
// layout 502), voice 1, radar mute, update tool and GPS 1, label "Corvella/Tinhound test".
PackageRecipe FullPackage();
// A package that does not fit into 2 MiB without a province choice: the
// program asks for GPS 3 (1.5 MiB) or the province block, and the province
// data holds 北京 (96 KiB), 上海 (64 KiB), 广东 (2 MiB).
PackageRecipe ProvincePackage();

// Size of a province of ProvincePackage, by table index.
uint32_t ProvinceBytes(int province);
