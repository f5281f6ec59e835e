#include "tests/support/test_run.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/alloc.h"

namespace {

// Every load, merge and clear must give back what it took.
class LiveBlockGuard : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { start_ = g_liveBlockCount.load(); }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        int32_t now = g_liveBlockCount.load();
        if (now != start_) {
            std::fprintf(stderr, "[  LEAK    ] %s.%s: live blocks %d at start, %d at end\n",
                         info.test_suite_name(), info.name(), start_, now);
            leaked_ = true;
        }
    }
    bool leaked() const { return leaked_; }

private:
    int32_t start_ = 0;
    bool leaked_ = false;
};

} // namespace

int RunKvTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto* guard = new LiveBlockGuard; // owned by GoogleTest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(guard);
    int rc = RUN_ALL_TESTS();
    if (rc == 0 && guard->leaked()) {
        rc = 1;
    }
    return rc;
}
