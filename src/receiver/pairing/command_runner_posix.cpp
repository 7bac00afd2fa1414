/*
 * Runs one program to its end and returns its standard output and exit status. The parent makes a
 * pipe, describes the child's descriptors and signals in two posix_spawn objects, starts the
 * child, drains the pipe and then reaps the child. The order matters: the parent's write end must
 * close before reading, and reading comes before waiting, since a child blocked on a full pipe
 * would never exit. Failures along the way become IoFailure, while a non-zero exit is an ordinary
 * result.
 */
#include "receiver/pairing/command_runner_posix.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"
#include "receiver/pairing/spawn_descriptors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantorel::receiver {
namespace {

// Ties init and destroy of the spawn file actions to a scope, so that a throw from fail() releases
// them too. Destroy runs only after a successful init; callers must check ok() before using get().
class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// The start-up blocks SIGINT and ignores SIGPIPE; a tool that inherited that would
// ignore Ctrl-C and a closed pipe. It starts with no signal blocked and every signal's
// default action instead.
int clean_signals(posix_spawnattr_t& attributes, short& flags) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);  // these two cannot be given an action
    sigdelset(&all, SIGSTOP);
    if (const int error = posix_spawnattr_setsigmask(&attributes, &none); error != 0) return error;
    if (const int error = posix_spawnattr_setsigdefault(&attributes, &all); error != 0) return error;
    // The mask and the default set stored above take effect only with these flags. They are
    // collected here, not applied, because posix_spawnattr_setflags replaces the whole set.
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return 0;
}

// Takes the error as a number because the posix_spawn family returns its error code instead of
// setting errno.
[[noreturn]] void fail(const std::string& program, int error) {
    throw IoFailure("cannot run '" + program + "': " + std::strerror(error));
}

}  // namespace

CommandResult PosixCommandRunner::run(const std::vector<std::string>& argv) {
    if (argv.empty()) throw IoFailure("cannot run a command without a program");
    const std::string& program = argv.front();

    int ends[2];
    if (::pipe(ends) != 0) fail(program, errno);
    // Both ends get an owner before anything else can throw, so each later fail() closes them.
    Descriptor read_end(ends[0]);
    Descriptor write_end(ends[1]);
    // Close-on-exec keeps both ends out of any other child started meanwhile; dup2
    // in the child clears it on standard output.
    if (::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0) {
        fail(program, errno);
    }

    FileActions actions;
    if (!actions.ok() || posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0) {
        fail(program, ENOMEM);
    }
    SpawnAttributes attributes;
    if (!attributes.ok()) fail(program, ENOMEM);
    short flags = 0;
    if (const int error = clean_signals(*attributes.get(), flags); error != 0) fail(program, error);
    if (const int error = platform::keep_only_named_descriptors(*actions.get(), flags); error != 0) {
        fail(program, error);
    }
    // Comes after both helpers have added their bits; a flag added later would not reach the
    // child.
    if (const int error = posix_spawnattr_setflags(attributes.get(), flags); error != 0) fail(program, error);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the spawn. The cast only satisfies the C
    // signature; posix_spawn does not modify the strings.
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn does not search PATH, so the program must be given as a path. The child gets
    // this process's environment.
    if (const int error = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), arguments.data(), environ);
        error != 0) {
        fail(program, error);
    }
    write_end.reset();  // so that the read below sees the end when the child exits

    CommandResult result;
    int read_error = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            read_error = errno;
            break;
        }
    }
    read_end.reset();  // a child still writing gets SIGPIPE instead of blocking the wait

    int status = 0;
    // The child is reaped even after a failed read, so no zombie remains; the read error is
    // reported only afterwards.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) fail(program, errno);
    }
    if (read_error != 0) fail(program, read_error);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else {
        // Follows the shell convention for a child ended by a signal: SIGKILL, 9, gives 137. The
        // result is therefore never 0 here.
        result.exit_status = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return result;
}

}  // namespace vantorel::receiver
