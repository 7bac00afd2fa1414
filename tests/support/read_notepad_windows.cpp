// Reads the text of Notepad's edit control from another process and writes it, UTF-8,
// to the file named by the first argument: what a person typed into Notepad, without
// its Save As dialog (whose encoding would have to be chosen by hand). WM_GETTEXT, unlike
// GetWindowTextW, is answered across processes with the control's text.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const HWND notepad = FindWindowW(L"Notepad", nullptr);
    const HWND edit = notepad != nullptr ? FindWindowExW(notepad, nullptr, L"Edit", nullptr) : nullptr;
    if (edit == nullptr) {
        std::fputs("no Notepad window with an edit control\n", stderr);
        return 1;
    }
    const auto length = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(edit, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    FILE* out = _wfopen(argv[1], L"wb");
    if (out == nullptr) return 1;
    const bool whole = std::fwrite(utf8.data(), 1, utf8.size(), out) == utf8.size();
    return std::fclose(out) == 0 && whole ? 0 : 1;
}
