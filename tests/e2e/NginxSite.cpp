/*
 * Runs a private nginx for a test: it writes a configuration into a temporary folder, starts nginx
 * as a child process and polls the port until a connection succeeds. The constructor does all of
 * this and does not throw on a failed step of its own; the running flag stays false and the error
 * text gathers what is known. The destructor ends the process while the folder still exists.
 */
#include "NginxSite.h"

#include "StallServer.h"

#include "platform/Files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace e2e {

namespace {

// One connection attempt, closed at once: success shows that something listens on the loopback
// port. SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The first executable `name` in these folders; empty when there is none.
std::string findExecutable(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

} // namespace

NginxSite::NginxSite(const std::string& serverBlock, const std::optional<Tls>& tls,
                     int lifetimeSeconds)
    : tls_(tls.has_value()) {
    const std::string nginx = findExecutable("nginx");
    // The port must be known before the configuration is written, as `listen` names it; 0 counts
    // as failure.
    port_ = ClosedPort();
    if (nginx.empty() || port_ == 0 || !dir_.isValid()) {
        error_ = "needs nginx, a free port and a temporary folder";
        return;
    }
    // With "daemon off" nginx stays in the foreground, so the process watched and stopped here
    // does not detach. `serverBlock` is pasted inside the server braces, after the listen and
    // certificate lines.
    const std::string& dir = dir_.path();
    // One process (no master), every path in the temporary folder.
    const std::string conf =
        "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
        "/error.log;\nevents { worker_connections 64; }\nhttp {\naccess_log off;\n"
        "client_body_temp_path " +
        dir + "/body;\nfastcgi_temp_path " + dir + "/fastcgi;\nproxy_temp_path " + dir +
        "/proxy;\nuwsgi_temp_path " + dir + "/uwsgi;\nscgi_temp_path " + dir +
        "/scgi;\nserver {\nlisten 127.0.0.1:" + std::to_string(port_) + (tls ? " ssl" : "") +
        ";\n" +
        (tls ? "ssl_certificate " + tls->certificate + ";\nssl_certificate_key " + tls->key + ";\n"
             : std::string()) +
        serverBlock + "\n}\n}\n";
    if (!platform::writeFileAtomic(dir + "/nginx.conf", conf)) {
        error_ = "cannot write the configuration";
        return;
    }
    testsupport::ChildProcess::Options options;
    options.mergeOutput = true;
    // `timeout` bounds nginx's life even if the test dies before the destructor runs: it sends a
    // termination signal after `lifetimeSeconds` and a kill five seconds later. The -e option sets
    // the error log for the time before the configuration is read.
    if (!process_.start("timeout",
                        {"--kill-after=5", std::to_string(lifetimeSeconds), nginx, "-p", dir, "-e",
                         dir + "/error.log", "-c", dir + "/nginx.conf"},
                        options))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends early when the process has exited, for instance over a bad server block, rather than
    // waiting out the ten seconds.
    while (std::chrono::steady_clock::now() < deadline && process_.isRunning()) {
        if (accepts(port_)) {
            running_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Also stops a process that started but never accepted a connection, since it asks the process and
// not `running_`.
NginxSite::~NginxSite() {
    if (!process_.isRunning())
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string NginxSite::baseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

// Joins every source, because `error_` is set only for failures before the start; later ones show
// in the process's output or the log.
std::string NginxSite::errorText() {
    const std::string logged = platform::readFile(dir_.path() + "/error.log").value_or("");
    return error_ + process_.errorString() + process_.standardOutput() + logged;
}

} // namespace e2e
