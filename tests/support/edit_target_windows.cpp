// A Windows program to type into: one top-level window, titled by its first argument,
// holding a multi-line EDIT control that has the keyboard focus. The tests find it by
// that title. GetWindowTextW answers another process with the caption alone, never
// with a control's text, so the program reads its own control: on READ_TEXT it writes
// the text, UTF-16 as GetWindowTextW gives it, to the file named by its second
// argument, before SendMessage returns to the test.
#include <windows.h>

#include <string>

namespace {

constexpr UINT READ_TEXT = WM_APP + 1;

HWND edit = nullptr;
const wchar_t* text_file = nullptr;

bool write_text_file() {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    const HANDLE file = ::CreateFileW(text_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const bool whole = ::WriteFile(file, text.data(), size, &written, nullptr) && written == size;
    ::CloseHandle(file);
    return whole;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SETFOCUS:
            if (edit != nullptr) ::SetFocus(edit);
            return 0;
        case WM_SIZE:
            if (edit != nullptr) ::MoveWindow(edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case READ_TEXT:
            return write_text_file() ? 1 : 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (args == nullptr || count != 3) return 2;
    const wchar_t* title = args[1];
    text_file = args[2];

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"VantorelEditTarget";
    window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    if (::RegisterClassW(&window_class) == 0) return 1;
    // Shown only once the control is there: the tests take a window in front as ready.
    const HWND window = ::CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW,
                                          20, 20, 600, 400, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    edit = ::CreateWindowExW(0, L"EDIT", L"",
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
                             0, 0, 600, 400, window, nullptr, instance, nullptr);
    if (edit == nullptr) return 1;
    // The default limit (30,000 units) is near what a long run of scans adds up to.
    ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::SetFocus(edit);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::LocalFree(args);
    return 0;
}
