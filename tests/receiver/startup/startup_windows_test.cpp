#include "receiver/startup/startup.hpp"

#include "receiver/startup/console_events_windows.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Sets (or with nullopt removes) a variable of the process environment, and puts the
// old value back when it goes.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) saved_ = std::wstring(buffer, length);
        set(value);
    }
    ~ScopedVariable() { set(saved_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::wstring>& value) {
        SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
    }
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

std::string shown(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(DefaultStateDirectory, FollowsLocalAppDataElseTheHomeDirectory) {
    // Longer than a first guess at the buffer size.
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd');
    const struct {
        std::optional<std::wstring> local_app_data;
        std::wstring expected;
    } cases[] = {
        {L"C:\\Users\\someone\\AppData\\Local", L"C:\\Users\\someone\\AppData\\Local\\Vantorel Receiver"},
        {L"D:\\Profiles\\Zo\u00eb\\Local", L"D:\\Profiles\\Zo\u00eb\\Local\\Vantorel Receiver"},
        {deep, deep + L"\\Vantorel Receiver"},
        // Set but empty is a value: relative to the working directory.
        {L"", L"Vantorel Receiver"},
        {std::nullopt, L"C:\\Users\\someone\\Vantorel Receiver"},
    };
    const ScopedVariable profile(L"USERPROFILE", L"C:\\Users\\someone");
    for (const auto& c : cases) {
        const ScopedVariable local(L"LOCALAPPDATA", c.local_app_data);
        EXPECT_EQ(shown(vantorel::receiver::default_state_directory()), shown(c.expected));
    }
}

}  // namespace

namespace {

// Wine cannot close a console or end a session, so the handler gets the events
// straight from the test, on a thread of its own as the system would call it.
TEST(ConsoleEvents, EndingEventsInterruptAndHoldTheProcessUntilTheWatchEnds) {
    using vantorel::receiver::InterruptWatch;
    using vantorel::receiver::on_console_event;
    for (const DWORD type : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(type);
        std::atomic<bool> returned{false};
        BOOL handled = FALSE;
        std::thread system_thread;
        {
            InterruptWatch watch;
            EXPECT_FALSE(watch.wait(0));
            system_thread = std::thread([&] {
                handled = on_console_event(type);
                returned = true;
            });
            EXPECT_TRUE(watch.wait(10));
            // The process must live on until the final close is done.
            Sleep(200);
            EXPECT_FALSE(returned.load());
        }
        system_thread.join();
        EXPECT_TRUE(handled);
    }
}

TEST(ConsoleEvents, CtrlCAndCtrlBreakInterruptAndReturnAtOnce) {
    for (const DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        SCOPED_TRACE(type);
        vantorel::receiver::InterruptWatch watch;
        EXPECT_TRUE(vantorel::receiver::on_console_event(type));
        EXPECT_TRUE(watch.wait(0));
    }
    // A new watch starts without the last one's interrupt.
    vantorel::receiver::InterruptWatch fresh;
    EXPECT_FALSE(fresh.wait(0));
}

}  // namespace
