/*
 * Implements the listener's socket calls with POSIX and Linux functions. Failures come back as
 * kNoSocket, false or a negative count, never as exceptions.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

Socket openLoopbackListener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return kNoSocket;
    }
    // Port 0 let the kernel choose, so the actual port has to be read back, in network byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

Socket acceptConnection(Socket listener) {
    // Close-on-exec keeps programs started by a test from inheriting the connection and holding it
    // open.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return connection >= 0 ? connection : kNoSocket;
}

void closeSocket(Socket socket) {
    ::close(socket);
}

bool waitReadable(Socket socket, int timeoutMs) {
    pollfd waiting{socket, POLLIN, 0};
    // A timeout and a poll error both give false.
    return ::poll(&waiting, 1, timeoutMs) > 0;
}

std::ptrdiff_t receiveSome(Socket socket, char* data, size_t size) {
    return ::recv(socket, data, size, 0);
}

bool sendAll(Socket socket, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        // send() may take only part of the data; the loop goes on with the rest.
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace testsupport
