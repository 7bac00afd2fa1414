#include "desktop_entry/input_probe.hpp"

#include "common/errors.hpp"
#include "common/owned.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <type_traits>

namespace vantorel::desktop_entry {

bool probe_input_permission() {
    // Our own reference, so the module stays while we look into it.
    const Owned<std::remove_pointer_t<HMODULE>, FreeLibrary> user32(LoadLibraryW(L"user32.dll"));
    if (!user32) {
        throw IoFailure("The input library user32.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    }
    return GetProcAddress(user32.get(), "SendInput") != nullptr;
}

}  // namespace vantorel::desktop_entry
