// A person at a native dialog of another process (the installer's pages, its message
// boxes): writes, UTF-8, one line for each visible control of the window titled with the
// first argument (blanks after it aside) to the file named by the second (check boxes as "[x] " or "[ ] " and
// their text), and with a third argument presses the enabled button of that caption
// ('&' marks left out), as a click would. Ends with 3 when no such window is shown, 4
// when it has no such button. WM_GETTEXT, unlike GetWindowTextW, is answered across
// processes with a control's text.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Found {
    std::wstring title;
    HWND window = nullptr;
};

std::wstring text_of(HWND window) {
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

std::wstring without_marks(std::wstring text) {
    std::wstring plain;
    for (const wchar_t c : text) {
        if (c != L'&') plain += c;
    }
    return plain;
}

bool is_check_box(HWND control) {
    wchar_t kind[32] = {};
    GetClassNameW(control, kind, 32);
    const LONG style = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    return lstrcmpiW(kind, L"Button") == 0 && (style == BS_CHECKBOX || style == BS_AUTOCHECKBOX);
}

std::string utf8(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) return 2;
    Found found{argv[1]};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& found = *reinterpret_cast<Found*>(data);
            // NSIS writes its page captions with a blank after the name.
            std::wstring title = text_of(window);
            while (!title.empty() && title.back() == L' ') title.pop_back();
            if (IsWindowVisible(window) && title == found.title) {
                found.window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) return 3;

    std::vector<HWND> controls;
    EnumChildWindows(
        found.window,
        [](HWND control, LPARAM data) -> BOOL {
            if (IsWindowVisible(control)) reinterpret_cast<std::vector<HWND>*>(data)->push_back(control);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));

    std::string lines;
    HWND pressed = nullptr;
    for (const HWND control : controls) {
        const std::wstring text = text_of(control);
        if (is_check_box(control)) {
            lines += SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "[x] " : "[ ] ";
        } else if (text.empty()) {
            continue;
        }
        lines += utf8(text) + "\n";
        if (argc == 4 && pressed == nullptr && IsWindowEnabled(control) && without_marks(text) == argv[3]) {
            pressed = control;
        }
    }
    FILE* out = _wfopen(argv[2], L"wb");
    if (out == nullptr) return 1;
    const bool whole = std::fwrite(lines.data(), 1, lines.size(), out) == lines.size();
    if (std::fclose(out) != 0 || !whole) return 1;
    if (argc == 3) return 0;
    if (pressed == nullptr) return 4;
    // What a click does: a check box changes its mark, and the dialog hears of it.
    if (is_check_box(pressed)) {
        const bool checked = SendMessageW(pressed, BM_GETCHECK, 0, 0) == BST_CHECKED;
        SendMessageW(pressed, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    PostMessageW(GetParent(pressed), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(pressed), BN_CLICKED),
                 reinterpret_cast<LPARAM>(pressed));
    return 0;
}
