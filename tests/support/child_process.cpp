/*
 * Starts a program through posix_spawn with both outputs on pipes and gathers what it writes into
 * two strings. The pipes are read in one place, drain(), which read_stdout_line() and wait() call
 * in turn, so waiting for one output also empties the other. Lines are handed out from the
 * gathered text by a moving offset, which leaves the full text available. wait() sets status_ once
 * the child is reaped; from then on its process id may belong to another process, so nothing here
 * signals it.
 */
#include "support/child_process.hpp"

#include "support/child_groups.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace vantorel::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_environment) {
    Descriptor pipes[2][2];  // standard output and error; each a read and a write end
    // pipe and then close-on-exec: macOS has no pipe2. Tests start children from one thread.
    for (auto& ends : pipes) {
        int raw[2];
        if (::pipe(raw) != 0) throw std::runtime_error("pipe failed");
        ends[0] = Descriptor(raw[0]);
        ends[1] = Descriptor(raw[1]);
        if (::fcntl(raw[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(raw[1], F_SETFD, FD_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not inherit close-on-exec, so the child keeps 1 and 2 while the
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipes[0][1].get(), 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1].get(), 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // The child gets a default signal mask and disposition whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets kill(-pid_) and
    // end_with_program(pid_) reach the child's own children too.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, so it must be complete before they are taken and outlive
    // the spawn; envp depends on env_text in the same way.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& extra : extra_environment) {
        // The name keeps its "=", so "PATH=/x" replaces an inherited "PATH=..." but leaves
        // "PATHEXT=..." alone.
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_text, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env_text.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    pipes[0][1].reset();  // so that reading sees the end when the child exits
    pipes[1][1].reset();
    out_fd_ = std::move(pipes[0][0]);
    err_fd_ = std::move(pipes[1][0]);
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    end_with_program(pid_);
}

ChildProcess::~ChildProcess() {
    // Without a status the child is not yet reaped, so its pid is still its own. The whole group
    // is killed, then the child reaped.
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pid_ > 0) forget_group(pid_);
}

// With block_until_eof it reads until both streams end or the deadline passes; without it, it
// takes what is ready now and returns.
void ChildProcess::drain(bool block_until_eof, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}};
        const int open_count = out_fd_.valid() + err_fd_.valid();
        if (open_count == 0) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without limit.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        const int ready = poll(fds, 2, block_until_eof ? static_cast<int>(left.count()) : 0);
        if (ready <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            Descriptor& fd = i == 0 ? out_fd_ : err_fd_;
            // An ended stream is closed here, which takes it out of open_count.
            if (n <= 0) {
                fd.reset();
            } else {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (!block_until_eof) continue;
    }
}

std::optional<std::string> ChildProcess::read_stdout_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // With "ab\ncd\n" gathered and offset 0, the first call finds the LF at 2, returns "ab"
        // and moves the offset to 3. A last line without an LF is not returned, but stays in
        // stdout_text().
        const auto lf = out_.find('\n', out_consumed_);
        if (lf != std::string::npos) {
            std::string line = out_.substr(out_consumed_, lf - out_consumed_);
            out_consumed_ = lf + 1;
            return line;
        }
        if (!out_fd_.valid() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        pollfd fds[2] = {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}};
        // Waits in slices of at most 50 ms, so the deadline can be overrun by about that much.
        poll(fds, 2, 50);
        drain(false, deadline);
    }
}

// Reaches the child alone, not its group.
void ChildProcess::send_signal(int signal) {
    if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        const pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            signalled_ = WIFSIGNALED(raw);
            // A child killed by SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Emptying the pipes on each round keeps a child with much output from blocking on a full
        // pipe and never exiting.
        drain(false, deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fresh limit, so the last output is collected even when the exit came close to the caller's
    // deadline.
    drain(true, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return status_;
}

Completed run_to_end(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_environment, std::chrono::milliseconds timeout) {
    ChildProcess child(program, args, extra_environment);
    const auto status = child.wait(timeout);
    // Leaving by this exception destroys `child`, which kills the group still running.
    if (!status) throw std::runtime_error(program + " did not end in time");
    return {*status, child.stdout_text(), child.stderr_text()};
}

}  // namespace vantorel::test
