// The progress texts of the flash write and of the package download, and the
// window's handling of the download messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tick.h"
#include "net/download_messages.h"
#include "session/download_display.h"
#include "session/progress_text.h"
#include "session/update_texts.h"

namespace {

// Records the progress bar; nothing else is used here.
class BarHost : public WorkflowHost {
public:
    void EnableButton(int32_t, bool) override {}
    void SetProgressText(const std::string& gbkText) override { texts.push_back(gbkText); }
    void SetProgressRange(int32_t l, int32_t u) override { ranges.emplace_back(l, u); }
    void SetProgressPos(int32_t pos) override { positions.push_back(pos); }
    // The answers of this and the other silent methods are fixed, as a host has to implement the
    // full interface.
    int32_t SelectProvinces(const UpdatePackage*, uint32_t, int32_t*, int32_t*) override {
        return 1;
    }
    void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    bool IsDeviceConnected() override { return true; }

    // The three lists grow in call order, so back() is the latest call and an unchanged size means
    // that nothing was shown.
    std::vector<std::string> texts;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<int32_t> positions;
};

// Makes a std::string of a text constant, so that it can be compared with returned strings.
std::string Gbk(const char* a, const std::string& b = "") { return std::string(a) + b; }

// The share is given in hundredths of a percent: 1234 prints as 12.34 and 5 as 0.05, with the zero
// filled in. A null status text counts as an empty one.
TEST(ProgressText, FlashText) {
    const std::string written = UPDATE_TEXT_WRITTEN, time = UPDATE_TEXT_TIME,
                      seconds = UPDATE_TEXT_SECONDS;
    EXPECT_EQ(FlashProgressText("S", 10000, 12),
              "S" + written + " 100.00%   " + time + " 12 " + seconds);
    EXPECT_EQ(FlashProgressText("", 1234, 0), written + " 12.34%   " + time + " 0 " + seconds);
    EXPECT_EQ(FlashProgressText(nullptr, 5, 3), written + " 0.05%   " + time + " 3 " + seconds);
}

TEST(ProgressText, FlashProgressOnTheHost) {
    BarHost host;
    MachineContext context;
    std::memset(static_cast<void*>(&context), 0, sizeof context);
    std::strcpy(context.statusText, "S");
    // With 0 as third argument the call only prepares the bar: range 0 to 10000, position 0 and no
    // text. With 1 the same 10000 is the position reached.
    ShowFlashProgress(host, &context, 0, 10000, CoreTickCount());
    ASSERT_EQ(host.ranges.size(), 1u);
    EXPECT_EQ(host.ranges[0], std::make_pair(0, 10000));
    EXPECT_EQ(host.positions, std::vector<int32_t>{0});
    EXPECT_TRUE(host.texts.empty());
    // 12 seconds gone.
    ShowFlashProgress(host, &context, 1, 10000, CoreTickCount() - 12500);
    EXPECT_EQ(host.positions.back(), 10000);
    ASSERT_EQ(host.texts.size(), 1u);
    // 12500 ms are cut to 12 whole seconds. The extra half second leaves room on both sides, so a
    // short delay between the two clock readings does not change the text.
    EXPECT_EQ(host.texts[0], FlashProgressText("S", 10000, 12));
}

TEST(ProgressText, DownloadText) {
    const std::string progress = DOWNLOAD_TEXT_PROGRESS, speed = DOWNLOAD_TEXT_SPEED,
                      left = DOWNLOAD_TEXT_REMAINING, h = DOWNLOAD_TEXT_HOURS,
                      m = DOWNLOAD_TEXT_MINUTES, s = UPDATE_TEXT_SECONDS;
    // 1 MiB of 2 MiB at 128 KB/s: 8 seconds left.
    EXPECT_EQ(DownloadProgressText(2097152, 1048576, 12800000),
              progress + "50.00% " + speed + "128.00Kb/s  " + left + "8" + s);
    // 1 KB/s with 3,725 KiB left: 1 hour, 2 minutes, 5 seconds.
    EXPECT_EQ(DownloadProgressText(3725 * 1024 + 1024, 1024, 100000),
              progress + "0.03% " + speed + "1.00Kb/s  " + left + "1" + h + "2" + m + "5" + s);
    // Speed 0: no time left to compute.
    EXPECT_EQ(DownloadProgressText(100, 100, 0),
              progress + "100.00% " + speed + "0.00Kb/s  " + left + "0" + s);
    // No length known: kilobytes received, no share, no time.
    EXPECT_EQ(DownloadProgressText(0, 5000, 250000), progress + "4K " + speed + "2.50Kb/s");
}

TEST(ProgressText, DownloadMessagesOfAPackage) {
    BarHost host;
    DownloadDisplay display(host);
    display.OnDownloadStarted(2097152, 0);
    // The total is kept from the start message because the finish message carries only a result
    // code.
    EXPECT_EQ(display.m_downloadTotal, 2097152u);
    EXPECT_EQ(host.ranges.back(), std::make_pair(0, 2097152));
    EXPECT_EQ(host.positions.back(), 0);
    // While the version file is fetched nothing shows.
    display.OnDownloadProgress(12800000, 1048576, true);
    EXPECT_TRUE(host.texts.empty());
    // The same numbers as before; only the flag differs, so it alone decides whether the bar
    // moves.
    display.OnDownloadProgress(12800000, 1048576, false);
    EXPECT_EQ(host.positions.back(), 1048576);
    EXPECT_EQ(host.texts.back(), DownloadProgressText(2097152, 1048576, 12800000));
    // The end: complete, aborted, failed.
    EXPECT_EQ(display.OnPackageDownloadFinished(DOWNLOAD_RESULT_OK), "");
    // The last progress stood at half, so the finish itself has to fill the bar. Its text uses
    // speed 0, which also makes the time left 0.
    EXPECT_EQ(host.positions.back(), 2097152);
    EXPECT_EQ(host.texts.back(), DownloadProgressText(2097152, 2097152, 0));
    size_t shown = host.texts.size();
    EXPECT_EQ(display.OnPackageDownloadFinished(DOWNLOAD_RESULT_ABORTED), "");
    // An abort returns the same empty string as success but adds no text, so the return value
    // alone does not tell the two apart.
    EXPECT_EQ(host.texts.size(), shown);
    for (uint32_t code : {DOWNLOAD_RESULT_OPEN, DOWNLOAD_RESULT_CONNECT, DOWNLOAD_RESULT_READ,
                          DOWNLOAD_RESULT_STATUS, DOWNLOAD_RESULT_HTTP}) {
        // A failure is reported twice, as the returned text for the caller and as the text on the
        // bar.
        EXPECT_EQ(display.OnPackageDownloadFinished(code), Gbk(UPDATE_TEXT_DOWNLOAD_ERROR));
        EXPECT_EQ(host.texts.back(), Gbk(UPDATE_TEXT_DOWNLOAD_ERROR));
    }
}

// A total of 0 stands for an unknown length, which gives the bar the empty range 0 to 0 and
// changes what the finish does.
TEST(ProgressText, ADownloadWithoutALengthEndsOnItsLastProgressText) {
    BarHost host;
    DownloadDisplay display(host);
    display.OnDownloadStarted(0, 0);
    EXPECT_EQ(host.ranges.back(), std::make_pair(0, 0));
    display.OnDownloadProgress(250000, 5000, false);
    EXPECT_EQ(host.texts.back(), DownloadProgressText(0, 5000, 250000));
    // The end does not claim "0K": the length was never known.
    size_t shown = host.texts.size();
    EXPECT_EQ(display.OnPackageDownloadFinished(DOWNLOAD_RESULT_OK), "");
    EXPECT_EQ(host.texts.size(), shown);
}

} // namespace
