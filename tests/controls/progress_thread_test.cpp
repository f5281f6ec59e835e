// The text progress bar moved from a worker thread while the UI thread
// paints, as the update worker does: every paint stays on the UI thread and
// the bar ends where the worker left it.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "controls/text_progress_ctrl.h"
#include "tests/controls/gui_env.h"

namespace {

const auto* kApp = ::testing::AddGlobalTestEnvironment(new ControlsQtEnvironment);

// Counts paints and notes any that run off the UI thread.
class PaintWatch : public QObject {
public:
    std::atomic<int> paints{0};
    std::atomic<int> offThread{0};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (QThread::currentThread() != watched->thread()) {
                ++offThread;
            }
        }
        return false;
    }
};

TEST(ProgressThreadTest, WorkerMovesTheBarWhileTheUiThreadPaints) {
    QWidget parent;
    parent.resize(240, 40);
    auto* bar = new CTextProgressCtrl(&parent);
    bar->setGeometry(10, 10, 200, 20);
    ASSERT_TRUE(ShowAndActivate(&parent));
    PaintWatch watch;
    bar->installEventFilter(&watch);

    constexpr int kTotal = 4000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        bar->SetRange(0, kTotal);
        bar->SetPos(0);
        for (int i = 1; i <= kTotal; ++i) {
            bar->SetPos(i);
            if (i % 500 == 0) {
                bar->setText(QStringLiteral("正在写入 %1").arg(i));
                char copy[64];
                bar->GetText(copy, sizeof copy);
            }
        }
        bar->setText(QString());
        done = true;
    });
    // The UI thread keeps painting while the worker runs.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
    worker.join();
    ASSERT_TRUE(finished);
    Settle();

    EXPECT_GT(watch.paints.load(), 0);
    EXPECT_EQ(watch.offThread.load(), 0);
    EXPECT_EQ(bar->GetPos(), kTotal);
    EXPECT_EQ(bar->DisplayText(), QStringLiteral("100%"));
    const QImage seen = Grab(bar);
    EXPECT_EQ(seen.pixel(1, 1), bar->BarColour().rgb());
    EXPECT_EQ(seen.pixel(198, 18), bar->BarColour().rgb());
}

TEST(ProgressThreadTest, QueuedRepaintsDieWithTheBar) {
    QWidget parent;
    parent.resize(240, 40);
    auto* bar = new CTextProgressCtrl(&parent);
    bar->setGeometry(10, 10, 200, 20);
    ASSERT_TRUE(ShowAndActivate(&parent));
    std::thread worker([&] {
        for (int i = 0; i <= 100; ++i) {
            bar->SetPos(i);
        }
        bar->setText(QStringLiteral("x"));
    });
    worker.join();
    delete bar; // the repaints it queued must not reach a dead widget
    Settle();
    SUCCEED();
}

} // namespace
