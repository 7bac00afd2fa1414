// POSIX side of the window lock: flock() on "window.lock" in the state directory, and a
// Unix-domain socket "window.socket" beside it that a later copy connects to.
#include "receiver/startup/window_instance.hpp"

#include "common/descriptor_posix.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace vantorel::receiver {
namespace {

constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

// Nothing when the path does not fit a socket address (the request then cannot be made).
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Descriptor unix_socket() {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd.valid()) ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    return fd;
}

// True once the running copy's listener has taken the connection: the connection is the
// request (the running copy raises its window for each one it accepts, and may close it
// before the byte below arrives, so the byte's fate says nothing).
bool ask_to_raise(const std::filesystem::path& path, std::chrono::milliseconds answer_within) {
    const auto address = socket_address(path);
    if (!address) return false;
    const auto deadline = std::chrono::steady_clock::now() + answer_within;
    for (;;) {
        Descriptor fd = unix_socket();
        if (fd.valid() && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            const char byte = 1;
            [[maybe_unused]] const auto sent = ::send(fd.get(), &byte, 1, MSG_NOSIGNAL);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

}  // namespace

struct WindowInstance::State {
    Claim claim = Claim::claimed;
    Descriptor lock;
    std::filesystem::path socket_path;
    Descriptor listener;
    std::unique_ptr<QSocketNotifier> notifier;
};

WindowInstance::WindowInstance(const std::filesystem::path& state_dir, std::chrono::milliseconds answer_within)
    : state_(std::make_unique<State>()) {
    const auto lock_path = state_dir / "window.lock";
    state_->socket_path = state_dir / "window.socket";
    // Never through a link: the lock is this user's own file.
    state_->lock = Descriptor(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!state_->lock.valid()) return;
    if (::flock(state_->lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return;
        state_->claim = ask_to_raise(state_->socket_path, answer_within) ? Claim::raised : Claim::unanswered;
        return;
    }
    // A socket file left by a copy that ended without removing it.
    ::unlink(state_->socket_path.c_str());
    const auto address = socket_address(state_->socket_path);
    Descriptor listener = unix_socket();
    if (!address || !listener.valid()) return;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener.get(), 4) != 0) {
        return;
    }
    ::fcntl(listener.get(), F_SETFL, O_NONBLOCK);
    state_->listener = std::move(listener);
}

WindowInstance::~WindowInstance() {
    state_->notifier.reset();
    if (state_->listener.valid()) {
        state_->listener.reset();
        ::unlink(state_->socket_path.c_str());
    }
}

WindowInstance::Claim WindowInstance::claim() const { return state_->claim; }

void WindowInstance::on_raise(std::function<void()> raise) {
    if (!state_->listener.valid()) return;
    state_->notifier = std::make_unique<QSocketNotifier>(state_->listener.get(), QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [this, raise = std::move(raise)] {
        // Every waiting request is taken; each one only asks, so one raise serves all.
        bool asked = false;
        for (;;) {
            Descriptor request(::accept(state_->listener.get(), nullptr, nullptr));
            if (!request.valid()) break;
            asked = true;
        }
        if (asked) raise();
    });
}

}  // namespace vantorel::receiver
