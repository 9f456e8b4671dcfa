#pragma once
// nginx alone, without PHP, with one server block that a test writes: answers the published
// set-up never gives on its own, such as a redirect or a certificate nobody trusts. It listens
// on 127.0.0.1 on a free port, stops by itself after `lifetimeSeconds` and in its destructor.
//
//   NginxSite site("location / { return 301 https://$host$request_uri; }");
//   ASSERT_TRUE(site.isRunning()) << site.errorText();
//   ... site.baseUrl() ...   // "http://127.0.0.1:PORT/", "https://..." with a certificate
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

#include <cstdint>
#include <optional>
#include <string>

namespace e2e {

class NginxSite {
public:
    struct Tls {
        std::string certificate; // PEM files
        std::string key;
    };

    explicit NginxSite(const std::string& serverBlock, const std::optional<Tls>& tls = std::nullopt,
                       int lifetimeSeconds = 120);
    ~NginxSite();
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;

    bool isRunning() const { return running_; }
    std::string baseUrl() const;
    // Why it did not start: nginx's own words.
    std::string errorText();

private:
    testutil::TempDir dir_;
    testsupport::ChildProcess process_;
    uint16_t port_ = 0;
    bool tls_ = false;
    bool running_ = false;
    std::string error_;
};

} // namespace e2e
