#pragma once
// A TCP proxy in front of a test server that drops connections on demand: the answer to a
// matching request is passed on up to a given number of body bytes (counted after the
// answer's head), then both connections are closed, as when a network link breaks.
//
//   CutProxy proxy(upstreamPort);
//   proxy.cutAfter("download.php", 1234);   // next batch answer: head + 1234 body bytes
//   settings.baseUrl = proxy.baseUrl();
//
// It listens on 127.0.0.1 on a free port, stops by itself after `lifetimeMs`, and stops in
// its destructor.
#include "support/LoopbackListener.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace faulttest {

class CutProxy {
public:
    explicit CutProxy(uint16_t upstreamPort, int lifetimeMs = 120000);
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    std::string baseUrl() const { return loopback_.baseUrl(); }
    uint16_t port() const { return loopback_.port(); }
    void stop() { loopback_.stop(); }

    // The next `times` answers to requests whose request line contains `match` end after
    // `bodyBytes` bytes of body (chunk framing included, if the server uses it).
    void cutAfter(const std::string& match, int64_t bodyBytes, int times = 1);
    // Request lines seen, in order.
    std::vector<std::string> requests() const;
    // How many answers were cut.
    int cuts() const { return cuts_; }

private:
    struct Rule {
        std::string match;
        int64_t bodyBytes;
        int times;
    };
    void relay(int client);
    int64_t takeCut(const std::string& requestLine);

    uint16_t upstreamPort_;
    std::atomic<int> cuts_{0};
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<std::string> requests_;
    testsupport::LoopbackServer loopback_; // last: its thread uses the members above
};

} // namespace faulttest
