// The worker bridge's progress calls from the update worker: gathered while
// their delivery waits on the user-interface thread, without losing a text
// that says something new, a range, or the order against other calls.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session/worker_bridge.h"

namespace {

// Writes down every progress call it gets, in order, as one line each.
class RecordingHost : public UpdateHost {
public:
    void SetProgressText(const std::string& gbkText) override {
        calls.push_back("text " + gbkText);
    }
    void SetProgressRange(int32_t lower, int32_t upper) override {
        calls.push_back("range " + std::to_string(lower) + " " + std::to_string(upper));
    }
    void SetProgressPos(int32_t pos) override { calls.push_back("pos " + std::to_string(pos)); }
    int32_t SelectProvinces(const UpdatePackage*, uint32_t, int32_t*, int32_t*) override {
        return 1;
    }
    void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void CancelQuestions() override {}
    void ShowSessionView(const SessionView&) override {}

    std::vector<std::string> calls;
};

// A user-interface queue that runs only when the test says so: everything a
// worker posts waits until then.
class HeldQueue : public UiDispatcher {
public:
    void Post(std::function<void()> call) override { queued.push_back(std::move(call)); }
    void RunAll() {
        while (!queued.empty()) {
            std::function<void()> call = std::move(queued.front());
            queued.pop_front();
            call();
        }
    }
    std::deque<std::function<void()>> queued;
};

class WorkerBridgeProgress : public ::testing::Test {
protected:
    WorkerBridgeProgress()
        : bridge_(
              host_, queue_, [] { return true; },
              [this](const DownloadMessage& m) {
                  host_.calls.push_back("download " + std::to_string(m.message));
              }) {}
    ~WorkerBridgeProgress() override { bridge_.Detach(); }

    // Runs `work` on a thread of its own, as the update worker, to its end.
    void AsWorker(const std::function<void(WorkerBridge&)>& work) {
        std::thread worker([&] { work(bridge_); });
        worker.join();
    }

    RecordingHost host_;
    HeldQueue queue_;
    WorkerBridge bridge_;
};

TEST_F(WorkerBridgeProgress, StepsWhileTheDeliveryWaitsArriveAsTheLastOfEach) {
    AsWorker([](WorkerBridge& b) {
        b.SetProgressRange(0, 1000);
        for (int32_t i = 0; i <= 9; ++i) {
            b.SetProgressText("Load 0." + std::to_string(i) + "%");
            b.SetProgressPos(i);
        }
    });
    EXPECT_EQ(queue_.queued.size(), 1u);
    queue_.RunAll();
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"range 0 1000", "text Load 0.9%", "pos 9"}));

    // Delivered: the next step posts again.
    AsWorker([](WorkerBridge& b) { b.SetProgressPos(7); });
    queue_.RunAll();
    EXPECT_EQ(host_.calls.back(), "pos 7");
}

TEST_F(WorkerBridgeProgress, EveryWholePercentAPositionReachedIsDelivered) {
    AsWorker([](WorkerBridge& b) {
        b.SetProgressRange(0, 10000);
        for (int32_t i = 0; i <= 10000; ++i) {
            b.SetProgressPos(i);
        }
    });
    queue_.RunAll();
    ASSERT_EQ(host_.calls.size(), 102u); // the range, then 0% to 100%
    for (int32_t percent = 0; percent <= 100; ++percent) {
        // The last position of each percent.
        const int32_t last = percent == 100 ? 10000 : percent * 100 + 99;
        EXPECT_EQ(host_.calls[1 + percent], "pos " + std::to_string(last));
    }
}

TEST_F(WorkerBridgeProgress, NoTextThatSaysSomethingElseAndNoRangeIsPassedOver) {
    AsWorker([](WorkerBridge& b) {
        b.SetProgressText("Load 1%");
        b.SetProgressText("Load 2%");
        b.SetProgressText("Write 2%"); // other words: a delivery of its own
        b.SetProgressRange(0, 10);
        b.SetProgressPos(10);
        b.SetProgressRange(0, 20); // a new run, never folded into the last
        b.SetProgressPos(3);
    });
    queue_.RunAll();
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"text Load 2%", "text Write 2%", "range 0 10",
                                                     "pos 10", "range 0 20", "pos 3"}));
}

TEST_F(WorkerBridgeProgress, OtherCallsKeepTheirPlaceAmongTheSteps) {
    AsWorker([](WorkerBridge& b) {
        b.SetProgressPos(1);
        b.SetProgressPos(2);
        b.PostDownloadMessage(5, 0, 0);
        b.SetProgressPos(3); // after the message, so not joined to the first
        b.SetProgressPos(4);
    });
    queue_.RunAll();
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"pos 2", "download 5", "pos 4"}));
}

TEST_F(WorkerBridgeProgress, OnTheUserInterfaceThreadEveryCallGoesAtOnce) {
    bridge_.SetProgressPos(1);
    bridge_.SetProgressPos(2);
    EXPECT_TRUE(queue_.queued.empty());
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"pos 1", "pos 2"}));
}

TEST_F(WorkerBridgeProgress, NothingWaitingIsDeliveredAfterDetach) {
    AsWorker([](WorkerBridge& b) { b.SetProgressPos(1); });
    bridge_.Detach();
    AsWorker([](WorkerBridge& b) { b.SetProgressPos(2); });
    queue_.RunAll();
    EXPECT_TRUE(host_.calls.empty());
}

} // namespace
