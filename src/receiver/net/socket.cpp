// The platform-neutral part of the socket layer.
#include "receiver/net/socket.hpp"

namespace vantorel::receiver::net {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = NO_SOCKET;
    }
    return *this;
}

}  // namespace vantorel::receiver::net
