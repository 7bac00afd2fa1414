// Windows side of start-up: the local application-data directory and Ctrl-C.
#include "receiver/startup/startup.hpp"

#include "common/errors.hpp"
#include "common/handle_windows.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vantorel::receiver {
namespace {

// Set while an InterruptWatch lives; the console handler runs on a thread of its own.
Handle interrupt_event;

[[noreturn]] void fail(const char* what) {
    throw IoFailure(std::string(what) + " (system error " + std::to_string(GetLastError()) + ")");
}

BOOL WINAPI on_console_event(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        SetEvent(interrupt_event.get());
        return TRUE;
    }
    return FALSE;
}

// The process environment itself, not the C runtime's copy of it: the system call
// tells an unset variable from an empty one in so many words, and sees every change.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // too small: `length` counts the terminator too
    }
}

}  // namespace

std::filesystem::path default_state_directory() {
    // Unset falls back to the home directory; set but empty stays empty, so the
    // directory is then relative to the working directory.
    if (const auto local = environment_variable(L"LOCALAPPDATA")) {
        return std::filesystem::path(*local) / "Vantorel Receiver";
    }
    const auto profile = environment_variable(L"USERPROFILE");
    return std::filesystem::path(profile.value_or(L"")) / "Vantorel Receiver";
}

InterruptWatch::InterruptWatch() {
    // Manual reset: an interrupt that arrived before the first wait is still seen.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) fail("Cannot create the interrupt event");
    interrupt_event = std::move(event);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    interrupt_event.close();
}

bool InterruptWatch::wait(int seconds) {
    const DWORD limit = seconds == UNTIL_INTERRUPTED ? INFINITE : static_cast<DWORD>(seconds) * 1000;
    return WaitForSingleObject(interrupt_event.get(), limit) == WAIT_OBJECT_0;
}

}  // namespace vantorel::receiver
