// The case watchdog ends a hung test program together with the children its case
// started, so that whoever reads the program's output (the test runner) sees it end
// at the watchdog's time, not when the children would.
#include "support/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

TEST(CaseWatchdog, EndsAHungCaseAndTheChildrenHoldingItsOutput) {
    const auto started = std::chrono::steady_clock::now();
    vantorel::test::ChildProcess run(HANG_WITH_CHILD, {}, {"VANTOREL_TEST_CASE_SECONDS=1"});
    std::optional<std::string> line;
    while ((line = run.read_stdout_line(20s)) && !line->starts_with("child ")) {
    }
    ASSERT_TRUE(line) << "the case did not start its child: " << run.stderr_text();
    const auto status = run.wait(20s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status, 3) << run.stderr_text();
    EXPECT_THAT(run.stderr_text(), HasSubstr("[ TIMEOUT  ] HangWithChild.Hangs still running after 1 s"));
    // wait() reads both outputs to their end, for up to 5 s after the exit: a child
    // still holding them makes it take that long.
    EXPECT_LT(took, 4s) << "the output stayed open after the program ended";
}

}  // namespace
