// Windows side of start-up: the local application-data directory, the console's
// interrupt, close, logoff and shutdown events.
#include "receiver/startup/startup.hpp"

#include "common/errors.hpp"
#include "common/handle_windows.hpp"
#include "receiver/startup/console_events_windows.hpp"

#include <io.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace vantorel::receiver {
namespace {

// Made once and kept for the process's lifetime: the handler runs on a thread of its
// own and may still be waiting on them while a watch ends. Manual reset, so an event
// that came before the first wait is still seen.
const Handle interrupt_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
const Handle watch_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));

[[noreturn]] void fail(const char* what) {
    throw IoFailure(std::string(what) + " (system error " + std::to_string(GetLastError()) + ")");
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

// A handle the parent gave for a standard stream: a pipe, a file or a console.
bool standard_handle_given(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void open_console_output(DWORD which, FILE* stream) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) return;
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(interrupt_event.get());
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        SetEvent(interrupt_event.get());
        // Returning lets the system end the process; the system's own time limit
        // bounds this wait.
        WaitForSingleObject(watch_ended.get(), INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

LocalTime local_time(std::time_t when) {
    LocalTime local;
    localtime_s(&local.fields, &when);
    // The local fields read as if they were UTC lie ahead of the moment by the offset.
    std::tm fields = local.fields;
    local.utc_offset = static_cast<long>(_mkgmtime(&fields) - when);
    return local;
}

std::filesystem::path default_state_directory() {
    // Unset falls back to the home directory; set but empty stays empty, so the
    // directory is then relative to the working directory.
    if (const auto local = environment_variable(L"LOCALAPPDATA")) {
        return std::filesystem::path(*local) / "Vantorel Receiver";
    }
    const auto profile = environment_variable(L"USERPROFILE");
    return std::filesystem::path(profile.value_or(L"")) / "Vantorel Receiver";
}

void use_parent_console() {
    const bool output_given = standard_handle_given(STD_OUTPUT_HANDLE);
    const bool error_given = standard_handle_given(STD_ERROR_HANDLE);
    // Fails without a parent console (the Start menu) and for a program that has one of
    // its own: both need nothing more.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!output_given) open_console_output(STD_OUTPUT_HANDLE, stdout);
    if (!error_given) open_console_output(STD_ERROR_HANDLE, stderr);
}

InterruptWatch::InterruptWatch() {
    if (!interrupt_event.valid() || !watch_ended.valid()) fail("Cannot create the interrupt event");
    ResetEvent(interrupt_event.get());
    ResetEvent(watch_ended.get());
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The program's last step (the receiver is closed by now): a handler waiting for it
// may let the system end the process.
InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetEvent(watch_ended.get());
}

bool InterruptWatch::wait(int seconds) {
    const DWORD limit = seconds == UNTIL_INTERRUPTED ? INFINITE : static_cast<DWORD>(seconds) * 1000;
    return WaitForSingleObject(interrupt_event.get(), limit) == WAIT_OBJECT_0;
}

}  // namespace vantorel::receiver
