#pragma once
// The owners of C library and system handles. A handle that is a pointer is an
// Owned<T, Free>: a unique_ptr whose deleter is the library's own free function, e.g.
// Owned<X509, X509_free>. A handle that is a plain value (a descriptor, a socket) is an
// OwnedValue<T, Empty, Close>. Windows HANDLEs, which have two "no handle" values, have
// their own owner in common/handle_windows.hpp.
#include <memory>
#include <utility>

namespace vantorel {

namespace detail {
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        Free(pointer);
    }
};
}  // namespace detail

template <typename T, auto Free>
using Owned = std::unique_ptr<T, detail::FreeWith<Free>>;

// Owns one handle value and closes it once with `Close`, unless it is `Empty`. For
// close functions that return 0 on success (close, closesocket). Movable, not copyable.
template <typename T, T Empty, auto Close>
class OwnedValue {
public:
    OwnedValue() = default;
    explicit OwnedValue(T value) noexcept : value_(value) {}
    ~OwnedValue() { close(); }
    OwnedValue(OwnedValue&& other) noexcept : value_(other.release()) {}
    OwnedValue& operator=(OwnedValue&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;

    T get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ != Empty; }
    // Gives the handle up without closing it.
    T release() noexcept { return std::exchange(value_, Empty); }
    void reset(T value = Empty) noexcept {
        close();
        value_ = value;
    }
    // Closes now, so that a failure the close reports (a late write error) is not lost.
    // False when the close failed; the system's error code says why. True when there
    // was nothing to close.
    bool close() noexcept {
        if (!valid()) return true;
        return Close(release()) == 0;
    }

private:
    T value_ = Empty;
};

}  // namespace vantorel
