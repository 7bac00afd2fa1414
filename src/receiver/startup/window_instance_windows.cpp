// Windows side of the window lock: a named mutex of the user's session for the state
// directory, and a named event beside it that a later copy sets. The system drops both
// with the last handle, so a copy that crashed leaves nothing behind.
#include "receiver/startup/window_instance.hpp"

#include "common/digest.hpp"
#include "common/handle_windows.hpp"

#include <QWinEventNotifier>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <string>
#include <string_view>
#include <thread>

namespace vantorel::receiver {
namespace {

constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

// "Local\" keeps the names inside this user's session. The state directory goes in as
// a digest of its full path, upper-cased as Windows compares paths.
std::wstring object_name(const wchar_t* kind, const std::filesystem::path& state_dir) {
    std::error_code error;
    std::wstring path = std::filesystem::absolute(state_dir, error).lexically_normal().wstring();
    if (error) path = state_dir.wstring();
    std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    const auto utf8 = std::filesystem::path(path).u8string();
    const std::string digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
    return std::wstring(L"Local\\VantorelReceiver-") + kind + L"-" + std::wstring(digest.begin(), digest.end());
}

}  // namespace

struct WindowInstance::State {
    Claim claim = Claim::claimed;
    Handle lock;
    Handle raise_request;
    std::unique_ptr<QWinEventNotifier> notifier;
};

WindowInstance::WindowInstance(const std::filesystem::path& state_dir, std::chrono::milliseconds answer_within)
    : state_(std::make_unique<State>()) {
    const std::wstring lock_name = object_name(L"window", state_dir);
    const std::wstring request_name = object_name(L"raise", state_dir);
    state_->lock = Handle(CreateMutexW(nullptr, FALSE, lock_name.c_str()));
    if (!state_->lock.valid()) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        state_->lock.close();
        // The running copy may hold the lock a moment before its event exists.
        const auto deadline = std::chrono::steady_clock::now() + answer_within;
        for (;;) {
            const Handle request(OpenEventW(EVENT_MODIFY_STATE, FALSE, request_name.c_str()));
            if (request.valid()) {
                // The copy the user just started may hand the front to the running one.
                AllowSetForegroundWindow(ASFW_ANY);
                state_->claim = SetEvent(request.get()) != 0 ? Claim::raised : Claim::unanswered;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                state_->claim = Claim::unanswered;
                return;
            }
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
    }
    state_->raise_request = Handle(CreateEventW(nullptr, FALSE, FALSE, request_name.c_str()));
}

WindowInstance::~WindowInstance() { state_->notifier.reset(); }

WindowInstance::Claim WindowInstance::claim() const { return state_->claim; }

void WindowInstance::on_raise(std::function<void()> raise) {
    if (!state_->raise_request.valid()) return;
    state_->notifier = std::make_unique<QWinEventNotifier>(state_->raise_request.get());
    QObject::connect(state_->notifier.get(), &QWinEventNotifier::activated, [raise = std::move(raise)] { raise(); });
}

}  // namespace vantorel::receiver
