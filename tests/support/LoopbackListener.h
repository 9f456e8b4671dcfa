#pragma once
// What the test servers share: a listening TCP socket on 127.0.0.1 at a free port, the thread
// that accepts its connections, and sending and receiving on them. The socket calls are each
// system's own (LoopbackListener.cpp, win/LoopbackListener.cpp).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// A descriptor, or a Winsock SOCKET.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// The listening socket, or kNoSocket; `port` receives the port it got.
Socket openLoopbackListener(uint16_t& port);
// The next connection waiting on `listener`, or kNoSocket.
Socket acceptConnection(Socket listener);
void closeSocket(Socket socket);
// Whether `socket` has something to read (a connection, bytes, its end) within `timeoutMs`.
bool waitReadable(Socket socket, int timeoutMs);
// What one receive got: its byte count, 0 at the connection's end, below 0 on an error.
std::ptrdiff_t receiveSome(Socket socket, char* data, size_t size);
// Sends all of `data` unless the connection fails (no SIGPIPE when the peer has gone).
bool sendAll(Socket socket, const char* data, size_t size);

// A listener whose thread hands each connection to `handle`, one at a time; `handle` closes it.
// It stops after `lifetimeMs`, on stop() and in its destructor. Owners declare it last, so that
// the thread starts after and ends before their other members.
class LoopbackServer {
public:
    LoopbackServer(int lifetimeMs, std::function<void(Socket connection)> handle)
        : lifetimeMs_(lifetimeMs), handle_(std::move(handle)) {
        listener_ = openLoopbackListener(port_);
        if (listener_ != kNoSocket)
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
        if (listener_ != kNoSocket) {
            closeSocket(listener_);
            listener_ = kNoSocket;
        }
    }

private:
    void serve() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs_);
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            if (!waitReadable(listener_, 50))
                continue;
            const Socket connection = acceptConnection(listener_);
            if (connection != kNoSocket)
                handle_(connection);
        }
    }

    int lifetimeMs_;
    std::function<void(Socket)> handle_;
    Socket listener_ = kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace testsupport
