// The Winsock side of the loopback listener.
#include "support/LoopbackListener.h"

#include <algorithm>
#include <climits>
#include <winsock2.h>

namespace testsupport {

// Binds to port 0 so that the system picks a free port, then reads the chosen one back with
// getsockname. On failure it returns kNoSocket and leaves `port` as it was.
Socket openLoopbackListener(uint16_t& port) {
    // Once per process; the process's end cleans up.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    // A failed startup is remembered by the static, not retried, so later calls fail too.
    if (!started)
        return kNoSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (s == INVALID_SOCKET ||
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 16) != 0) {
        // Only a failed bind or listen leaves a socket to close.
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        return kNoSocket;
    }
    int length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return s;
}

Socket acceptConnection(Socket listener) {
    const SOCKET connection = ::accept(listener, nullptr, nullptr);
    return connection != INVALID_SOCKET ? connection : kNoSocket;
}

void closeSocket(Socket socket) {
    ::closesocket(socket);
}

bool waitReadable(Socket socket, int timeoutMs) {
    WSAPOLLFD waiting{socket, POLLRDNORM, 0};
    // A hang-up or error also counts as readable; the next receive tells them apart.
    return ::WSAPoll(&waiting, 1, timeoutMs) > 0;
}

// Returns 0 once the peer has closed its side and a negative value on failure.
std::ptrdiff_t receiveSome(Socket socket, char* data, size_t size) {
    return ::recv(socket, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}

// One send may take only part of the data, so it repeats with the rest.
bool sendAll(Socket socket, const char* data, size_t size) {
    while (size > 0) {
        const int sent = ::send(socket, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace testsupport
