/*
 * Checks the life of a machine context, the byte layout of the device records and the progress
 * reports. A context is created with two callbacks and a report channel whose progress hook leads
 * back to the dispatcher with the context as its user pointer. Progress runs from begin through
 * advance to end on a scale of 0 to 10000, and small steps are held back until enough bytes have
 * gathered. The dispatcher turns the channel's phases into those calls according to the progress
 * mode.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common_z85/machine_context.h"
#include "common_z85/progress.h"
#include "core/tick.h"

namespace {

struct Call {
    int32_t phase;
    uint32_t value;
    bool operator==(const Call& o) const { return phase == o.phase && value == o.value; }
};

// One object serves as user pointer for both callbacks, so a test can see that each pointer is
// passed through unchanged.
struct Sink {
    std::vector<Call> calls;
    MachineContext* seenContext = nullptr;
    uint32_t startTick = 0;
};

void Record(void* user, MachineContext* context, int32_t phase, uint32_t value,
            uint32_t startTick) {
    auto* sink = static_cast<Sink*>(user);
    sink->calls.push_back({phase, value});
    sink->seenContext = context;
    sink->startTick = startTick;
}

int AcceptAll(void*, const ClientPage*) { return 1; }

class Context : public ::testing::Test {
protected:
    // Creation gives the test the only reference, and TearDown's release is meant to be the last
    // one; a test that adds a reference has to drop it itself.
    void SetUp() override { context_ = KV_Machine_create(AcceptAll, &sink_, Record, &sink_); }
    void TearDown() override { KV_Machine_release(context_); }
    Sink sink_;
    MachineContext* context_ = nullptr;
};

TEST_F(Context, CreationGivesAZeroedContextWithItsDispatcher) {
    ASSERT_NE(context_, nullptr);
    EXPECT_EQ(context_->refCount.load(), 1);
    // -1 and not 0 marks that no layout is known yet; the other fields checked here start at zero
    // or null.
    EXPECT_EQ(context_->paramVersion, -1);
    EXPECT_EQ(context_->bootVersion, 0u);
    EXPECT_EQ(context_->progressMode, 0);
    EXPECT_EQ(context_->statusText[0], '\0');
    EXPECT_EQ(context_->clientCheck, AcceptAll);
    EXPECT_EQ(context_->clientCheckUser, &sink_);
    EXPECT_EQ(context_->progressUser, &sink_);
    ASSERT_NE(context_->channel, nullptr);
    EXPECT_EQ(context_->channel->link, nullptr);
    EXPECT_EQ(context_->channel->bootVersion, 0u);
    EXPECT_EQ(context_->channel->progress, KV_Machine_progressDispatch);
    EXPECT_EQ(context_->channel->progressUser, context_);
    for (uint8_t b : context_->mainSetting.boardId) {
        EXPECT_EQ(b, 0);
    }
}

TEST_F(Context, TheLastReleaseFreesIt) {
    // The count goes from 1 to 2 and back to 1, so the context must still be readable after the
    // first release.
    context_->refCount.fetch_add(1);
    KV_Machine_release(context_); // still held by the second reference
    EXPECT_EQ(context_->refCount.load(), 1);
    KV_Machine_release(nullptr);
    // TearDown's release frees it; the live-block guard checks nothing is left.
}

TEST(Records, FieldsSitAtTheirOffsets) {
    // These records are copied to and from the device as raw bytes, so an offset is part of the
    // format. Odd ones such as 13 and 59 hold only while the structs are packed without padding.
    const std::pair<size_t, size_t> fields[] = {
        {offsetof(MainSetting, boardId), 4},        {offsetof(MainSetting, minToolVersion), 13},
        {offsetof(MainSetting, hasUpdateTool), 18}, {offsetof(MainSetting, voiceAlt), 19},
        {offsetof(MainSetting, gpsSetB), 21},       {offsetof(MainSetting, dataModeFlag), 25},
        {offsetof(MainSetting, flashSize), 59},     {offsetof(MainSetting, updateToolAddr), 71},
        {offsetof(MainSetting, voiceAddr), 79},     {offsetof(MainSetting, gpsAddr), 95},
        {offsetof(MainSetting, regionBase), 103},   {offsetof(MainSetting, trackAddr), 115},
        {offsetof(MainSetting, oledSize), 127},     {offsetof(MainSetting, reserved131), 131},
        {offsetof(MainSetting, magic), 227},        {offsetof(ExtSetting, server), 50},
        {offsetof(ExtSetting, port), 70},           {offsetof(ExtSetting, userName), 74},
        {offsetof(ExtSetting, password), 124},      {offsetof(ExtSetting, magic), 174},
        {offsetof(CommandBlock, modeFlag), 14},     {offsetof(CommandBlock, param4), 15},
        {offsetof(CommandBlock, tag), 19},          {offsetof(CommandBlock, sum), 23},
    };
    for (auto [actual, expected] : fields) {
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(Context, BeginReportsTheScaleWithTheStartTick) {
    uint32_t before = CoreTickCount();
    KV_Machine_progressBegin(context_, 1000);
    // The begin call carries the full scale, 10000, whatever the total is.
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{0, 10000}}));
    EXPECT_EQ(sink_.seenContext, context_);
    // Unsigned subtraction stays right when the tick counter wraps between the two readings.
    EXPECT_LE(sink_.startTick - before, 60000u);
    EXPECT_EQ(context_->progressTotal, 1000u);
}

TEST_F(Context, SixtyFourByteStepsReportFirstAfterTheSixtyFifth) {
    const uint32_t kTotal = 64 * 1000;
    KV_Machine_progressBegin(context_, kTotal);
    sink_.calls.clear();
    for (int step = 1; step <= 64; ++step) {
        KV_Machine_progressAdvance(context_, 64);
    }
    // A report needs more than 4096 bytes since the last one, and 64 steps of 64 give just 4096.
    EXPECT_TRUE(sink_.calls.empty()); // exactly 4096 bytes: not yet
    KV_Machine_progressAdvance(context_, 64);
    // 65 steps make 4160 bytes, and 4160 * 10000 / 64000 = 650.
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{1, 4160u * 10000 / kTotal}}));
    for (int step = 1; step <= 64; ++step) {
        KV_Machine_progressAdvance(context_, 64);
    }
    // The count starts again at 4160, so 64 more steps reach 8256 and stay silent; the next makes
    // 8320, which gives 1300.
    EXPECT_EQ(sink_.calls.size(), 1u);
    KV_Machine_progressAdvance(context_, 64);
    EXPECT_EQ(sink_.calls.back(), (Call{1, 8320u * 10000 / kTotal}));
    KV_Machine_progressEnd(context_);
    EXPECT_EQ(sink_.calls.back(), (Call{1, 10000}));
    // End moves the done count up to the total, although only 8320 bytes were advanced.
    EXPECT_EQ(context_->progressDone, kTotal);
}

TEST_F(Context, UnchangedValuesAndZeroTotalsReportNothing) {
    KV_Machine_progressBegin(context_, 0xFFFFFFFFu);
    sink_.calls.clear();
    KV_Machine_progressAdvance(context_, 5000); // 5000 * 10000 / 2^32 is still 0
    EXPECT_TRUE(sink_.calls.empty());
    // The position moves on even though nothing was reported, so the next 4096 bytes count from
    // here.
    EXPECT_EQ(context_->progressLastPos, 5000u);

    // A zero total has no ratio to compute, so advancing must neither divide by it nor report.
    KV_Machine_progressBegin(context_, 0);
    sink_.calls.clear();
    KV_Machine_progressAdvance(context_, 100000);
    EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(Context, BytesBeyondTheTotalStopAtTheEndOfTheScale) {
    KV_Machine_progressBegin(context_, 8192);
    sink_.calls.clear();
    KV_Machine_progressAdvance(context_, 8192 + 256); // a page the total leaves out
    // 8448 * 10000 / 8192 would be 10312, so the value is held at 10000.
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{1, 10000}}));
    KV_Machine_progressAdvance(context_, 8192);
    EXPECT_EQ(sink_.calls.size(), 1u); // still 10000: nothing new to report
}

TEST_F(Context, StatusTextIsCutAt255Characters) {
    std::string longText(300, 'a');
    KV_Machine_setStatus(context_, longText.c_str());
    // The buffer needs its last place for the terminating zero, which leaves 255 characters of the
    // 300.
    EXPECT_EQ(std::string(context_->statusText), std::string(255, 'a'));
    // A status change also calls the progress callback, with phase 3 and the full scale.
    EXPECT_EQ(sink_.calls, (std::vector<Call>{{3, 10000}}));
    KV_Machine_setStatus(context_, "写入数据");
    EXPECT_STREQ(context_->statusText, "写入数据");
    KV_Machine_setStatus(context_, nullptr);
    EXPECT_STREQ(context_->statusText, "");
}

TEST_F(Context, TheDispatcherFollowsTheProgressMode) {
    struct Case {
        int32_t mode;
        std::vector<Call> expected;
    };
    // A data phase of 8192 bytes in two reports of 4097 and 4095 bytes.
    const Case cases[] = {
        {PROGRESS_MODE_NONE, {}},
        {PROGRESS_MODE_PROGRAM, {{0, 10000}, {1, 5001}, {1, 10000}}},
        {PROGRESS_MODE_FULL, {{1, 2500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        context_->progressMode = c.mode;
        // Begin reports to the sink itself, so the calls are cleared before the channel's phases
        // are played.
        KV_Machine_progressBegin(context_, 16384); // the full write's own total
        sink_.calls.clear();
        ReportChannel* ch = context_->channel;
        ch->progress(ch->progressUser, 0, 0, 8192);
        // The third argument is the size of this step, the fourth the bytes done so far. 4097 is
        // just over the threshold: it gives 5001 of 8192 in program mode and 2500 of 16384 in full
        // mode.
        ch->progress(ch->progressUser, 1, 4097, 4097);
        ch->progress(ch->progressUser, 1, 4095, 8192);
        // The 4095 bytes before this stay under the threshold, so the final 10000 in program mode
        // comes from phase 2. In full mode phases 0 and 2 report nothing, as the bar belongs to
        // the larger write around it.
        ch->progress(ch->progressUser, 2, 8192, 8192);
        EXPECT_EQ(sink_.calls, c.expected);
    }
}

} // namespace
