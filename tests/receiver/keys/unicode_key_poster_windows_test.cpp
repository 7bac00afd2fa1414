// The user32 binding against the real system (Windows, or Wine with a display).
#include "receiver/keys/unicode_key_poster.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vantorel::receiver {
namespace {

// A visible top-level window of this process, brought to the front, with an
// optional EDIT control that has the keyboard focus.
class TestWindow {
public:
    // Failure to create a window leaves its handle null instead of throwing, so a test asserts the
    // handle it needs before going on.
    explicit TestWindow(bool with_edit) {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        window_ = ::CreateWindowExW(0, L"STATIC", L"key poster test", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    10, 10, 400, 200, nullptr, nullptr, instance, nullptr);
        if (window_ != nullptr && with_edit) {
            // ES_MULTILINE lets Enter add a line break, which the control holds as \r\n; the
            // typing test expects exactly that at the end.
            edit_ = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN,
                                      5, 5, 380, 150, window_, nullptr, instance, nullptr);
        }
        if (window_ != nullptr) {
            ::SetForegroundWindow(window_);
            // Keys go to the focused window of the foreground thread. Without this they would
            // reach the STATIC parent and the edit control would stay empty.
            if (edit_ != nullptr) ::SetFocus(edit_);
            pump();
        }
    }
    ~TestWindow() {
        if (window_ != nullptr) ::DestroyWindow(window_);  // destroys the EDIT child too
        // Handles what is still queued for this thread, so the next test does not start with
        // leftover messages.
        pump();
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND window() const { return window_; }
    HWND edit() const { return edit_; }

    // GetWindowTextW also writes a terminating null, hence the + 1, and returns the length without
    // it, to which the string is cut. For "Ab" the buffer has 3 characters and the result 2.
    std::wstring edit_text() const {
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit_)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextW(edit_, text.data(), static_cast<int>(text.size()))));
        return text;
    }

    // Handles every message waiting for this thread and returns as soon as the queue is empty.
    // TranslateMessage is what turns the key messages into the character messages an edit control
    // inserts, so typed text appears only once this has run.
    static void pump() {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

private:
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

// The real binding, except that the foreground window counts as another process's:
// lets UnicodeKeyPoster type into a window of the test itself.
class OwnWindowsCountAsForeign final : public UnicodeKeyPlatform {
public:
    std::uintptr_t foreground_window() override { return real_->foreground_window(); }
    std::uint32_t window_process_id(std::uintptr_t window) override { return real_->window_process_id(window); }
    // Flipping all bits gives a value that can never equal the real id: 1000 becomes 4294966295.
    // The test's own window, whose owner is still reported truthfully, therefore looks foreign.
    std::uint32_t own_process_id() override { return ~real_->own_process_id(); }
    std::uint32_t send_input(const KeyboardInput& input) override { return real_->send_input(input); }
    void pause(std::chrono::milliseconds duration) override { real_->pause(duration); }

private:
    std::shared_ptr<UnicodeKeyPlatform> real_ = native_windows_key_platform();
};

TEST(User32Binding, InputRecordIsThePlatformsOwn) {
    // On 64 bits the type takes 4 bytes, padding 4 and the largest union member 32, together 40.
    // On 32 bits it is 4 + 24 = 28 with no padding.
    EXPECT_EQ(sizeof(INPUT), sizeof(void*) == 8 ? 40u : 28u);
    // SendInput checks the record size: only the true size is accepted.
    INPUT record{};
    record.type = INPUT_KEYBOARD;
    record.ki.wScan = u'x';
    // Just a key up, so no key would be left pressed even if the short record were taken.
    record.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    EXPECT_EQ(::SendInput(1, &record, sizeof(INPUT) - 4), 0u);
}

TEST(User32Binding, SendsAUnicodeKeyPair) {
    const auto platform = native_windows_key_platform();
    EXPECT_EQ(platform->send_input({0, u'x', UnicodeKeyPoster::UNICODE_FLAG}), 1u);
    // The release matches the press above, so no key stays down for later tests.
    EXPECT_EQ(platform->send_input({0, u'x', UnicodeKeyPoster::UNICODE_FLAG | UnicodeKeyPoster::KEY_UP_FLAG}),
              1u);
    TestWindow::pump();
}

TEST(User32Binding, OwnWindowInFrontIsRefused) {
    TestWindow window(false);
    ASSERT_NE(window.window(), nullptr);
    const auto platform = native_windows_key_platform();
    // Makes sure the refusal below is about the test's own window and not about some other window,
    // or none, being in front.
    ASSERT_EQ(platform->foreground_window(), reinterpret_cast<std::uintptr_t>(window.window()));
    EXPECT_EQ(platform->window_process_id(platform->foreground_window()), ::GetCurrentProcessId());
    EXPECT_EQ(platform->own_process_id(), ::GetCurrentProcessId());

    UnicodeKeyPoster poster(platform);
    try {
        poster.ready();
        ADD_FAILURE() << "own window in front was ready";
    } catch (const RuntimeRefusal& failure) {
        EXPECT_EQ(localization::describe(failure), localization::t("T1041"));
    }
}

TEST(User32Binding, TypedTextArrivesInAnEditControl) {
    TestWindow window(true);
    ASSERT_NE(window.edit(), nullptr);
    // Without the focus the text would go elsewhere and the loop below would run into its deadline
    // for an unrelated reason.
    ASSERT_EQ(::GetFocus(), window.edit());

    // With the plain binding post() would refuse, since the window in front belongs to this
    // process.
    UnicodeKeyPoster poster(std::make_shared<OwnWindowsCountAsForeign>());
    // The text mixes plain, precomposed and decomposed letters with a character that needs two
    // UTF-16 units. The keys wait in the queue until the loop below pumps them.
    poster.post(U"Ab\u00E9e\u0301\U0001F600", Suffix::enter);

    // SendInput answers 1 even with nobody to take the keys: only reading back proves typing.
    const std::wstring expected = L"Ab\u00E9e\u0301\U0001F600\r\n";
    // Input arrives asynchronously, so the text is polled until it matches or ten seconds pass.
    // The comparison after the loop then shows whatever did arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window.edit_text() != expected && std::chrono::steady_clock::now() < deadline) {
        TestWindow::pump();
        ::Sleep(10);
    }
    EXPECT_EQ(window.edit_text(), expected);
}

}  // namespace
}  // namespace vantorel::receiver
