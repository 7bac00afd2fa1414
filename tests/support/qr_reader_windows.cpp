// Wine starts a Linux program through CreateProcess, but apart: the process handle
// does not wait for it and its output does not come through our pipes. So a shell runs
// zbarimg with the output in files and writes the status last; the picture and the
// files live in Linux's /tmp, which Wine shows as Z:\tmp (zbar would read the "c:" in a
// path into the prefix's drive C as an image format).
#include "support/qr_reader.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantorel::test {
namespace {

using DosFileName = wchar_t*(CDECL*)(const char*);
// Through the generic function type, which converts to any other without a warning.
using AnyFunction = void (*)();

std::wstring dos_path(const std::string& unix_name) {
    const auto found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (found == nullptr) throw std::runtime_error("zbar is reached through Wine only");
    const auto convert = reinterpret_cast<DosFileName>(reinterpret_cast<AnyFunction>(found));
    wchar_t* name = convert(unix_name.c_str());
    if (name == nullptr) throw std::runtime_error("no Windows path for " + unix_name);
    std::wstring result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string read_text(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The files of one reading under /tmp, removed afterwards.
class Scratch {
public:
    Scratch() {
        static std::atomic<int> serial{0};
        base_ = "/tmp/vantorel-qr-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    }
    ~Scratch() {
        for (const char* ending : {".png", ".out", ".err", ".status", ".status.part"}) {
            DeleteFileW(windows(ending).c_str());
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string linux_name(const char* ending) const { return base_ + ending; }
    std::wstring windows(const char* ending) const { return dos_path(linux_name(ending)); }

private:
    std::string base_;
};

}  // namespace

QrReading read_qr_codes(const std::filesystem::path& picture) {
    const Scratch scratch;
    if (!CopyFileW(picture.wstring().c_str(), scratch.windows(".png").c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + picture.string() + " for zbar");
    }
    const std::string script = std::string(ZBARIMG) + " --raw -q --nodbus -Sdisable -Sqrcode.enable " + scratch.linux_name(".png") + " >" +
                               scratch.linux_name(".out") + " 2>" + scratch.linux_name(".err") + "; echo $? >" +
                               scratch.linux_name(".status.part") + " && mv " + scratch.linux_name(".status.part") +
                               " " + scratch.linux_name(".status");
    std::wstring command = L"\"" + dos_path("/bin/sh") + L"\" -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start zbarimg (system error " + std::to_string(GetLastError()) + ")");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const auto status_file = scratch.windows(".status");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (GetFileAttributesW(status_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("zbarimg did not end in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {std::stoi(read_text(status_file)), read_text(scratch.windows(".out")), read_text(scratch.windows(".err"))};
}

}  // namespace vantorel::test
