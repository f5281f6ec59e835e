#include "tests/support/test_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/alloc.h"
#include "tests/support/temp_dir.h"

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
    // What the programs under test keep between runs (the device pages of
    // an update) goes into a folder of this run, never the user's own; a
    // test that looks at it sets its own.
    TempDir dataHome;
    setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
    auto* guard = new LiveBlockGuard; // owned by GoogleTest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(guard);
    int rc = RUN_ALL_TESTS();
    if (rc == 0 && guard->leaked()) {
        rc = 1;
    }
    return rc;
}
