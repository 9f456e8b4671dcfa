/*
 * Runs a bash script as a child process that serves a web root, and takes the server's address
 * from the first line it prints. A failed start throws nothing: baseUrl_ stays empty, and
 * isRunning() then reports false even if the child lives.
 */
#include "support/NginxServer.h"

#include <regex>

namespace testsupport {

NginxServer::NginxServer(const std::string& webRoot, int lifetimeSeconds,
                         const std::string& phpFpm) {
    ChildProcess::Options options;
    if (!phpFpm.empty())
        options.environment.emplace_back("QM_PHP_FPM", phpFpm);
    if (!process_.start("bash",
                        {QM_SERVE_LOCAL_SCRIPT, "--until-eof", "--timeout",
                         std::to_string(lifetimeSeconds), "--", webRoot},
                        options))
        return;
    // The first line on standard output is the base address, printed once nginx answers.
    std::string line = process_.readLine(30000).value_or(std::string());
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    static const std::regex address("http://[^/:\\s]+:([0-9]{1,5})(/\\S*)?");
    std::smatch match;
    // Five digits at most keep stoi() from overflowing, but still let 99999 through, hence the
    // range check.
    if (std::regex_match(line, match, address)) {
        const int port = std::stoi(match[1].str());
        if (port > 0 && port <= 65535) {
            baseUrl_ = line;
            port_ = static_cast<uint16_t>(port);
        }
    }
}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::isRunning() {
    return !baseUrl_.empty() && process_.isRunning();
}

std::string NginxServer::errorText() {
    std::string text = process_.standardError();
    if (!process_.errorString().empty())
        text += process_.errorString() + "\n";
    return text;
}

void NginxServer::stop() {
    if (!process_.isRunning())
        return;
    process_.terminate();
    // The script gets 15 seconds to end after SIGTERM before it is killed, so stop() can block for
    // about 20 seconds.
    if (!process_.waitForFinished(15000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace testsupport
