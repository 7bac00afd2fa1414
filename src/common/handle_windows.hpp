#pragma once
// The one owner of a Windows HANDLE. The system reports "no handle" as NULL from some
// calls (CreateEventW, OpenProcessToken) and as INVALID_HANDLE_VALUE from others
// (CreateFileW); both are held as "none", so the owner never closes either.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>

namespace vantorel {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { close(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != nullptr; }
    // Closes now, so that a failure the close reports is not lost. False when it
    // failed (GetLastError says why); true when there was nothing to close.
    bool close() noexcept {
        if (handle_ == nullptr) return true;
        return CloseHandle(std::exchange(handle_, nullptr)) != 0;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace vantorel
