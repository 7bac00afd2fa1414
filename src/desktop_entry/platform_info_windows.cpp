/*
 * Describes the machine from two sources: the native processor architecture and the version that
 * ntdll reports. The version becomes one line, such as "Windows 10.0.19045", followed by the
 * service pack text in UTF-8 when there is one. A version that cannot be had ends in an IoFailure.
 */
#include "desktop_entry/platform_info.hpp"

#include "common/errors.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace vantorel::desktop_entry {
namespace {

// The processor names Windows itself uses (PROCESSOR_ARCHITECTURE).
std::string architecture_name(WORD architecture) {
    switch (architecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
        case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
        default: return "unknown (" + std::to_string(architecture) + ")";
    }
}

std::string utf8(const wchar_t* wide) {
    // With length -1 the size includes the terminating null, so 1 means an empty text and 0 a
    // failed conversion; both give "".
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size) - 1);  // the terminating null
    return out;
}

// GetVersionEx answers with the version the program's manifest asks for;
// RtlGetVersion tells the truth.
std::string windows_release() {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // always mapped; not ours to free
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (found == nullptr) throw IoFailure("The system does not tell its version (no RtlGetVersion)");
    OSVERSIONINFOW version{};
    // RtlGetVersion tells by this size which form of the structure it was given, so it must be set
    // before the call.
    version.dwOSVersionInfoSize = sizeof version;
    const LONG status = reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(found))(&version);
    if (status != 0) throw IoFailure("The system does not tell its version (status " + std::to_string(status) + ")");

    std::string text = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
    if (version.szCSDVersion[0] != L'\0') text += " " + utf8(version.szCSDVersion);
    return text;
}

}  // namespace

PlatformInfo platform_information() {
    SYSTEM_INFO system{};
    // GetSystemInfo would describe the emulated processor to a 32-bit process under WOW64; this
    // call names the real one.
    GetNativeSystemInfo(&system);
    return {architecture_name(system.wProcessorArchitecture), windows_release()};
}

}  // namespace vantorel::desktop_entry
