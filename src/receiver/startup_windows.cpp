// Windows side of start-up: the local application-data directory and Ctrl-C.
#include "receiver/startup.hpp"

#include <windows.h>

#include <cstdlib>

namespace vantorel::receiver {
namespace {

HANDLE interrupt_event = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        SetEvent(interrupt_event);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

std::filesystem::path default_state_directory() {
    // Unset falls back to the home directory; set but empty stays empty, so the
    // directory is then relative to the working directory.
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA")) {
        return std::filesystem::path(local) / "Vantorel Receiver";
    }
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    return std::filesystem::path(profile ? profile : L"") / "Vantorel Receiver";
}

InterruptWatch::InterruptWatch() {
    // Manual reset: an interrupt that arrived before the first wait is still seen.
    interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    CloseHandle(interrupt_event);
    interrupt_event = nullptr;
}

bool InterruptWatch::wait(int seconds) {
    return WaitForSingleObject(interrupt_event, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
}

}  // namespace vantorel::receiver
