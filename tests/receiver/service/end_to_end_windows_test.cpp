// A phone's scans typed by a real Receiver, with the real Windows key poster, into an
// EDIT control of another process (Windows, or Wine with a display), read back with
// GetWindowTextW.
#include "common/text.hpp"
#include "receiver/keys/unicode_key_poster.hpp"
#include "receiver/service/receiver.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

std::string event_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "5d1c7a2e-8b3f-4e6d-a091-%012d", n);
    return text;
}

// A target takes keys at its own pace, and Wine's EDIT control slows down as its text
// grows (a 2,000-character text takes 12 s on two idle cores): give up only once the
// text has stopped changing, not at a fixed time. Each read costs the target a copy of
// its whole text, so it is not read too often.
template <class Read>
std::wstring wait_for_text(Read read, const std::wstring& expected, std::chrono::milliseconds quiet = 15s) {
    std::wstring now = read();
    auto changed = Clock::now();
    while (now != expected && Clock::now() - changed < quiet) {
        ::Sleep(50);
        auto next = read();
        if (next != now) {
            now = std::move(next);
            changed = Clock::now();
        }
    }
    return now;
}

std::wstring utf16(std::u32string_view text) {
    const auto units = text::encode_utf16(text);
    return {units.begin(), units.end()};
}

// `length` code points drawn in turn from letters of several scripts, signs, astral
// characters and a combining mark.
std::u32string long_text(std::size_t length) {
    const std::u32string alphabet = U"Ab€é😀ÆØßçñ0-9.x ÄÖÜ¿¡«»ŁŒŠΩЖЯ中文한🎉🚀e\u0301";
    std::u32string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += alphabet[i % alphabet.size()];
    return text;
}

// A started process, ended with its owner: asked to close by then, or else terminated.
class ChildProcess {
public:
    explicit ChildProcess(std::wstring command) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_)) {
            throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
        }
    }
    ~ChildProcess() {
        if (::WaitForSingleObject(info_.hProcess, 5000) != WAIT_OBJECT_0) ::TerminateProcess(info_.hProcess, 1);
        ::CloseHandle(info_.hThread);
        ::CloseHandle(info_.hProcess);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

private:
    PROCESS_INFORMATION info_{};
};

// The program of support/edit_target_windows.cpp, started for the test and ended with it.
class EditTarget {
public:
    explicit EditTarget(const std::filesystem::path& text_file)
        : text_file_(text_file),
          process_(L"\"" + std::wstring(VANTOREL_EDIT_TARGET) + L"\" \"" + title_ + L"\" \"" + text_file.wstring() + L"\"") {
        const auto deadline = Clock::now() + 30s;
        for (;;) {
            window_ = ::FindWindowW(L"VantorelEditTarget", title_.c_str());
            edit_ = window_ != nullptr ? ::FindWindowExW(window_, nullptr, L"EDIT", nullptr) : nullptr;
            if (edit_ != nullptr && ::GetForegroundWindow() == window_) break;
            if (Clock::now() > deadline) throw std::runtime_error("the edit target's window never came to the front");
            ::Sleep(20);
        }
    }
    ~EditTarget() {
        if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    EditTarget(const EditTarget&) = delete;
    EditTarget& operator=(const EditTarget&) = delete;

    // The control's text as GetWindowTextW gives it inside the target.
    std::wstring text() const {
        if (::SendMessageW(window_, READ_TEXT, 0, 0) != 1) throw std::runtime_error("the edit target did not write its text");
        std::ifstream in(text_file_, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
        return text;
    }
    // Keys are taken by the target's own thread after SendInput returns: wait for them.
    std::wstring wait_for(const std::wstring& expected) const {
        return wait_for_text([this] { return text(); }, expected);
    }

private:
    static constexpr UINT READ_TEXT = WM_APP + 1;  // as support/edit_target_windows.cpp answers it
    std::filesystem::path text_file_;
    std::wstring title_ = L"vantorel edit target " + std::to_wstring(::GetCurrentProcessId());
    ChildProcess process_;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

// The system's own editor, its text read from its EDIT control (WM_GETTEXT crosses
// processes where GetWindowTextW does not). Ended without saving.
class Notepad {
public:
    Notepad() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command = L"notepad.exe";
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_)) {
            throw std::runtime_error("cannot start notepad.exe: " + std::to_string(::GetLastError()));
        }
        ::WaitForInputIdle(info_.hProcess, 30000);
        const auto deadline = Clock::now() + 30s;
        for (;;) {
            ::EnumWindows(&Notepad::find, reinterpret_cast<LPARAM>(this));
            edit_ = window_ != nullptr ? ::FindWindowExW(window_, nullptr, L"Edit", nullptr) : nullptr;
            if (edit_ != nullptr) {
                ::SetForegroundWindow(window_);
                if (::GetForegroundWindow() == window_) break;
            }
            if (Clock::now() > deadline) throw std::runtime_error("notepad's window never came to the front");
            ::Sleep(50);
        }
    }
    ~Notepad() {
        ::TerminateProcess(info_.hProcess, 0);
        ::WaitForSingleObject(info_.hProcess, 5000);
        ::CloseHandle(info_.hThread);
        ::CloseHandle(info_.hProcess);
    }
    Notepad(const Notepad&) = delete;
    Notepad& operator=(const Notepad&) = delete;

    std::wstring text() const {
        DWORD_PTR length = 0;
        ::SendMessageTimeoutW(edit_, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        ::SendMessageTimeoutW(edit_, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                              5000, &copied);
        text.resize(copied);
        return text;
    }
    std::wstring wait_for(const std::wstring& expected) const {
        return wait_for_text([this] { return text(); }, expected);
    }

private:
    static BOOL CALLBACK find(HWND window, LPARAM self) {
        auto* notepad = reinterpret_cast<Notepad*>(self);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process != notepad->info_.dwProcessId || !::IsWindowVisible(window)) return TRUE;
        notepad->window_ = window;
        return FALSE;
    }

    PROCESS_INFORMATION info_{};
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

// Codes whose digits come twice and more in a row, and words with doubled letters,
// each with Enter after it as the receiver types them: into the system's editor and
// into an EDIT control of another process of ours, every character arrives.
TEST(WindowsEndToEnd, RepeatedCharactersArriveWhole) {
    std::vector<std::u32string> texts{U"891349637738", U"112233445566", U"000000000000", U"990011223344"};
    std::uint32_t state = 24;
    while (texts.size() < 30) {
        std::u32string code(1, static_cast<char32_t>(U'0' + (state = state * 1103515245u + 12345u) % 10));
        while (code.size() < 12) {
            state = state * 1103515245u + 12345u;
            code.push_back((state >> 16) % 3 == 0 ? code.back() : static_cast<char32_t>(U'0' + (state >> 8) % 10));
        }
        texts.push_back(code);
    }
    for (const auto& word : {U"Ассоциация", U"Ελλάδα", U"пицца", U"$9.99", U"Straße", U"€€€ 100", U"😀😀"}) {
        texts.emplace_back(word);
    }
    std::wstring expected;
    for (const auto& text : texts) expected += utf16(text) + L"\r\n";

    UnicodeKeyPoster poster(native_windows_key_platform());
    {
        SCOPED_TRACE("notepad");
        const Notepad notepad;
        for (const auto& text : texts) poster.post(text, Suffix::enter);
        EXPECT_EQ(notepad.wait_for(expected), expected);
    }
    {
        SCOPED_TRACE("edit target");
        const test::TempDir dir;
        const EditTarget target(dir.path() / "text");
        for (const auto& text : texts) poster.post(text, Suffix::enter);
        EXPECT_EQ(target.wait_for(expected), expected);
    }
}

TEST(WindowsEndToEnd, PhoneScansAreTypedIntoAnotherProcessOnceWithTheirSuffix) {
    const struct {
        std::u32string text;
        Suffix suffix;
        std::wstring key;  // as the EDIT control keeps it
    } scans[] = {
        {U"AB-12.x", Suffix::enter, L"\r\n"},
        {U"Çà ñ ÿ«»", Suffix::tab, L"\t"},
        {U"€", Suffix::none, L""},
        {U"😀🚀", Suffix::enter, L"\r\n"},
        {U"e\u0301a\u0308", Suffix::none, L""},
        {long_text(2048), Suffix::tab, L"\t"},
    };

    const test::TempDir home;
    const EditTarget target(home.path() / "edit-text");
    test::copy_test_identity(home.path());
    // The phone stays quiet while a long text is read back: a read time-out longer than that.
    Receiver receiver(home.path(), std::make_shared<UnicodeKeyPoster>(native_windows_key_platform()), 0,
                      ReceiverTimeouts{120s, 2000ms});
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "Windows phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");

    std::wstring field;
    for (std::size_t i = 0; i < std::size(scans); ++i) {
        const auto& scan = scans[i];
        const auto text = text::encode_utf8(scan.text);
        SCOPED_TRACE(text.substr(0, 20));
        receiver.set_suffix(scan.suffix);
        const auto id = event_id(static_cast<int>(i));
        const auto sent = Clock::now();
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", text}}));
        EXPECT_EQ(phone.reply(), status_line(id, "received"));
        EXPECT_EQ(phone.reply(60s), status_line(id, "input_sent"));
        const std::chrono::duration<double> posted = Clock::now() - sent;
        field += utf16(scan.text) + scan.key;
        ASSERT_EQ(target.wait_for(field), field);
        const std::chrono::duration<double> shown = Clock::now() - sent;
        const char* key_name = scan.key.empty() ? "no key" : scan.key == L"\t" ? "Tab" : "Enter";
        std::printf("%zu code points (%zu UTF-16 units) + %s: posted in %.3f s, all in the control after %.3f s "
                    "(%.0f code points/s)\n",
                    scan.text.size(), utf16(scan.text).size(), key_name, posted.count(), shown.count(),
                    static_cast<double>(scan.text.size()) / shown.count());
    }

    // A repeat gets the recorded outcome and types nothing: the next fresh scan's text
    // follows the last one directly.
    const auto first = text::encode_utf8(scans[0].text);
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", event_id(0)}, {"text", first}}));
    EXPECT_EQ(phone.reply(), status_line(event_id(0), "input_sent"));
    receiver.set_suffix(Suffix::none);
    const auto fresh = event_id(100);
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", fresh}, {"text", "Z"}}));
    EXPECT_EQ(phone.reply(), status_line(fresh, "received"));
    EXPECT_EQ(phone.reply(), status_line(fresh, "input_sent"));
    field += L"Z";
    EXPECT_EQ(target.wait_for(field), field);
    receiver.close();
}

}  // namespace
}  // namespace vantorel::receiver
