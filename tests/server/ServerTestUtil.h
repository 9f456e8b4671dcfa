#pragma once
// Helpers of the server suites: files, digests, bzip2, and an HTTP client that builds its
// requests the way the launcher does.
#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace servertest {

std::string readBytes(const std::string& path);
// Creates the folders on the way.
bool writeBytes(const std::string& path, const std::string& data);
// Copies a folder tree (files and folders only).
bool copyTree(const std::string& from, const std::string& to);
// Relative paths of the regular files below `dir`, "/" separators, sorted.
std::vector<std::string> filesBelow(const std::string& dir);

// `name` in the folders of $PATH (or in `folders` when given), or empty.
std::string findExecutable(const std::string& name, std::vector<std::string> folders = {});

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percentEncoded(const std::string& bytes);

// MD5 and SHA-256 as lower-case hex digits (implementations of their own, not the ones the
// tool uses).
std::string md5Hex(const std::string& data);
std::string sha256Hex(const std::string& data);

// Decodes the first bzip2 stream of `data`; `consumed` gets the bytes that stream took. With
// `maxOut` set, stops (false) once the output holds at least that many bytes.
bool bunzipOne(const std::string& data, std::string& out, int64_t& consumed, int64_t maxOut = -1);
std::string bzip2(const std::string& data);

// Writes a self-signed certificate for `commonName`, valid for `altName` ("DNS:..." or "IP:..."),
// and its key, as PEM files. Empty when that worked, otherwise openssl's error text.
std::string makeSelfSignedCertificate(const std::string& commonName, const std::string& altName,
                                      const std::string& certificate, const std::string& key);

struct HttpReply {
    bool ok = false; // the transfer worked (whatever the status)
    long status = 0;
    std::string body;
    std::string contentType;
    std::string headers; // the header lines of the answer, as sent

    // The value of the first header `name` (any case), or empty.
    std::string header(const std::string& name) const;
};

struct HttpOptions {
    std::string caFile;  // HTTPS: trust only this certificate
    std::string resolve; // "host:port:address", to reach a server by name on 127.0.0.1
    long timeoutSeconds = 60;
};

HttpReply httpGet(const std::string& url, const HttpOptions& options = {});
// POST with `fields` as the whole body (libcurl's default form content type).
HttpReply httpPost(const std::string& url, const std::string& fields,
                   const HttpOptions& options = {});
// The launcher's batch request: the list bzip2-compressed (block size 9), percent-encoded,
// after "files=".
HttpReply postBatch(const std::string& baseUrl, const std::string& list,
                    const HttpOptions& options = {});

// Connections to 127.0.0.1:`port` that each send the start of a request header and then a
// line now and then, never its end: what a slow-header attack holds open.
class SlowHeaderSenders {
public:
    // Tries `count` connections; those that connect within a few seconds are kept. Raises
    // this process's open-file limit when it is too low for them.
    SlowHeaderSenders(uint16_t port, int count);
    ~SlowHeaderSenders();
    SlowHeaderSenders(const SlowHeaderSenders&) = delete;
    SlowHeaderSenders& operator=(const SlowHeaderSenders&) = delete;

    int connected() const;
    // Sends one more header line on every connection the server has not closed or answered;
    // returns how many those are. The others are closed.
    int trickle();
    // Connects again where the server closed a connection, as an attacker keeps its count.
    void connectClosed();

private:
    uint16_t port_;
    std::vector<int> fds_; // -1: closed
    int lines_ = 0;
};

// Holds `count` slow-header connections to the server at `baseUrl` (http://127.0.0.1:PORT/)
// while asking it, three times, for files.xml (which must hold "<files/>") and for a batch of
// a.bz2 and sub\b.bz2 (which must hold "first" and "second"); then waits up to
// `headerSeconds` + 15 s for the server to drop the slow connections. Empty when all of it
// held, otherwise what failed first.
std::string slowHeaderSiege(const std::string& baseUrl, int count, int headerSeconds);
// The launcher's GET address for a manifest path: "/" separators, every other byte outside
// A-Z a-z 0-9 - . _ ~ percent-encoded, ".bz2" appended.
std::string getUrl(const std::string& baseUrl, const std::string& manifestPath);
// The same with the separators sent as "%2F", as for the launcher's own file.
std::string selfGetUrl(const std::string& baseUrl, const std::string& manifestPath);

// files.xml read back for checks: the elements after the stamp element.
struct Element {
    std::string name;
    std::string path;
    std::string hash;
    std::string size;
    bool once = false;
};
struct ParsedManifest {
    bool ok = false;
    std::string rootName;
    std::string stamp;
    std::vector<Element> elements; // in document order, "self" included
};
ParsedManifest parseManifest(const std::string& xml);

} // namespace servertest
