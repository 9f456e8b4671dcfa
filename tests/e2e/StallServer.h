#pragma once
// An update server that goes quiet, for the stall time-out: nginx always answers, this one
// stops sending. It listens on 127.0.0.1 on a free port, stops by itself after `lifetimeMs`
// and in its destructor.
//
//   StallServer server(StallServer::Mode::AfterManifest, manifestXml);
//   ... base address server.baseUrl() ...
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace e2e {

class StallServer {
public:
    enum class Mode {
        AtOnce,        // every request: connection accepted, not a byte sent
        AfterManifest, // files.xml answered; any other request: headers, then nothing
    };

    StallServer(Mode mode, std::string manifest, int lifetimeMs = 30000);
    ~StallServer();
    StallServer(const StallServer&) = delete;
    StallServer& operator=(const StallServer&) = delete;

    uint16_t port() const { return port_; }
    std::string baseUrl() const;

private:
    void serve();

    Mode mode_;
    std::string manifest_;
    int lifetimeMs_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 that nobody listens on (taken from the system, then let go).
uint16_t ClosedPort();

} // namespace e2e
