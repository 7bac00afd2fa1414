// The user32 binding of UnicodeKeyPlatform.
#include "receiver/keys/unicode_key_poster.hpp"

#include <windows.h>

#include <chrono>

namespace vantorel::receiver {

namespace {

static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40, "INPUT must be the platform's 40-byte x64 record");

class User32KeyPlatform final : public UnicodeKeyPlatform {
public:
    std::uintptr_t foreground_window() override {
        return reinterpret_cast<std::uintptr_t>(::GetForegroundWindow());
    }

    std::uint32_t window_process_id(std::uintptr_t window) override {
        DWORD process_id = 0;
        ::GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &process_id);
        return process_id;
    }

    std::uint32_t own_process_id() override { return ::GetCurrentProcessId(); }

    std::uint32_t send_input(const KeyboardInput& input) override {
        INPUT record{};
        record.type = INPUT_KEYBOARD;
        record.ki.wVk = input.virtual_key;
        record.ki.wScan = input.scan;
        record.ki.dwFlags = input.flags;
        record.ki.time = 0;
        record.ki.dwExtraInfo = 0;
        return ::SendInput(1, &record, sizeof(INPUT));
    }

    // Sleep may wake up to a clock tick early; go back to sleep until the time is up.
    void pause(std::chrono::milliseconds duration) override {
        const auto until = std::chrono::steady_clock::now() + duration;
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        }
    }
};

}  // namespace

std::shared_ptr<UnicodeKeyPlatform> native_windows_key_platform() {
    // Stateless, so one instance serves every poster and thread.
    static const auto platform = std::make_shared<User32KeyPlatform>();
    return platform;
}

}  // namespace vantorel::receiver
