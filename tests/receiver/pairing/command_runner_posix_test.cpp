/*
 * Runs real shell commands through the runner and checks the captured output, the exit status and
 * the failure for a program that cannot be started.
 */
#include "receiver/pairing/command_runner_posix.hpp"

#include "common/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vantorel;
using vantorel::receiver::PosixCommandRunner;

namespace {

TEST(PosixCommandRunner, CapturesStandardOutputAndExitStatus) {
    PosixCommandRunner runner;
    const struct {
        const char* script;
        int status;
        std::string output;
    } cases[] = {
        {"printf 'en0\\n\\nen1'", 0, "en0\n\nen1"},
        {"echo partial; exit 3", 3, "partial\n"},
        {"echo to-stderr >&2", 0, ""},
        {"kill -9 $$", 128 + 9, ""},
    };
    // Standard error stays out of the output, and a non-zero status still returns what was
    // printed. Death by a signal is reported as 128 plus its number, so signal 9 gives 137.
    for (const auto& c : cases) {
        const receiver::CommandResult result = runner.run({"/bin/sh", "-c", c.script});
        EXPECT_EQ(result.exit_status, c.status) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
    }
}

TEST(PosixCommandRunner, ReadsOutputLargerThanThePipe) {
    // The runner has to read while the child is still writing; waiting for its exit first would
    // leave both stuck on a full pipe.
    const receiver::CommandResult result =
        PosixCommandRunner().run({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, std::string(300000, 'x'));
}

TEST(PosixCommandRunner, ProgramThatCannotRunIsAnIoFailure) {
    try {
        PosixCommandRunner().run({"/nonexistent/networksetup", "-listallhardwareports"});
        ADD_FAILURE() << "no failure";
    } catch (const IoFailure& failure) {
        // The message must name the program.
        EXPECT_THAT(failure.what(), ::testing::HasSubstr("/nonexistent/networksetup"));
    }
}

}  // namespace
