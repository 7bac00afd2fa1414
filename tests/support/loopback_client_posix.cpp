/*
 * Makes one blocking IPv4 connection to the loopback address. The new descriptor goes into the
 * receiver's Socket before anything is checked, so that object holds it on the failing paths as
 * well as on success.
 */
#include "support/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantorel::test {

receiver::net::Socket connect_loopback(int port) {
    receiver::net::Socket socket(static_cast<receiver::net::NativeSocket>(::socket(AF_INET, SOCK_STREAM, 0)));
    if (!socket.valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port goes out high byte first: 8080 is 0x1F90, stored as 1F then 90.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(static_cast<int>(socket.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    return socket;
}

}  // namespace vantorel::test
