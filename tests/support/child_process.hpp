#pragma once
// Runs a program as a child process with its standard output and error captured,
// for tests that check the program as a user would run it. POSIX only.
#include "common/descriptor_posix.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantorel::test {

class ChildProcess {
public:
    // Starts `program` with `args` and the extra environment entries (NAME=value).
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_environment = {});
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of standard output (without its LF), or nothing when the stream ended
    // or the time ran out.
    std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);
    void send_signal(int signal);
    // The exit status, or nothing if it did not end in time. Collects the rest of
    // both outputs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }
    // True when the child ended through a signal (wait() then gives 128 + signal).
    bool signalled() const { return signalled_; }

    const std::string& stdout_text() const { return out_; }
    const std::string& stderr_text() const { return err_; }

private:
    void drain(bool block_until_eof, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    Descriptor out_fd_;
    Descriptor err_fd_;
    std::string out_;
    std::string err_;
    std::size_t out_consumed_ = 0;
    std::optional<int> status_;
    bool signalled_ = false;
};

// Runs to completion and returns (status, stdout, stderr).
struct Completed {
    int status;
    std::string out;
    std::string err;
};
Completed run_to_end(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_environment = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace vantorel::test
