#pragma once
// One owner for a C library object: a unique_ptr whose deleter is the library's own
// free function, e.g. Owned<X509, X509_free>.
#include <memory>

namespace vantorel {

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        Free(pointer);
    }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vantorel
