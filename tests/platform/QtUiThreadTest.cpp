// The window's thread over Qt's event loop. Qt's own application object, not the test main's:
// the rest of the platform's tests run without Qt.
#include "platform/gui/QtUiThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using platform::QtUiThread;

namespace {

// Checks how calls made from a worker thread reach the thread that owns a QtUiThread's context
// object. An application object lives for the whole run. The tests build the context on the test's
// own thread, which thereby plays the window thread. Nothing queued runs there by itself, so the
// tests with a worker pump events through spinUntil until the calls have shown their effect.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are members declared before app_ and outlive it.
    int argc_ = 1;
    char name_[20] = "platform_qt_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

// GoogleTest takes ownership of the environment. Registering it during static initialization puts
// it in place before the tests start.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Runs Qt's events until `done` holds or 20 s pass.
bool spinUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

TEST(QtUiThread, SyncFromWorkerWaitsUntilTheCallRanOnTheWindowThread) {
    QObject context;
    QtUiThread ui(&context);
    std::atomic<bool> ranOnUi{false};
    std::atomic<bool> returned{false};
    int value = 0;
    std::thread worker([&] {
        EXPECT_FALSE(ui.isCurrent());
        ui.sync([&] {
            ranOnUi = QThread::currentThread() == context.thread();
            value = 42;
        });
        // The call has completed before sync returns.
        EXPECT_EQ(value, 42);
        returned = true;
    });
    // Pumping must come before the join: the worker is blocked in sync until this thread runs the
    // call, so joining first would deadlock.
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnUi);
}

TEST(QtUiThread, SyncOnTheWindowThreadRunsDirectly) {
    QObject context;
    QtUiThread ui(&context);
    EXPECT_TRUE(ui.isCurrent());
    bool ran = false;
    ui.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(QtUiThread, PostedCallsRunInOrderOnTheWindowThread) {
    QObject context;
    QtUiThread ui(&context);
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            ui.post([&order, i] { order.push_back(i); });
    });
    // Joining before any event is processed works only because post does not wait. The vector
    // needs no lock, since the calls run later on this thread.
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
