#pragma once
// What a run asks of HTTP: a GET of the list or of a large file, a POST of a batch list, each
// body streamed to a receiver. One object serves one run, one request at a time, on the run's
// thread, and keeps its connections between requests. Implementations follow no redirects and
// send the user agent they were made with on every request.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The largest piece of a body handed to a receiver at once.
inline constexpr size_t kBodyPieceLimit = 16 * 1024;

// Below this rate a request counts as stalled: a server that trickles a few bytes a second
// would otherwise hold a headless run for ever.
inline constexpr long kStallBytesPerSecond = 1024;

struct HttpRequest {
    std::string url;
    // When set, the request is a POST of this form-encoded body; otherwise a GET.
    std::optional<std::string> form;
    // When above 0: connecting gives up after this many seconds, and the request fails once it
    // has received less than kStallBytesPerSecond a second for as long.
    int stallSeconds = 0;
    // The body is large (game files): reading the socket in large steps pays.
    bool largeBody = false;
};

struct HttpReceiver {
    // Once the response's headers are in, with the length it declares (-1: none); may be empty.
    std::function<void(int64_t length)> headersEnd;
    // Every piece of the body, in order, at most kBodyPieceLimit bytes; false ends the request
    // as failed.
    std::function<bool(const char* data, size_t n)> body;
};

struct HttpResult {
    // The response arrived whole and the receiver took all of it, whatever its status.
    bool ok = false;
    int status = 0; // the HTTP status; 0 when none came
    // When not ok: why, in the words of the library or the system (a refused connection, a
    // time-out, a body the receiver refused).
    std::string failure;
    std::string contentType; // the response's Content-Type, empty when none
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends `request` and streams the answer's body to `receiver`; returns once the request
    // has ended, whichever way.
    virtual HttpResult perform(const HttpRequest& request, const HttpReceiver& receiver) = 0;
};

// The platform's transport naming itself `userAgent`; null when it cannot be set up.
std::unique_ptr<HttpTransport> MakeHttpTransport(const std::string& userAgent);
