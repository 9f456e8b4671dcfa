#pragma once
// A real update server for tests: nginx + php-fpm serving a web root on 127.0.0.1.
//
//   NginxServer server(webRoot);              // starts server/serve-local.sh
//   ASSERT_TRUE(server.isRunning()) << server.errorText();
//   std::string base = server.baseUrl();      // "http://127.0.0.1:PORT/"
//   ...                                       // the destructor stops both servers
//
// The servers stop by themselves after `lifetimeSeconds`, and as soon as this process goes
// away (the script watches its standard input), so a crashed test leaves nothing running.
#include "support/ChildProcess.h"

#include <cstdint>
#include <string>

namespace testsupport {

class NginxServer {
public:
    // `phpFpm`: the program to run in place of the installed php-fpm (a wrapper that changes
    // PHP's settings, say).
    explicit NginxServer(const std::string& webRoot, int lifetimeSeconds = 300,
                         const std::string& phpFpm = std::string());
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool isRunning();
    std::string baseUrl() const { return baseUrl_; }
    uint16_t port() const { return port_; }
    // The script's diagnostics (nginx and php-fpm logs when the start failed).
    std::string errorText();

    // Stops both servers now; the destructor does the same.
    void stop();

private:
    ChildProcess process_;
    std::string baseUrl_;
    uint16_t port_ = 0;
};

} // namespace testsupport
