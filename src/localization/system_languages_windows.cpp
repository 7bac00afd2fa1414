#include "localization/localization.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantorel::localization {
namespace {

constexpr DWORD LANGUAGE_NAMES = 8;  // MUI_LANGUAGE_NAME: "de-DE" rather than numeric identifiers
constexpr int LOCALE_NAME_UNITS = 85;  // LOCALE_NAME_MAX_LENGTH

// Language names are short ASCII in practice; a piece that fails to convert is dropped.
std::string to_utf8(const wchar_t* units, int count) {
    if (count <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, count, out.data(), size, nullptr, nullptr);
    return out;
}

std::vector<std::string> preferred_ui_languages() {
    ULONG count = 0;
    ULONG size = 0;
    if (!GetUserPreferredUILanguages(LANGUAGE_NAMES, &count, nullptr, &size) || size == 0) return {};
    std::vector<wchar_t> buffer(size, L'\0');
    if (!GetUserPreferredUILanguages(LANGUAGE_NAMES, &count, buffer.data(), &size)) return {};
    // The buffer is a list of NUL-terminated names closed by one more NUL.
    std::vector<std::string> languages;
    std::size_t start = 0;
    const std::size_t end = std::min<std::size_t>(size, buffer.size());
    for (std::size_t i = 0; i <= end; ++i) {
        if (i == end || buffer[i] == L'\0') {
            if (i > start) {
                std::string name = to_utf8(buffer.data() + start, static_cast<int>(i - start));
                if (!name.empty()) languages.push_back(std::move(name));
            }
            start = i + 1;
        }
    }
    return languages;
}

}  // namespace

std::vector<std::string> system_languages() {
    if (std::vector<std::string> languages = preferred_ui_languages(); !languages.empty()) return languages;
    wchar_t name[LOCALE_NAME_UNITS] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_UNITS);
    // The length counts the terminating NUL.
    if (length <= 1) return {};
    std::string converted = to_utf8(name, length - 1);
    if (converted.empty()) return {};
    return {std::move(converted)};
}

}  // namespace vantorel::localization
