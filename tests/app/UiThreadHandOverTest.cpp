// Work handed from worker threads to the UI thread: order, waiting, and what
// happens when the receiving side closes while a worker still runs.

#include "core/UiThreadHandOver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the event loop until `done` or a generous limit.
template <typename Pred> bool spinUntil(Pred done, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(UiThreadHandOver, WorkFromAWorkerRunsOnTheUiThreadInPostingOrder) {
    UiThreadHandOver handOver;
    std::vector<int> seen;
    std::atomic<bool> allOnUiThread{true};
    QThread* ui = QThread::currentThread();
    std::thread worker([&, channel = handOver.channel()] {
        for (int i = 0; i < 200; ++i)
            channel->post([&, i] {
                allOnUiThread = allOnUiThread && QThread::currentThread() == ui;
                seen.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 200; }));
    EXPECT_TRUE(allOnUiThread);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(UiThreadHandOver, AWaitingWorkerContinuesOnlyAfterTheWorkRan) {
    UiThreadHandOver handOver;
    std::vector<QString> order;
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    std::thread worker([&, channel = handOver.channel()] {
        channel->post([&] { order.push_back("posted before"); });
        result = channel->postAndWait([&] { order.push_back("waited for"); });
        returned = true;
    });
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(order, (std::vector<QString>{"posted before", "waited for"}));
}

TEST(UiThreadHandOver, WaitingOnTheUiThreadRunsAtOnceAfterWorkAlreadyPosted) {
    UiThreadHandOver handOver;
    std::vector<QString> order;
    handOver.post([&] { order.push_back("posted"); });
    EXPECT_TRUE(handOver.postAndWait([&] { order.push_back("direct"); }));
    EXPECT_EQ(order, (std::vector<QString>{"posted", "direct"}));
}

TEST(UiThreadHandOver, ClosingReleasesAWaitingWorkerWithoutRunningItsWork) {
    auto handOver = std::make_unique<UiThreadHandOver>();
    auto channel = handOver->channel();
    std::atomic<bool> returned{false};
    std::atomic<bool> result{true};
    bool ran = false;
    std::thread worker([&] {
        result = channel->postAndWait([&] { ran = true; });
        returned = true;
    });
    // The UI thread does not serve its queue: the worker is blocked until the
    // owner goes away. An absence check: the worker must still be waiting
    // after a while (100 ms) in which nothing would release it.
    QThread::msleep(100);
    EXPECT_FALSE(returned);
    handOver.reset();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // Later work from the same worker is dropped, waiting included.
    channel->post([&] { ran = true; });
    EXPECT_FALSE(channel->postAndWait([&] { ran = true; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(UiThreadHandOver, WorkPostedBeforeClosingDoesNotRunAfterIt) {
    UiThreadHandOver handOver;
    bool ran = false;
    std::thread([channel = handOver.channel(), &ran] {
        channel->post([&ran] { ran = true; });
    }).join();
    handOver.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
