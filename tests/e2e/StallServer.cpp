/*
 * One thread takes loopback connections in turn and either answers them or parks them open, so the
 * client holds a live connection on which nothing more arrives. The constructor binds the listener
 * before it starts the thread, so the port is known once construction ends. The destructor sets
 * the stop flag and joins the thread before it closes the listener that thread polls. Parked
 * sockets belong to the serving loop, which closes them when it ends.
 */
#include "StallServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

namespace {

// The port stays zero in the bind, so the system picks a free one and getsockname reads it back.
// The caller closes the returned socket; on -1, `*port` is untouched.
int listenLoopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, a client that has hung up could end the whole test process with
        // SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

StallServer::StallServer(Mode mode, std::string manifest, int lifetimeMs)
    : mode_(mode), manifest_(std::move(manifest)), lifetimeMs_(lifetimeMs) {
    listener_ = listenLoopback(&port_);
    if (listener_ >= 0)
        thread_ = std::thread([this] { serve(); });
}

StallServer::~StallServer() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

std::string StallServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void StallServer::serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs_);
    // Connections held open without an answer, until the end.
    std::vector<int> held;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        pollfd wait{listener_, POLLIN, 0};
        // The 50 ms limit lets an idle loop notice the stop flag and the deadline.
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        if (mode_ == Mode::AtOnce) {
            held.push_back(connection);
            continue;
        }
        // The request's head; the first line decides.
        std::string request;
        char buffer[4096];
        // A head may come in pieces. After 2 s of silence or a close, whatever has arrived is
        // judged.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd in{connection, POLLIN, 0};
            if (::poll(&in, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        // The space after the name keeps "/files.xml.sig" from matching; that request stalls.
        if (request.starts_with("GET /files.xml ")) {
            sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                                "Connection: close\r\nContent-Length: " +
                                    std::to_string(manifest_.size()) + "\r\n\r\n" + manifest_);
            ::close(connection);
            continue;
        }
        // Promises 1000000 bytes and sends none; closing here would end the wait.
        sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: 1000000\r\n\r\n");
        held.push_back(connection);
    }
    for (const int fd : held)
        ::close(fd);
}

uint16_t ClosedPort() {
    uint16_t port = 0;
    const int fd = listenLoopback(&port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

} // namespace e2e
