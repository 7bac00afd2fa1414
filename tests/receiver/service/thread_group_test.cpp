// Joinable threads that say when they end: waited for with a limit, joined, none kept.
#include "receiver/service/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;

// A gate the bodies wait at until the test opens it.
struct Gate {
    // The predicate lets a body that arrives after the release pass at once, and sends one woken
    // too early back to waiting.
    void wait() {
        std::unique_lock guard(lock);
        opened.wait(guard, [this] { return open; });
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        opened.notify_all();
    }
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
};

TEST(ThreadGroupTest, JoinForWaitsForEveryThreadAndReportsOneStillRunning) {
    Gate gate;
    std::atomic<int> ran{0};
    // Declared after the gate and the counter its threads refer to, so it is destroyed, and its
    // threads joined, before them.
    ThreadGroup group;
    for (int i = 0; i < 3; ++i) {
        group.start([&] {
            gate.wait();
            ++ran;
        });
    }
    EXPECT_EQ(group.running(), 3u);
    // The closed gate makes this certain to run out; the group can be waited on again afterwards.
    EXPECT_FALSE(group.join_for(20ms));

    gate.release();
    EXPECT_TRUE(group.join_for(5s));
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroupTest, WhatABodyHoldsIsReleasedBeforeItCountsAsEnded) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    ThreadGroup group;
    group.start([held = std::move(held)] {});
    ASSERT_TRUE(group.join_for(5s));
    // The group still exists here, so the body was released when its thread ended, not by the
    // group's destructor.
    EXPECT_TRUE(watch.expired());
}

TEST(ThreadGroupTest, TheDestructorJoinsAThreadThatOutlastedTheLimit) {
    Gate gate;
    std::atomic<bool> finished{false};
    {
        ThreadGroup group;
        group.start([&] {
            gate.wait();
            finished = true;
        });
        EXPECT_FALSE(group.join_for(10ms));
        // Must come before the block ends, or the destructor would wait forever for a body stuck
        // at the gate.
        gate.release();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vantorel::receiver
