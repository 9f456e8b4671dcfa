#pragma once
// An in-process update server for engine tests that can misbehave on demand. It serves a web
// root folder: GET of any file (files.xml, "<path>.bz2") and POST to "download.php" with
// "files=" and the percent-encoded, bzip2-compressed list ("a.bz2*dir\b.bz2"), answered by the
// listed files back to back. Every answer closes its connection.
//
//   testsupport::FaultServer server(webRoot);
//   server.setFault("files.xml", FaultServer::Fault::NoContentLength);
//   server.breakBatchAt("dir\\b.txt.bz2", 1);   // once: text instead of that stream, answer ends
//   settings.baseUrl = server.baseUrl();        // "http://127.0.0.1:PORT/"
//
// It listens on 127.0.0.1 on a free port, stops by itself after `lifetimeMs`, and stops in
// its destructor.
#include "support/LoopbackListener.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FaultServer {
public:
    enum class Fault {
        NotFound,        // 404 with an HTML error page
        NoContentLength, // body without a length header, ended by closing
        EmptyBody,       // 200 with no bytes
        DropMidBody,     // full length announced, half the body sent, connection dropped
        AppendGarbage,   // the body followed by bytes that are not bzip2 data
    };
    struct Request {
        std::string method;
        std::string target;            // decoded, without the leading "/"
        std::vector<std::string> list; // the names of a batch request
        std::string userAgent;         // the User-Agent header's value, empty without one
    };

    explicit FaultServer(std::string root, int lifetimeMs = 60000);
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string baseUrl() const { return loopback_.baseUrl(); }
    uint16_t port() const { return loopback_.port(); }
    void stop() { loopback_.stop(); }

    // `target` as requested: "files.xml", "download.php", "dir/a.bin.bz2". `times` < 0: always.
    void setFault(const std::string& target, Fault fault, int times = -1);
    // In batch answers: instead of the stream of `name` (as listed), a short text that is not
    // bzip2 data, and the answer ends there.
    void breakBatchAt(const std::string& name, int times = 1);
    // The same after the first `streams` streams of a batch answer.
    void breakBatchAfter(int streams, int times = 1);

    std::vector<Request> requests() const;

private:
    struct Rule {
        Fault fault;
        int times;
    };
    void serve(int connection);
    void handle(int connection);
    std::optional<Fault> takeFault(const std::string& target);
    bool takeBatchBreak(const std::string& name, int index);

    std::string root_;
    mutable std::mutex mutex_;
    std::map<std::string, Rule> faults_;
    std::map<std::string, int> breakAt_;
    int breakAfterStreams_ = -1;
    int breakAfterTimes_ = 0;
    std::vector<Request> requests_;
    LoopbackServer loopback_; // last: its thread uses the members above
};

// Test-time publishing: game files into a web root of ".bz2" files and a files.xml.
struct GameFile {
    GameFile(std::string path_, std::string content_, bool critical_ = false, bool once_ = false,
             std::optional<int64_t> size_ = std::nullopt)
        : path(std::move(path_)), content(std::move(content_)), critical(critical_), once(once_),
          size(size_) {}
    std::string path; // manifest form, backslash separators
    std::string content;
    bool critical = false;
    bool once = false;
    std::optional<int64_t> size; // the manifest's "size"; default: the compressed size
    bool exec = false;           // marked to carry execute bits
};

std::string Bz2Compress(const std::string& data);
std::string Md5Hex(const std::string& data);
std::string Sha256Hex(const std::string& data);
// An attribute value: the characters markup gives a meaning to as entities.
std::string htmlEscaped(const std::string& text);
// Writes "<root>/<path>.bz2" for every file and "<root>/files.xml" with `stamp`; returns the
// manifest text.
std::string Publish(const std::string& root, const std::string& stamp,
                    const std::vector<GameFile>& files);
// Writes a file, creating its folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

} // namespace testsupport
