// The platform-neutral part of the socket layer.
#include "receiver/net/socket.hpp"

#include <atomic>

namespace vantorel::receiver::net {

namespace {
std::atomic<int> injected_accept_failures{0};
}

void fail_next_accepts(int count) { injected_accept_failures.store(count); }

namespace detail {
bool take_injected_accept_failure() {
    int left = injected_accept_failures.load();
    while (left > 0) {
        if (injected_accept_failures.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}
}  // namespace detail

}  // namespace vantorel::receiver::net
