#pragma once
// The key poster built on SendInput's Unicode keyboard events. Keeps no state between
// calls; the platform is reached only through UnicodeKeyPlatform.
#include "receiver/service/injector.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace vantorel::receiver {

// The keyboard member of one INPUT record; the binding fills the platform's own record.
struct KeyboardInput {
    std::uint16_t virtual_key;  // wVk
    std::uint16_t scan;         // wScan
    std::uint32_t flags;        // dwFlags
    bool operator==(const KeyboardInput&) const = default;
};

// The user32 operations of UnicodeKeyPoster; implementations are called from any thread.
class UnicodeKeyPlatform {
public:
    virtual ~UnicodeKeyPlatform() = default;
    virtual std::uintptr_t foreground_window() = 0;  // 0: none
    // Writes the owner's process ID into a variable that starts at 0; 0 when unknown.
    virtual std::uint32_t window_process_id(std::uintptr_t window) = 0;
    virtual std::uint32_t own_process_id() = 0;
    // One SendInput call with one record; the platform's answer.
    virtual std::uint32_t send_input(const KeyboardInput& input) = 0;
    // Sleeps the calling thread for at least `duration`.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// Types a text as a Unicode key down/up pair per UTF-16 code unit, then Return or Tab
// for the suffix, one SendInput call per event; the first event not taken ends post()
// with an IoFailure (KEY_PRESS_REFUSED) and nothing after it is sent. trusted() is always true and
// asks the platform nothing. With a key delay, each key up taken is followed by a pause
// of that length, so the next key down, of this text or the next, comes at least that
// long after it; a key down is followed at once by its key up. Holds no state but the delay and no lock; ready() and post() run on
// connection threads under the receiver's input lock.
class UnicodeKeyPoster : public Injector {
public:
    // dwFlags bits. Not named KEYEVENTF_*: <windows.h> defines those as macros, which
    // would break every file that includes both headers.
    static constexpr std::uint32_t KEY_UP_FLAG = 2;
    static constexpr std::uint32_t UNICODE_FLAG = 4;

    explicit UnicodeKeyPoster(std::shared_ptr<UnicodeKeyPlatform> platform,
                              std::chrono::milliseconds key_delay = std::chrono::milliseconds(0));
    bool trusted(bool prompt = false) override;
    void ready() override;
    void post(const std::u32string& text, Suffix suffix) override;

private:
    void key(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags);
    std::shared_ptr<UnicodeKeyPlatform> platform_;
    std::chrono::milliseconds key_delay_;
};

// The user32 binding; only in Windows builds.
std::shared_ptr<UnicodeKeyPlatform> native_windows_key_platform();

}  // namespace vantorel::receiver
