#include "CutProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace faulttest {

namespace {

using testsupport::sendAll;

// Where the body of the final answer starts in `head` (interim "100 Continue" answers are
// skipped), or -1 while the head is incomplete.
int64_t bodyStart(const std::string& head) {
    size_t from = 0;
    for (;;) {
        const size_t end = head.find("\r\n\r\n", from);
        if (end == std::string::npos)
            return -1;
        if (head.compare(from, 12, "HTTP/1.1 100") != 0)
            return static_cast<int64_t>(end + 4);
        from = end + 4;
    }
}

} // namespace

CutProxy::CutProxy(uint16_t upstreamPort, int lifetimeMs)
    : upstreamPort_(upstreamPort), loopback_(lifetimeMs, [this](int client) {
          relay(client);
          ::close(client);
      }) {}

void CutProxy::cutAfter(const std::string& match, int64_t bodyBytes, int times) {
    std::lock_guard lock(mutex_);
    rules_.push_back({match, bodyBytes, times});
}

std::vector<std::string> CutProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int64_t CutProxy::takeCut(const std::string& requestLine) {
    std::lock_guard lock(mutex_);
    requests_.push_back(requestLine);
    for (Rule& rule : rules_) {
        if (rule.times != 0 && requestLine.find(rule.match) != std::string::npos) {
            --rule.times;
            return rule.bodyBytes;
        }
    }
    return -1;
}

// One connection at a time: the launcher never has two requests open.
void CutProxy::relay(int client) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(upstreamPort_);
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }

    std::string request; // until the request line is known
    bool lineSeen = false;
    int64_t cut = -1; // body bytes to pass on, -1: all
    std::string head; // the answer until its body starts
    int64_t bodyAt = -1;
    int64_t bodySent = 0;
    char buffer[16384];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loopback_.stopping() && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0)
            continue;
        if (fds[0].revents) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            if (lineSeen) {
                if (!sendAll(upstream, buffer, static_cast<size_t>(got)))
                    break;
                continue;
            }
            request.append(buffer, static_cast<size_t>(got));
            const size_t eol = request.find("\r\n");
            if (eol == std::string::npos)
                continue;
            lineSeen = true;
            cut = takeCut(request.substr(0, eol));
            // One request per connection, so every request passes through the rules.
            request.insert(eol, "\r\nConnection: close");
            if (!sendAll(upstream, request.data(), request.size()))
                break;
        }
        if (fds[1].revents) {
            const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            const char* data = buffer;
            size_t size = static_cast<size_t>(got);
            if (bodyAt < 0) {
                head.append(buffer, static_cast<size_t>(got));
                bodyAt = bodyStart(head);
                if (bodyAt < 0) {
                    if (!sendAll(client, data, size))
                        break;
                    continue;
                }
                // Pass the head on; the body part of this read is counted below.
                const int64_t headInThisRead =
                    bodyAt - (static_cast<int64_t>(head.size()) - static_cast<int64_t>(got));
                if (!sendAll(client, data, static_cast<size_t>(headInThisRead)))
                    break;
                data += headInThisRead;
                size -= static_cast<size_t>(headInThisRead);
            }
            if (cut >= 0 && bodySent + static_cast<int64_t>(size) >= cut) {
                sendAll(client, data, static_cast<size_t>(cut - bodySent));
                ++cuts_;
                break;
            }
            if (!sendAll(client, data, size))
                break;
            bodySent += static_cast<int64_t>(size);
        }
    }
    // Closing without reading what is left resets the connection, as a broken link would.
    ::shutdown(client, SHUT_RDWR);
    ::close(upstream);
}

} // namespace faulttest
