#pragma once
// What the test servers share: a listening TCP socket on 127.0.0.1 at a free port, the thread
// that accepts its connections, and sending on them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// The listening socket, or -1; `port` receives the port it got.
inline int openLoopbackListener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Sends all of `data` unless the connection fails (no SIGPIPE when the peer has gone).
inline bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// A listener whose thread hands each connection to `handle`, one at a time; `handle` closes it.
// It stops after `lifetimeMs`, on stop() and in its destructor. Owners declare it last, so that
// the thread starts after and ends before their other members.
class LoopbackServer {
public:
    LoopbackServer(int lifetimeMs, std::function<void(int connection)> handle)
        : lifetimeMs_(lifetimeMs), handle_(std::move(handle)) {
        listener_ = openLoopbackListener(port_);
        if (listener_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // For handlers that wait: true once stop() has been called.
    bool stopping() const { return stopping_; }
    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

private:
    void serve() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs_);
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                handle_(connection);
        }
    }

    int lifetimeMs_;
    std::function<void(int)> handle_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace testsupport
