// Ends a test program, naming the case, when one case runs longer than its budget, so
// that a hang fails at once with its own message instead of at the runner's time-out.
// Linked into every test program; its listener is installed before main runs.
// VANTOREL_TEST_CASE_SECONDS sets the budget (whole seconds, 0 for none).
#include "support/child_groups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds DEFAULT_BUDGET{120};

std::chrono::seconds budget_from_environment() {
    const char* text = std::getenv("VANTOREL_TEST_CASE_SECONDS");
    if (text == nullptr || *text == '\0') return DEFAULT_BUDGET;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 0) return DEFAULT_BUDGET;
    return std::chrono::seconds(seconds);
}

// Shared with the watching thread, which is detached: the test framework may never
// destroy its listeners, and the thread must not outlive what it reads.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::string running;  // the case under way, empty between cases; guarded by mutex
    Clock::time_point deadline;  // guarded by mutex
};

void watch(const std::shared_ptr<Watch>& state, std::chrono::seconds budget) {
    std::unique_lock lock{state->mutex};
    for (;;) {
        if (state->running.empty()) {
            state->changed.wait(lock);
            continue;
        }
        const std::string name = state->running;
        const auto deadline = state->deadline;
        state->changed.wait_until(lock, deadline, [&] { return state->running != name || state->deadline != deadline; });
        if (state->running == name && state->deadline == deadline && Clock::now() >= deadline) {
            std::fprintf(stderr, "\n[ TIMEOUT  ] %s still running after %lld s: the test program ends here\n",
                         name.c_str(), static_cast<long long>(budget.count()));
            std::fflush(stderr);
            std::fflush(stdout);
            // Its children too, or one holding the runner's pipe keeps it waiting.
            vantorel::test::end_child_groups();
            std::_Exit(3);
        }
    }
}

class CaseWatchdog : public testing::EmptyTestEventListener {
public:
    explicit CaseWatchdog(std::chrono::seconds budget) : budget_(budget) {}

    // Started with the program's tests, not in a static initializer: no thread before main.
    void OnTestProgramStart(const testing::UnitTest&) override { std::thread{watch, state_, budget_}.detach(); }

    void OnTestStart(const testing::TestInfo& info) override {
        std::lock_guard lock{state_->mutex};
        state_->running = std::string(info.test_suite_name()) + "." + info.name();
        state_->deadline = Clock::now() + budget_;
        state_->changed.notify_all();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard lock{state_->mutex};
        state_->running.clear();
        state_->changed.notify_all();
    }

private:
    const std::chrono::seconds budget_;
    const std::shared_ptr<Watch> state_ = std::make_shared<Watch>();
};

const bool installed = [] {
    const auto budget = budget_from_environment();
    if (budget.count() > 0) testing::UnitTest::GetInstance()->listeners().Append(new CaseWatchdog(budget));
    return true;
}();

}  // namespace
