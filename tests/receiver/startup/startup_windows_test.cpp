#include "receiver/startup/startup.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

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
