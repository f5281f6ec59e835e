/*
 * Runs an update workflow in a test against a simulated device, with a scripted host standing in
 * for the user interface and recipes that build the package files. A test's SetUp redirects the
 * folder variables, creates the workflow and connects the device. Running an update or a fetch
 * then handles the queued download messages on the test's thread until the worker ends. Afterwards
 * a test looks at what the host noted, at the commands the device recorded and at its flash. The
 * host's notes are guarded by one mutex, because the worker may add to them while the test reads.
 */
#include "tests/session/workflow_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "common_z85/program_lookup.h"
#include "core/le.h"
#include "core/log.h"
#include "package/province_table.h"
#include "session/brand_check.h"
#include "sim/sim_preset.h"
#include "tests/common_z85/sim_fixture.h"

// ---- ScriptedHost -------------------------------------------------------------

void ScriptedHost::EnableButton(int32_t id, bool enable) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_buttons.emplace_back(id, enable);
}

void ScriptedHost::SetProgressText(const std::string& gbkText) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(gbkText);
    }
    // Called with the lock released: the mutex is not recursive, so a callback that used Texts()
    // or Messages() under it would deadlock.
    if (onText) {
        onText(gbkText);
    }
}

void ScriptedHost::SetProgressRange(int32_t lower, int32_t upper) {
    if (onRange) {
        onRange(lower, upper);
    }
}

void ScriptedHost::SetProgressPos(int32_t pos) {
    if (onPos) {
        onPos(pos);
    }
}

int32_t ScriptedHost::SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                      int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_provinceRequests;
        m_lastCapacity = capacity;
    }
    // With no script set the answer is 1, and neither `confirmed` nor `selection` is written. The
    // request is counted in both cases.
    return provinces ? provinces(package, capacity, confirmed, selection) : 1;
}

void ScriptedHost::ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                               MessageIcon icon) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back({gbkText, gbkCaption, icon});
}

bool ScriptedHost::AskYesNo(const std::string& gbkText, const std::string&) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_questions.push_back(gbkText);
    return answerYes;
}

bool ScriptedHost::IsDeviceConnected() { return KV_Machine_isConnected(device) != 0; }

// Hands out a copy made under the lock, so the caller can walk through it while a worker adds
// more. The other getters do the same.
std::vector<ScriptedHost::Message> ScriptedHost::Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

std::vector<std::string> ScriptedHost::Questions() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_questions;
}

std::vector<std::string> ScriptedHost::Texts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_texts;
}

std::vector<std::pair<int32_t, bool>> ScriptedHost::Buttons() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buttons;
}

int32_t ScriptedHost::ProvinceRequests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_provinceRequests;
}

uint32_t ScriptedHost::LastCapacity() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastCapacity;
}

// ---- WorkflowFixture ------------------------------------------------------------

void WorkflowFixture::SetUp() {
    LogSetSink(nullptr, nullptr);
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    // The private temporary folder lives in this test's folder.
    if (const char* old = std::getenv("TMPDIR")) {
        // Copied at once, since the setenv below may invalidate the pointer getenv returned. The
        // separate flag keeps a variable that was set but empty apart from one that was not set,
        // so TearDown can restore either state.
        oldTmpdir_ = old;
        hadTmpdir_ = true;
    }
    mkdir(dir_.file("tmp").c_str(), 0700);
    setenv("TMPDIR", dir_.file("tmp").c_str(), 1);
    // So do the device pages an update keeps.
    if (const char* old = std::getenv("XDG_DATA_HOME")) {
        oldDataHome_ = old;
        hadDataHome_ = true;
    }
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    // Has to exist before StartDevice, which passes the workflow's address to the device context
    // for its callbacks.
    workflow_ = std::make_unique<UpdateWorkflow>(host_, download_, queue_);
    StartDevice();
}

void WorkflowFixture::TearDown() {
    workflow_.reset(); // waits for a worker still running
    download_.Stop();
    // The workflow is already gone here, so StopDevice skips SetDevice and no worker can still be
    // using the context it releases.
    StopDevice();
    // The cancel state and the read timeout belong to no fixture object, so they are put back by
    // hand or the next test would inherit them.
    HidLink_clearCancel();
    HidLink_setReadTimeoutMs(0);
    if (hadTmpdir_) {
        setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    if (hadDataHome_) {
        setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    LogSetSink(ConsoleLogSink, nullptr);
}

// Replaces a device that is already running, so a test can call it again for another preset or
// flash size. A failed ASSERT leaves only this function: the caller carries on, with neither the
// workflow nor the host given a device.
void WorkflowFixture::StartDevice(const char* preset, uint32_t flashSize) {
    StopDevice();
    std::string socket = dir_.file("dev.sock");
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket.c_str();
    config.flashSize = flashSize;
    // Commands() and the checks built on it read these recorded reports.
    config.recordTraffic = 1;
    config.preset = preset;
    int32_t error = 0;
    sim_ = SimDevice_start(&config, &error);
    ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    context_ = KV_Machine_create(AcceptDeviceClient, workflow_.get(),
                                 UpdateWorkflow::OnFlashProgress, workflow_.get());
    ASSERT_NE(context_, nullptr);
    KV_Machine_connect(context_, ("sim:" + socket).c_str());
    ASSERT_NE(context_->channel->link, nullptr);
    workflow_->SetDevice(context_);
    host_.device = context_;
}

// The workflow and the host let go of the context before it is released, and the simulator stops
// last, after the side connected to it. Both pointers are cleared so that a second call does not
// release them twice.
void WorkflowFixture::StopDevice() {
    if (workflow_) {
        workflow_->SetDevice(nullptr);
    }
    host_.device = nullptr;
    KV_Machine_release(context_);
    context_ = nullptr;
    SimDevice_stop(sim_);
    sim_ = nullptr;
}

int32_t WorkflowFixture::RunUpdate() { return RunWorker(workflow_->OnUpdate()); }

int32_t WorkflowFixture::RunFetch() { return RunWorker(workflow_->OnFetchPackage()); }

// `started` is the result of the call that launched the worker, evaluated before the deadline is
// set and returned unchanged. If nothing was started, the loop ends at once. Past 120 seconds the
// test fails but does not abort.
int32_t WorkflowFixture::RunWorker(int32_t started) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (workflow_->IsRunning() && std::chrono::steady_clock::now() < end) {
        DownloadMessage m;
        if (queue_.WaitMessage(&m, 20)) {
            workflow_->HandleDownloadMessage(m, false);
        }
    }
    EXPECT_FALSE(workflow_->IsRunning()) << "the update did not end in time";
    DownloadMessage m;
    // The worker may post messages and end before the loop above takes them, so the rest are
    // handled here.
    while (queue_.TakeMessage(&m)) {
        workflow_->HandleDownloadMessage(m, false);
    }
    return started;
}

// Empty when no message was shown. More than one fails the test, and the last is returned.
std::string WorkflowFixture::FinalMessage() {
    std::vector<ScriptedHost::Message> messages = host_.Messages();
    EXPECT_LE(messages.size(), 1u);
    return messages.empty() ? "" : messages.back().text;
}

std::string WorkflowFixture::WritePackage(const PackageRecipe& recipe, const std::string& name) {
    std::string path = dir_.file(name);
    std::string error;
    EXPECT_EQ(WritePackageFile(recipe, path.c_str(), &error), 1) << error;
    return path;
}

// Keeps the order in which the host sent them, and leaves out the device's own reports and host
// reports that hold no valid command block.
std::vector<CommandBlock> WorkflowFixture::Commands() {
    std::vector<CommandBlock> blocks;
    uint32_t count = SimDevice_reportCount(sim_);
    for (uint32_t i = 0; i < count; ++i) {
        SimReport r;
        if (!SimDevice_report(sim_, i, &r) || r.direction != SIM_FROM_HOST) {
            continue;
        }
        CommandBlock b = BlockOf(r);
        if (CommandBlock_isValid(&b)) {
            blocks.push_back(b);
        }
    }
    return blocks;
}

int WorkflowFixture::CountCommands(uint8_t code) {
    int n = 0;
    for (const CommandBlock& b : Commands()) {
        n += b.code == code;
    }
    return n;
}

std::vector<uint32_t> WorkflowFixture::WriteAddresses() {
    std::vector<uint32_t> addresses;
    for (const CommandBlock& b : Commands()) {
        if (b.code == CMD_WRITE) {
            // The first parameter counts units of 256 bytes, little-endian: bytes 10 00 00 00 are
            // 16, which gives address 4096. Repeated writes stay in the list.
            addresses.push_back(LoadLe32(b.param1) * 256u);
        }
    }
    return addresses;
}

std::vector<uint8_t> WorkflowFixture::Flash(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(SimDevice_readFlash(sim_, address, bytes.data(), length), 1);
    return bytes;
}

std::string WorkflowFixture::PrivateFolder() const {
    return dir_.file("tmp") + "/morvane-" + std::to_string(geteuid());
}

// ---- Packages -------------------------------------------------------------------

std::vector<uint8_t> TestBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // Unsigned arithmetic wraps, so a seed gives the same bytes on every run, and a shorter result
    // is the start of a longer one. Seed 0 starts from 1 and yields 0xC6 first.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, so the byte comes from
        // bits 16 to 23.
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

namespace {

std::vector<uint8_t> Section(int index, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = TestBytes(size, seed);
    // Stamped after the fill, which would otherwise overwrite the time.
    SetPlainBuildTime(index, &bytes, kPackageTime);
    return bytes;
}

ProgramEntryRecipe Program() {
    ProgramEntryRecipe entry;
    entry.boardId = BoardIdFromText("Z85A");
    entry.image = TestBytes(12000, 2);
    entry.options[PROGRAM_OPTION_PROGRAM_VERSION] = 426;
    entry.options[PROGRAM_OPTION_LAYOUT_502] = 1;
    entry.options[PROGRAM_OPTION_DATA_MODE_FLAG] = 1;
    return entry;
}

struct TestProvince {
    const char* gbkName;
    uint32_t bytes;
};
// Shared by ProvincePackage and ProvinceBytes, so the expected sizes follow the packaged ones.
// Keep each size a multiple of the record size of 16: 96 KiB makes 6144 records.
const TestProvince kTestProvinces[] = {
    {"\xb1\xb1\xbe\xa9", 96 * 1024},   // 北京
    {"\xc9\xcf\xba\xa3", 64 * 1024},   // 上海
    {"\xb9\xe3\xb6\xab", 2048 * 1024}, // 广东
};

std::vector<uint8_t> Records(uint32_t bytes, uint32_t seed) {
    std::vector<uint8_t> records = TestBytes(bytes, seed);
    return records;
}

} // namespace

// Each part has its own seed, so data that lands in the wrong place does not compare equal.
PackageRecipe FullPackage() {
    PackageRecipe recipe;
    recipe.label = "Corvella/Tinhound test";
    recipe.sections[PACKAGE_SECTION_BOOT] = TestBytes(3000, 1);
    recipe.program.present = true;
    recipe.program.entries.push_back(Program());
    recipe.sections[PACKAGE_SECTION_VOICE1] = Section(PACKAGE_SECTION_VOICE1, 20000, 3);
    recipe.sections[PACKAGE_SECTION_RADAR_MUTE] = Section(PACKAGE_SECTION_RADAR_MUTE, 5000, 4);
    recipe.sections[PACKAGE_SECTION_UPDATE_TOOL] = TestBytes(1500, 5);
    recipe.sections[PACKAGE_SECTION_GPS1] = Section(PACKAGE_SECTION_GPS1, 300000, 6);
    return recipe;
}

PackageRecipe ProvincePackage() {
    PackageRecipe recipe;
    recipe.label = "Corvella/Tinhound provinces";
    recipe.sections[PACKAGE_SECTION_BOOT] = TestBytes(3000, 11);
    recipe.program.present = true;
    recipe.program.entries.push_back(Program());
    recipe.program.entries[0].options[PROGRAM_OPTION_GPS_SET_C] = 1;
    recipe.sections[PACKAGE_SECTION_VOICE1] = Section(PACKAGE_SECTION_VOICE1, 64 * 1024, 12);
    recipe.sections[PACKAGE_SECTION_VOICE3] = Section(PACKAGE_SECTION_VOICE3, 64 * 1024, 13);
    recipe.sections[PACKAGE_SECTION_GPS3] = Section(PACKAGE_SECTION_GPS3, 1900 * 1024, 14);
    recipe.provinceData.present = true;
    recipe.provinceData.stamp = kPackageTime;
    recipe.provinceData.recordSize = 16;
    recipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
    uint32_t seed = 20;
    for (const TestProvince& p : kTestProvinces) {
        // Seeds run 20, 21, 22 in table order, giving each province different records.
        recipe.provinceData.entries.push_back({p.gbkName, Records(p.bytes, seed++)});
    }
    return recipe;
}

// Returns 0 for a province the test package does not hold.
uint32_t ProvinceBytes(int province) {
    for (const TestProvince& p : kTestProvinces) {
        if (ProvinceIndexOfName(p.gbkName) == province) {
            return p.bytes;
        }
    }
    return 0;
}
