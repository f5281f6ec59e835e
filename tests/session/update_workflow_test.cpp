// The update workflow with a scripted host against a simulated device: the
// update command's decision, the worker's steps and texts, province choice,
// device failures, cancel and close.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common_z85/device_lock.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "common_z85/program_lookup.h"
#include "core/calendar.h"
#include "core/le.h"
#include "package/package_directory.h"
#include "package/province_merge.h"
#include "session/update_texts.h"
#include "tests/core/wait_until.h"
#include "tests/session/workflow_fixture.h"

namespace {

// Builds the text a failure message should have: two spaces and the code follow the text, and code
// 0 adds nothing. Text(UPDATE_TEXT_FAILED, -4) ends in "  -4".
std::string Text(const char* gbk, int32_t rc = 0) {
    return rc == 0 ? std::string(gbk) : std::string(gbk) + "  " + std::to_string(rc);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Turns a date into one comparable number, 2024-03-15 into 20240315, the same form as the
// announced network version.
uint32_t DateNumber(const CalendarTime& time) { return CalendarDateNumber(&time); }

// The host's hooks can run on the worker's thread while the test thread waits, which is why the
// tests below share flags with them through atomics.
class UpdateWorkflowTest : public WorkflowFixture {};

// ---- OnUpdate ---------------------------------------------------------------------

TEST_F(UpdateWorkflowTest, VersionQuestionOnlyForAnAnnouncedVersionNotNewerThanTheDevice) {
    // The preset's GPS data are from 2024-03-15.
    ASSERT_EQ(DateNumber(context_->gpsStamp), 20240315u);
    // The question needs all of these at once: no local file, a version file that is no list, a
    // version above 0, a device with data, and a version not newer than those data. Each row that
    // expects no question breaks one of them.
    struct Case {
        const char* name;
        bool localFile;
        int32_t isList;
        int32_t netVersion;
        bool deviceWithoutData;
        bool asked;
    };
    const Case cases[] = {
        {"equal dates", false, 0, 20240315, false, true},
        {"device newer", false, 0, 20240101, false, true},
        {"network one day later", false, 0, 20240316, false, false},
        {"local file chosen", true, 0, 20240315, false, false},
        {"failed version check", false, 0, -1, false, false},
        {"no version known", false, 0, 0, false, false},
        {"list version file", false, 1, 20240315, false, false},
        {"device without data", false, 0, 20240315, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With No as the answer, a question asked by mistake also shows in the result: the update
        // would be declined instead of started.
        host_.answerYes = false;
        // The file none.dkv is never written. The update starts and then fails on it, which is
        // enough, because this test looks at the decision to start.
        workflow_->SetLocalPackagePath(c.localFile ? dir_.file("none.dkv") : "");
        workflow_->SetNetVersion(c.isList, c.netVersion, "");
        // The stamp is put back right after the run, so that the row with an empty date does not
        // change the device's version for later rows.
        CalendarTime saved = context_->gpsStamp;
        if (c.deviceWithoutData) {
            context_->gpsStamp = CalendarTime{};
        }
        // The host keeps its questions across the rows, so each row counts from here.
        size_t before = host_.Questions().size();
        int32_t started = RunUpdate();
        context_->gpsStamp = saved;
        std::vector<std::string> questions = host_.Questions();
        EXPECT_EQ(questions.size() - before, c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(questions.back(), UPDATE_TEXT_ALREADY_NEWEST);
            EXPECT_EQ(started, ON_UPDATE_DECLINED); // answered No: nothing runs
        } else {
            EXPECT_EQ(started, ON_UPDATE_STARTED);
        }
    }
}

TEST_F(UpdateWorkflowTest, QuestionAnsweredYesStartsTheUpdate) {
    // The same date as the device's data, so the question is sure to come.
    workflow_->SetNetVersion(0, 20240315, "");
    host_.answerYes = true;
    EXPECT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    // No URL and no file: the update ends at once without a device step.
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_BAD_FILE));
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_NO_SOURCE);
}

TEST_F(UpdateWorkflowTest, WithoutDeviceNothingStarts) {
    HidLink_close(context_->channel->link);
    // The pointer has to be cleared after the close, since a null link is how the context shows
    // that it has no connection.
    context_->channel->link = nullptr;
    EXPECT_EQ(RunUpdate(), ON_UPDATE_NOT_CONNECTED);
    std::vector<ScriptedHost::Message> messages = host_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, UPDATE_TEXT_NOT_CONNECTED);
    EXPECT_EQ(messages[0].caption, "");
    EXPECT_EQ(messages[0].icon, MESSAGE_ICON_ERROR);
    // The refusal comes before the buttons are touched, so there is nothing to enable again.
    EXPECT_TRUE(host_.Buttons().empty());
}

// ---- Local packages ----------------------------------------------------------------

TEST_F(UpdateWorkflowTest, FullUpdateFromALocalFile) {
    std::string path = WritePackage(FullPackage(), "full.dkv");
    workflow_->SetLocalPackagePath(path);
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    std::vector<ScriptedHost::Message> messages = host_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, UPDATE_TEXT_SUCCESS);
    EXPECT_EQ(messages[0].caption, UPDATE_CAPTION);
    EXPECT_EQ(messages[0].icon, MESSAGE_ICON_INFORMATION);
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_OK);
    EXPECT_EQ(workflow_->LastResult().rc, 0);

    // Buttons: 1002, 1000, 1006 disabled first, enabled at the end.
    std::vector<std::pair<int32_t, bool>> buttons = host_.Buttons();
    // Six changes, three before and three after the work. One more or one less would mean a button
    // switched twice or left disabled.
    ASSERT_EQ(buttons.size(), 6u);
    const std::pair<int32_t, bool> expected[] = {
        {BUTTON_UPDATE, false}, {BUTTON_CONFIGURE, false}, {BUTTON_OPEN, false},
        {BUTTON_UPDATE, true},  {BUTTON_CONFIGURE, true},  {BUTTON_OPEN, true}};
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i], expected[i]) << i;
    }
    std::vector<std::string> texts = host_.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), UPDATE_TEXT_UPDATING);
    EXPECT_NE(texts.back().find(UPDATE_TEXT_WRITTEN), std::string::npos);

    // The device was read again: its GPS data are the package's now.
    EXPECT_EQ(DateNumber(context_->gpsStamp), 20240601u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context_->mainSetting.boardId), 4), "Z85A");
    EXPECT_TRUE(FileExists(path)); // the user's own file is never deleted
}

TEST_F(UpdateWorkflowTest, ProgramOnlyPackageWritesOnlyTheProgram) {
    PackageRecipe recipe;
    recipe.label = "Corvella/Tinhound program";
    recipe.program.present = true;
    ProgramEntryRecipe entry;
    // The id matches the simulated device's board, so the check finds a program for it.
    entry.boardId = BoardIdFromText("RQN7");
    entry.image = TestBytes(5000, 9);
    recipe.program.entries.push_back(entry);
    // Sections outside the program-only test do not make it a full update.
    recipe.sections[PACKAGE_SECTION_OLED] = TestBytes(900, 10);
    workflow_->SetLocalPackagePath(WritePackage(recipe, "program.dkv"));
    // Taken before the update to prove that the main setting page keeps its bytes when only the
    // program is written.
    std::vector<uint8_t> mainSettingBefore = Flash(0x1E000, 256);
    ClearTraffic();
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    std::vector<uint32_t> writes = WriteAddresses();
    // The image goes out in pieces of 4096 bytes: 5000 = 4096 + 904, which gives one write at
    // 0x8000 and a second at 0x9000.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], 0x8000u);
    EXPECT_EQ(writes[1], 0x9000u);
    EXPECT_EQ(CountCommands(CMD_ERASE), 0);
    EXPECT_EQ(Flash(0x1E000, 256), mainSettingBefore);
}

TEST_F(UpdateWorkflowTest, PackageLabelMustBeginWithTheBrand) {
    struct Case {
        const char* label;
        bool accepted;
    };
    // The brand must match as a prefix with exact case. Text after it is allowed; one wrong
    // letter, a small first letter or a label shorter than the brand is refused.
    const Case cases[] = {
        {"Corvella/Tinhound", true},  {"Corvella/Tinhound with more text", true},
        {"Corvella/Tinhounx", false}, {"corvella/Tinhound", false},
        {"Corvella", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackageRecipe recipe = FullPackage();
        recipe.label = c.label;
        workflow_->SetLocalPackagePath(WritePackage(recipe, "label.dkv"));
        // Clears the traffic of earlier rows, because accepted packages do write and would spoil
        // the count for a refused one.
        ClearTraffic();
        size_t before = host_.Messages().size();
        ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        if (c.accepted) {
            EXPECT_EQ(messages.back().text, UPDATE_TEXT_SUCCESS);
        } else {
            EXPECT_EQ(messages.back().text, Text(UPDATE_TEXT_BAD_FILE)); // no code
            EXPECT_EQ(CountCommands(CMD_WRITE), 0);
        }
    }
}

TEST_F(UpdateWorkflowTest, FileThatIsNoPackageIsRefusedWithoutCode) {
    // The 5000 bytes are more than the 520 byte directory a package ends with, so the file is not
    // simply too short to hold one.
    ASSERT_TRUE(WriteWholeFile(dir_.file("junk.dkv"), std::string(5000, 'x')));
    workflow_->SetLocalPackagePath(dir_.file("junk.dkv"));
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_BAD_FILE));
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_BAD_PACKAGE);
    EXPECT_TRUE(FileExists(dir_.file("junk.dkv")));
    // After a failure: progress text "" and the three buttons enabled again.
    EXPECT_EQ(host_.Texts().back(), "");
    // The open button is the last of the three to be enabled, so seeing it enabled at the end
    // shows that the whole sequence ran.
    EXPECT_EQ(host_.Buttons().back(), std::make_pair(int32_t{BUTTON_OPEN}, true));
}

// ---- Province choice -----------------------------------------------------------------

TEST_F(UpdateWorkflowTest, PackageThatDoesNotFitAsksForProvincesWithTheRoomLeft) {
    workflow_->SetLocalPackagePath(WritePackage(ProvincePackage(), "prov.dkv"));
    struct Case {
        const char* name;
        // Stands in for the province dialog. It can set the confirmed flag and the selection, and
        // its return value is the dialog's result.
        std::function<int32_t(const UpdatePackage*, uint32_t, int32_t*, int32_t*)> answer;
    };
    const Case cases[] = {
        {"dialog closed", nullptr},
        {"nothing confirmed",
         [](const UpdatePackage*, uint32_t, int32_t* confirmed, int32_t*) {
             *confirmed = 0;
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.provinces = c.answer;
        size_t before = host_.Messages().size();
        ClearTraffic();
        ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, Text(UPDATE_TEXT_TOO_LONG, 1));
        EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_NO_ROOM);
        EXPECT_EQ(CountCommands(CMD_WRITE), 0); // nothing was written
    }
    // One question per case: a refusal ends the update and does not bring the dialog up again.
    EXPECT_EQ(host_.ProvinceRequests(), 2);
    // GPS at 0x21000 + one voice section of 64 KiB; room to the end of 2 MiB.
    EXPECT_EQ(host_.LastCapacity(), kSmallFlash - (0x21000u + 0x10000u));
}

TEST_F(UpdateWorkflowTest, PackageThatDoesNotFitWithoutProvinceDataIsTooLong) {
    PackageRecipe recipe = ProvincePackage();
    // An empty recipe removes the province data and leaves the rest as large as before, so the
    // package still does not fit but there is nothing to choose from.
    recipe.provinceData = ProvinceDataRecipe{};
    workflow_->SetLocalPackagePath(WritePackage(recipe, "noprov.dkv"));
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_TOO_LONG, 1));
    EXPECT_EQ(host_.ProvinceRequests(), 0);
}

TEST_F(UpdateWorkflowTest, ChosenProvincesAreMergedAndWritten) {
    workflow_->SetLocalPackagePath(WritePackage(ProvincePackage(), "prov.dkv"));
    const int beijing = 0, shanghai = 1;
    host_.provinces = [&](const UpdatePackage* package, uint32_t, int32_t* confirmed,
                          int32_t* selection) {
        EXPECT_EQ(package->provinceData.entryCount, 3u);
        *confirmed = 1;
        // The whole array is cleared first, so that the selection holds nothing but the two
        // provinces set next.
        std::memset(selection, 0, sizeof(int32_t) * PROVINCE_COUNT);
        selection[beijing] = selection[shanghai] = 1;
        return 0;
    };
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_SUCCESS);
    // The workflow keeps the flag and the selection after the run, so they can be compared with
    // what the host answered.
    EXPECT_EQ(workflow_->ProvinceConfirmed(), 1);
    EXPECT_EQ(workflow_->ProvinceSelection()[beijing], 1);
    EXPECT_EQ(workflow_->ProvinceSelection()[2], 0);
    // The province block went to the GPS place: its header counts the records
    // of both provinces, and the MainSetting names its size.
    const uint32_t records = (ProvinceBytes(beijing) + ProvinceBytes(shanghai)) / 16;
    DataSectionPlaces places;
    KV_Machine_dataSections(context_, &places);
    // 0x21000 plus the 0x10000 bytes of voice data, the same start from which the room for
    // provinces is counted.
    EXPECT_EQ(places.gpsAddr, 0x31000u);
    std::vector<uint8_t> header = Flash(places.gpsAddr, PROVINCE_BLOCK_HEADER_SIZE);
    // The block's header begins with the package's time and holds the record count at offset 12,
    // both little-endian.
    EXPECT_EQ(LoadLe32(header.data()), kPackageTime);
    EXPECT_EQ(LoadLe32(header.data() + 12), records);
    // The size covers the 16 byte header and 16 bytes per record, rounded up to whole 4096 byte
    // units. With 300 records that would be 16 + 4800 = 4816, rounded up to 8192.
    EXPECT_EQ(places.gpsSize, (16 + records * 16 + 4095) / 4096 * 4096);
    EXPECT_EQ(DateNumber(context_->gpsStamp), 20240601u);
}

// ---- Device failures ---------------------------------------------------------------

TEST_F(UpdateWorkflowTest, CheckResultFourFailsWithItsCodeAndWritesNothing) {
    PackageRecipe recipe = FullPackage();
    // The program asks for OLED data that the package does not carry. The check must find this
    // before the first write, or the device would be left with half an update.
    recipe.program.entries[0].options[PROGRAM_OPTION_HAS_OLED] = 1; // and no OLED section
    workflow_->SetLocalPackagePath(WritePackage(recipe, "nooled.dkv"));
    ClearTraffic();
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_FAILED, 4));
    EXPECT_EQ(workflow_->LastResult().rc, 4);
    // The package's fault, not the device's: running it again cannot help.
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_BAD_PACKAGE);
    EXPECT_EQ(CountCommands(CMD_WRITE), 0);
}

TEST_F(UpdateWorkflowTest, CheckResultsBecomeTheirTexts) {
    struct Case {
        const char* name;
        // Changes one thing in a fresh full package, so each row fails for its own reason and not
        // for that of an earlier row.
        std::function<void(PackageRecipe*)> edit;
        std::string text;
        // Stays empty where the message text already names the cause. The general failure text
        // says nothing about it, so codes 6 and 7 need this description.
        std::string step; // the failure's English step
    };
    const Case cases[] = {
        {"no voice", [](PackageRecipe* s) { s->sections[PACKAGE_SECTION_VOICE1].clear(); },
         Text(UPDATE_TEXT_NO_VOICE, 2), ""},
        {"no gps", [](PackageRecipe* s) { s->sections[PACKAGE_SECTION_GPS1].clear(); },
         Text(UPDATE_TEXT_BAD_FILE, 3), ""},
        {"no boot", [](PackageRecipe* s) { s->sections[PACKAGE_SECTION_BOOT].clear(); },
         Text(UPDATE_TEXT_FAILED, 7), "the package has no boot loader"},
        {"no program for the board",
         [](PackageRecipe* s) {
             s->program.entries[0].boardId = BoardIdFromText("AAAA");
             // The copy is made after the first entry was renamed, and then gets its own id, so
             // neither entry matches the device's board.
             s->program.entries.push_back(s->program.entries[0]);
             s->program.entries[1].boardId = BoardIdFromText("BBBB");
         },
         Text(UPDATE_TEXT_FAILED, 6), "the package has no program for the device's board \"RQN7\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRecipe recipe = FullPackage();
        c.edit(&recipe);
        workflow_->SetLocalPackagePath(WritePackage(recipe, "check.dkv"));
        size_t before = host_.Messages().size();
        ClearTraffic();
        ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
        std::vector<ScriptedHost::Message> messages = host_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, c.text);
        // Each is the package's fault, found before anything is sent.
        EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_BAD_PACKAGE);
        EXPECT_EQ(workflow_->LastResult().step, c.step);
        // Erases are counted too, since an erase without a write would already destroy data on the
        // device.
        EXPECT_EQ(CountCommands(CMD_WRITE) + CountCommands(CMD_ERASE), 0);
    }
}

TEST_F(UpdateWorkflowTest, FailedVoiceWriteShowsMinusFour) {
    workflow_->SetLocalPackagePath(WritePackage(FullPackage(), "full.dkv"));
    // The write begins its progress before its first section (GPS); the next
    // write command after that one, the voice data's, is refused by the device.
    std::atomic<bool> armed{false};
    host_.onRange = [&](int32_t, int32_t) {
        // The exchange lets only the first range report set the fault; a second one would arm it
        // again for a later write.
        if (!armed.exchange(true)) {
            // Skips one write command, the one for the GPS data, and refuses the one after it.
            SimFault fault = {SIM_FAULT_STATUS, CMD_WRITE, 1, 1, 1};
            SimDevice_setFault(sim_, &fault);
        }
    };
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_FAILED, -4));
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_FAILED);
}

// Shows that a cancel stops the running transfer between two reports and that no further section
// is started on a half-written device.
TEST_F(UpdateWorkflowTest, CancelDuringTheWriteEndsAtTheNextReport) {
    workflow_->SetLocalPackagePath(WritePackage(FullPackage(), "full.dkv"));
    // Dropping the traffic up to this point means the count at the end covers the section writes
    // alone.
    host_.onRange = [this](int32_t, int32_t) { ClearTraffic(); }; // the write begins
    host_.onPos = [](int32_t pos) {
        if (pos > 0) {
            HidLink_requestCancel();
        }
    };
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    // GPS goes first: its transfer fails at the report after the request.
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_FAILED, -7));
    // The request is not tied to one link, so it has to be lifted before the new connection below,
    // which it would stop as well.
    HidLink_clearCancel();
    // The device is left in the middle of that transfer; a new connection
    // works again.
    EXPECT_EQ(KV_Machine_connect(context_, ("sim:" + dir_.file("dev.sock")).c_str()), 1);
    // The reports of the first connection may still wait in its socket: once
    // the device has read them all and seen that connection closed, its
    // traffic shows that no other section was begun.
    EXPECT_TRUE(WaitUntil([this] { return SimDevice_openConnectionCount(sim_) == 1; }));
    // The one write is the GPS transfer that was cut off; a second would mean that the worker went
    // on to the next section.
    EXPECT_EQ(CountCommands(CMD_WRITE), 1);
}

TEST_F(UpdateWorkflowTest, FailureAfterCloseShowsNothing) {
    // The test thread and the worker meet twice here. The hook stops the worker until Close has
    // marked the workflow as closing, and the test calls Close only when the hook has been
    // reached.
    workflow_->SetLocalPackagePath(WritePackage(FullPackage(), "full.dkv"));
    std::atomic<bool> once{false};
    host_.onPos = [&](int32_t pos) {
        if (pos > 0 && !once.exchange(true)) {
            // Hold the worker until the window is closing, then let the
            // device refuse the next write.
            EXPECT_TRUE(WaitUntil([&] { return workflow_->IsClosing() != 0; }, 10000));
            SimFault fault = {SIM_FAULT_STATUS, CMD_WRITE, 0, 0, 1};
            // Set while the worker is still held in this hook, so the fault is in place before the
            // worker can send its next write command.
            SimDevice_setFault(sim_, &fault);
        }
    };
    // OnUpdate is called directly because the test has to go on and close the workflow while the
    // worker is still busy.
    ASSERT_EQ(workflow_->OnUpdate(), ON_UPDATE_STARTED);
    ASSERT_TRUE(WaitUntil([&] { return once.load(); }, 30000));
    workflow_->Close();
    EXPECT_FALSE(workflow_->IsRunning());
    EXPECT_TRUE(host_.Messages().empty());
    // The result is recorded although nothing is shown, so a caller can still learn how the update
    // ended.
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_FAILED);
    // The buttons were not given back either.
    EXPECT_EQ(host_.Buttons().back(), std::make_pair(int32_t{BUTTON_OPEN}, false));
}

TEST_F(UpdateWorkflowTest, CloseCancelsAWorkerThatDoesNotEnd) {
    workflow_->SetLocalPackagePath(WritePackage(FullPackage(), "full.dkv"));
    std::atomic<bool> slowed{false};
    host_.onRange = [&](int32_t, int32_t) {
        if (!slowed.exchange(true)) {
            // The GPS write's reply comes late, longer than Close waits.
            SimFault fault = {SIM_FAULT_SLOW_REPLY, CMD_WRITE, 0, 1, UPDATE_CLOSE_WAIT_MS + 1500};
            // The range report comes before the first section is written, so the delayed reply is
            // the one to the GPS write.
            SimDevice_setFault(sim_, &fault);
        }
    };
    ASSERT_EQ(workflow_->OnUpdate(), ON_UPDATE_STARTED);
    ASSERT_TRUE(WaitUntil([&] { return slowed.load(); }, 30000));
    auto start = std::chrono::steady_clock::now();
    workflow_->Close();
    // Close must not cancel early: a worker that could still finish gets the full waiting time
    // first.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS));
    EXPECT_FALSE(workflow_->IsRunning());
    // The write after the slow one failed on the cancel; nothing was shown.
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_FAILED);
    EXPECT_TRUE(host_.Messages().empty());
    EXPECT_EQ(HidLink_cancelRequested(), 0); // lifted again
}

TEST_F(UpdateWorkflowTest, AFailedMainSettingWriteIsADeviceFailureNotABadFile) {
    workflow_->SetLocalPackagePath(WritePackage(FullPackage(), "full.dkv"));
    // Refuses the very first write command. In a full update that is the main setting, which goes
    // out before the data sections.
    SimFault fault = {SIM_FAULT_STATUS, CMD_WRITE, 0, 1, 1};
    SimDevice_setFault(sim_, &fault);
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    // Code 5 stands next to the codes of the package check but comes from the device, so the
    // outcome must be a plain failure. A bad package would tell the user that another file is
    // needed.
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_FAILED, 5));
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_FAILED);
    EXPECT_NE(workflow_->LastResult().step.find("write the main setting at 0x1E000"),
              std::string::npos)
        << workflow_->LastResult().step;
}

TEST_F(UpdateWorkflowTest, ADeviceWhoseInformationDidNotComeIsNotUpdated) {
    // The package is never looked at: a file that is none still gives 8.
    ASSERT_TRUE(WriteWholeFile(dir_.file("junk.dkv"), std::string(100, 'j')));
    workflow_->SetLocalPackagePath(dir_.file("junk.dkv"));
    // Lets four reads pass and leaves the fifth unanswered, so the connection works but the
    // device's information stays incomplete.
    SimFault fault = {SIM_FAULT_NO_REPLY, CMD_READ, 4, 1, 0}; // the client page
    SimDevice_setFault(sim_, &fault);
    // The missing reply is waited for in full, so a short limit keeps the test quick.
    HidLink_setReadTimeoutMs(300);
    // The failed read leaves its mark in the context. The update relies on that mark and refuses
    // without asking the device again.
    EXPECT_EQ(KV_Machine_readInfo(context_), 0);
    ClearTraffic();
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), Text(UPDATE_TEXT_FAILED, 8));
    EXPECT_NE(workflow_->LastResult().step.find("read the client page"), std::string::npos)
        << workflow_->LastResult().step;
    // Not even a read goes out: without the client page the workflow does not know whether it may
    // write to this device.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(UpdateWorkflowTest, ADamagedPackageIsRefusedAsABadFile) {
    // The directory lists the GPS data as starting where the file ends.
    std::string path = WritePackage(FullPackage(), "damaged.dkv");
    std::string bytes = ReadWholeFile(path);
    // The position of the directory is the size minus 520, which would wrap around for a shorter
    // file.
    ASSERT_GT(bytes.size(), 520u);
    uint8_t* dir = reinterpret_cast<uint8_t*>(&bytes[bytes.size() - 520]);
    // The same call is used to open the directory and to close it again after the edit, so
    // applying it twice gives back the original bytes.
    UnscrambleDirectory(dir, 520);
    // The section table begins at offset 264 with 8 bytes per section, the start first. A start
    // equal to the file's size leaves no room for data.
    StoreLe32(dir + 264 + 8 * PACKAGE_SECTION_GPS1, static_cast<uint32_t>(bytes.size()));
    // The sum over the first 516 bytes is stored behind them. It must be renewed after the edit
    // and before the directory is scrambled again, otherwise the sum would be wrong and not just
    // the one section.
    StoreLe32(dir + 516, ByteSum(dir, 516));
    UnscrambleDirectory(dir, 520);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    UpdatePackage* loaded = LoadUpdatePackage(path.c_str());
    ASSERT_NE(loaded, nullptr);
    // The file still loads. The damage is marked by the section's bit, and the section itself is
    // given size 0, so nothing reads past the end of the file.
    EXPECT_EQ(loaded->damagedSections, 1u << PACKAGE_SECTION_GPS1);
    EXPECT_EQ(loaded->gps1.size, 0u);
    FreeUpdatePackage(loaded);
    workflow_->SetLocalPackagePath(path);
    ClearTraffic();
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_BAD_FILE);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(UpdateWorkflowTest, AnUpdateIsRefusedWhileAnotherHolderHasTheDevice) {
    workflow_->SetLocalPackagePath(WritePackage(FullPackage(), "full.dkv"));
    // A second context with its own link plays the other program. It must hold the lock itself,
    // since an open link alone is not what makes the device busy.
    MachineContext* other = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(KV_Machine_openLink(other, ("sim:" + dir_.file("dev.sock")).c_str()), 1);
    ASSERT_EQ(KV_Machine_lock(other), DEVICE_LOCK_OK);
    // Opening the second link may have caused traffic of its own; from here on, any command would
    // come from the refused update.
    ClearTraffic();
    EXPECT_EQ(RunUpdate(), ON_UPDATE_DEVICE_BUSY);
    EXPECT_EQ(FinalMessage(), UPDATE_TEXT_DEVICE_BUSY);
    EXPECT_TRUE(Commands().empty());
    KV_Machine_unlock(other);
    KV_Machine_release(other);
    // Free again: the update runs and gives the lock back at its end.
    ASSERT_EQ(RunUpdate(), ON_UPDATE_STARTED);
    EXPECT_EQ(workflow_->LastResult().outcome, UPDATE_OUTCOME_OK);
    // A lock left behind would make the next update fail as busy, even from the same program.
    EXPECT_EQ(KV_Machine_isLocked(context_), 0);
}

// ---- Client check ------------------------------------------------------------------

TEST_F(UpdateWorkflowTest, ClientRuleOnTheDevice) {
    // The client page is at 0x1F000 on the "502" layout.
    struct Case {
        const char* name;
        std::string page;
        // This is both the expected result of reading the information and the switch for the
        // refuse command: 1 means accepted and no refusal sent, 0 means exactly one.
        int accepted;
    };
    const Case cases[] = {
        {"unknown client", "Nobody We Know Of", 1},
        {"blank client (entry 0)", std::string(21, ' '), 0},
        {"our brand", "Corvella/Tinhound", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rest of the page is 0xFF, as in erased flash, so the client text has to end at the
        // zero byte set below.
        std::vector<uint8_t> page(256, 0xFF);
        std::memcpy(page.data(), c.page.data(), c.page.size());
        page[c.page.size()] = 0;
        // Written straight into the simulator's flash, so the page reaches the device without any
        // command in the traffic.
        ASSERT_EQ(SimDevice_writeFlash(sim_, 0x1F000, page.data(), 256), 1);
        ClearTraffic();
        EXPECT_EQ(KV_Machine_readInfo(context_), c.accepted);
        EXPECT_EQ(CountCommands(CMD_REFUSE), c.accepted ? 0 : 1);
    }
}

} // namespace
