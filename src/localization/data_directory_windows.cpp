/*
 * Asks Windows for the running program's full path, enlarging the buffer as needed, and lets
 * data_directory_for choose the data directory from its parent.
 */
#include "localization/localization.hpp"

#include "common/errors.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace vantorel::localization {

std::filesystem::path installed_data_directory() {
    // Long paths can exceed MAX_PATH; grow until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw IoFailure("Cannot find the program's own path (error " + std::to_string(GetLastError()) + ")");
        }
        // A path that was cut off returns the buffer's full size, so only a smaller length proves
        // that it fits.
        if (length < buffer.size()) {
            buffer.resize(length);
            return data_directory_for(std::filesystem::path(buffer).parent_path());
        }
        // Doubling from 260 arrives at 33280, the last size tried.
        if (buffer.size() >= 32768) throw IoFailure("The program's own path is too long");
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace vantorel::localization
