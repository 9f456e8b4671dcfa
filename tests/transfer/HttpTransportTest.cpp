// The transport's contract (transfer/HttpTransport.h) against an in-process server of canned
// answers, the same table for every system's transport.
#include "transfer/HttpTransport.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Socket;

constexpr char kAgent[] = "TransportTest/2.5 (contract)";
// The requests here set no content type themselves, so the transport has to supply this one for a
// form.
constexpr char kFormType[] = "application/x-www-form-urlencoded";
// headersEnd was never called.
constexpr int64_t kNoHeaders = -2;
// How long past its stall bound a stalled request may take to fail.
constexpr std::chrono::seconds kStallSlack{5};

// Every byte value, in an order that shows a piece lost or repeated.
std::string patterned(size_t size) {
    // 131 is odd, so i * 131 runs through all 256 values before repeating, and i / 251 shifts the
    // sequence by one every 251 bytes so that it does not simply recur every 256. Byte 251 is
    // (32,881 + 1) % 256 = 114, where the product alone would give 113.
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 251) % 256);
    return out;
}

// Sized for the answers below: four chunks of at most 30,000 bytes, or a connection cut after
// 50,000.
const std::string kLongBody = patterned(100'000);
// Twenty seconds at the trickle's rate.
const std::string kTrickleBody = patterned(160);
// Larger than a socket's first send: a transport has to send it in parts.
std::string longForm() {
    // Each round adds 21 bytes, so the form ends at 40,011. Its escapes, an encoded NUL and line
    // break among them, must arrive as written, neither decoded nor escaped again.
    std::string form = "files=";
    while (form.size() < 40'000)
        form += "a%2Bb%2A%5C%00+%0D%0A";
    return form;
}

// Answers by path, on connections kept open for the next request unless the answer ends them.
// Every request is recorded with the number of the connection it came on.
class CannedServer {
public:
    struct Seen {
        std::string method;
        // The path without its leading slash, so it compares directly with a row's path.
        std::string target;
        std::string userAgent;
        std::string contentType;
        std::string body;
        int connection = 0;
    };

    std::string url(const std::string& path) const { return loopback_.baseUrl() + path; }
    std::vector<Seen> seen() const {
        // Returns a copy made under the lock, because the server may still be appending while the
        // test reads.
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // Handles one connection until the client closes it, it stays idle too long, or an answer ends
    // it. Bytes read past one request stay in pending and begin the next.
    void serve(Socket connection) {
        const int number = ++connections_;
        std::string pending;
        Seen request;
        while (readRequest(connection, pending, request)) {
            request.connection = number;
            {
                // Recorded before the answer goes out, so a request is in the list by the time the
                // client has its result. The lock ends with this block; held through answer(), it
                // would block seen() for as long as a slow answer lasts.
                std::lock_guard lock(mutex_);
                seen_.push_back(request);
            }
            if (!answer(connection, request.target))
                break;
        }
        testsupport::closeSocket(connection);
    }

    // Waits for more of the request (up to two idle seconds between requests).
    bool receiveMore(Socket connection, std::string& pending) {
        const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!loopback_.stopping() && std::chrono::steady_clock::now() < idleEnd) {
            // Short waits let the loop notice stopping() and the idle limit soon. The limit starts
            // afresh with each call, so it bounds a pause and not a whole request.
            if (!testsupport::waitReadable(connection, 50))
                continue;
            char buffer[16384];
            const std::ptrdiff_t got = testsupport::receiveSome(connection, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(got));
            return true;
        }
        return false;
    }

    bool readRequest(Socket connection, std::string& pending, Seen& request) {
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore(connection, pending))
                return false;
        }
        // Keeps the line break of the last header, so the loop below finds an end for each line.
        // What remains in pending after the erase is the start of the body.
        const std::string head = pending.substr(0, headEnd + 2);
        pending.erase(0, headEnd + 4);
        // Clears what the previous request on this connection left; otherwise a GET after a POST
        // would seem to carry the form's content type.
        request = Seen{};
        const size_t space = head.find(' ');
        request.method = head.substr(0, space);
        // For "GET /file HTTP/1.1" the first space is at 3 and the next at 9: the target starts at
        // 5, past the slash, and is 9 - 3 - 2 = 4 characters long.
        request.target = head.substr(space + 2, head.find(' ', space + 1) - space - 2);
        size_t contentLength = 0;
        bool expectContinue = false;
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
            const size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            // Header names are case-insensitive, and transports differ in how they write them.
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "user-agent")
                request.userAgent = value;
            else if (name == "content-type")
                request.contentType = value;
            else if (name == "content-length")
                contentLength = std::stoul(value);
            else if (name == "expect")
                expectContinue = true;
        }
        // A client that sends Expect may hold back its body until it gets this interim answer, so
        // it has to go out before the wait for the body.
        if (expectContinue && !sendText(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
            return false;
        while (pending.size() < contentLength) {
            if (!receiveMore(connection, pending))
                return false;
        }
        // Takes just the declared length; bytes beyond it belong to the next request.
        request.body = pending.substr(0, contentLength);
        pending.erase(0, contentLength);
        return true;
    }

    static bool sendText(Socket connection, const std::string& bytes) {
        return testsupport::sendAll(connection, bytes.data(), bytes.size());
    }

    // The declared length tells the client where the body ends, so the connection can be used
    // again. The result is whether the send worked, which answer() passes on as whether to stay
    // open.
    static bool respond(Socket connection, const std::string& status, const std::string& headers,
                        const std::string& body) {
        return sendText(connection, "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // Whether the connection stays open for another request.
    bool answer(Socket connection, const std::string& target) {
        const std::string text = "Content-Type: text/plain; charset=utf-8\r\n";
        if (target == "file")
            return respond(connection, "200 OK", text, kLongBody);
        if (target == "form")
            return respond(connection, "200 OK", text, "taken\n");
        if (target == "missing")
            return respond(connection, "404 Not Found", "Content-Type: text/html\r\n",
                           "<p>no such file</p>\n");
        // The location is a path this server does answer, so a transport that followed it would
        // report 200 and leave a second request in the list.
        if (target == "moved")
            return respond(connection, "302 Found", "Location: /file\r\n", "moved\n");
        if (target == "chunked") {
            std::string chunks;
            // Chunk sizes are written in hexadecimal: three chunks of 7530 (30,000 bytes) and one
            // of 2710 (10,000). The zero-sized chunk sent after them ends the body without closing
            // the connection.
            for (size_t at = 0; at < kLongBody.size(); at += 30'000) {
                const std::string chunk = kLongBody.substr(at, 30'000);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                chunks += size + chunk + "\r\n";
            }
            return sendText(connection, "HTTP/1.1 200 OK\r\n" + text +
                                            "Transfer-Encoding: chunked\r\n\r\n" + chunks +
                                            "0\r\n\r\n");
        }
        if (target == "cut") {
            // Promises the full 100,000 bytes but sends half, and the false below closes the
            // connection, so the client can tell that the body is incomplete.
            sendText(connection, "HTTP/1.1 200 OK\r\n" + text +
                                     "Content-Length: " + std::to_string(kLongBody.size()) +
                                     "\r\n\r\n" + kLongBody.substr(0, kLongBody.size() / 2));
            return false;
        }
        // Two bytes every quarter second, or nothing at all after the headers, until the client
        // goes.
        const bool trickle = target == "trickle";
        bool ok = sendText(connection, "HTTP/1.1 200 OK\r\n" + text + "Content-Length: " +
                                           std::to_string(kTrickleBody.size()) + "\r\n\r\n");
        // In both modes the counter sets the duration: 160 bytes in steps of two are 80 rounds of
        // 250 ms, or 20 seconds, unless the client leaves first.
        for (size_t at = 0; ok && at < kTrickleBody.size() && !loopback_.stopping(); at += 2) {
            // The silent mode has no failing send to show that the client has gone. It watches for
            // the connection to become readable instead, which a close by the client causes.
            if (trickle)
                ok = sendText(connection, kTrickleBody.substr(at, 2));
            else if (testsupport::waitReadable(connection, 0))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    int connections_ = 0;
    // Declared last, so it is constructed after the mutex, list and counter that its handler uses,
    // and destroyed before them.
    testsupport::LoopbackServer loopback_{60000, [this](Socket c) { serve(c); }};
};

// What reached the receiver.
struct Received {
    int headersEndCalls = 0;
    // Starts at a value of its own, since -1 already means headers without a declared length.
    int64_t length = kNoHeaders;
    bool bodyBeforeHeaders = false;
    std::string body;
    int pieces = 0;
    size_t largestPiece = 0;
    bool refuse = false;

    // The callbacks hold a pointer to this object, so it must stay in place until perform() has
    // returned.
    HttpReceiver receiver() {
        HttpReceiver r;
        r.headersEnd = [this](int64_t n) {
            ++headersEndCalls;
            length = n;
        };
        r.body = [this](const char* data, size_t n) {
            // Once set it stays set, so a single early piece is enough to fail the check.
            bodyBeforeHeaders = bodyBeforeHeaders || headersEndCalls == 0;
            ++pieces;
            largestPiece = std::max(largestPiece, n);
            // A refused piece is kept too, so the test can still check that it begins the expected
            // body.
            body.append(data, n);
            return !refuse;
        };
        return r;
    }
};

// One row of the table. The defaults describe a plain GET answered with 200 and text, so a row
// names just what differs.
struct Case {
    const char* name;
    const char* path; // on the server; nullptr: a port nobody listens on
    std::optional<std::string> form = std::nullopt;
    int stallSeconds = 0;
    bool largeBody = false;
    bool refuseBody = false;
    // What the transport reports.
    bool ok = true;
    int status = 200;
    // The default suits the refused connection, where no headers arrive; rows that get headers
    // state their length.
    int64_t length = kNoHeaders;
    // The whole body a good run delivers; a failed one delivers a beginning of it at most.
    std::string body{};
    std::string contentType = "text/plain; charset=utf-8";
};

// These constants, the bodies above and the table below are initialized in the order they are
// written, so the table has to stay after everything it copies from.
const int64_t kLong = static_cast<int64_t>(kLongBody.size());
const int64_t kTrickle = static_cast<int64_t>(kTrickleBody.size());

// Initializers must follow the order of the members in Case. Names become test names, so they must
// be unique and made of letters and digits.
const Case kCases[] = {
    {.name = "GetWithDeclaredLength", .path = "file", .length = kLong, .body = kLongBody},
    {.name = "LargeBodyStillInBoundedPieces",
     .path = "file",
     .largeBody = true,
     .length = kLong,
     .body = kLongBody},
    {.name = "ChunkedWithoutLength", .path = "chunked", .length = -1, .body = kLongBody},
    {.name = "PostFormArrivesWhole",
     .path = "form",
     .form = longForm(),
     .length = 6,
     .body = "taken\n"},
    {.name = "NotFoundStillDeliversItsPage",
     .path = "missing",
     .status = 404,
     .length = 20,
     .body = "<p>no such file</p>\n",
     .contentType = "text/html"},
    {.name = "RedirectIsNotFollowed",
     .path = "moved",
     .status = 302,
     .length = 6,
     .body = "moved\n",
     .contentType = ""},
    {.name = "RefusedConnectionFails",
     .path = nullptr,
     .ok = false,
     .status = 0,
     .contentType = ""},
    {.name = "RefusedBodyFails",
     .path = "file",
     .refuseBody = true,
     .ok = false,
     .length = kLong,
     .body = kLongBody},
    {.name = "ConnectionCutMidBodyFails",
     .path = "cut",
     .ok = false,
     .length = kLong,
     .body = kLongBody},
    {.name = "TrickleFailsWithinTheStallBound",
     .path = "trickle",
     .stallSeconds = 1,
     .ok = false,
     .length = kTrickle,
     .body = kTrickleBody},
    {.name = "SilenceFailsWithinTheStallBound",
     .path = "silent",
     .stallSeconds = 1,
     .ok = false,
     .length = kTrickle,
     .body = ""},
};

// Test names and failures show the row by its name.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class HttpTransportContract : public testing::TestWithParam<Case> {};

// Runs one row: perform the request against a fresh server, compare the result and what the
// receiver got, then check what the server saw.
TEST_P(HttpTransportContract, Request) {
    const Case& c = GetParam();
    CannedServer server;
    std::string url;
    if (c.path) {
        url = server.url(c.path);
    } else {
        // Opening a listener yields a free port, and closing it again leaves a port where a
        // connection is refused.
        uint16_t port = 0;
        const Socket gone = testsupport::openLoopbackListener(port);
        ASSERT_NE(gone, testsupport::kNoSocket);
        testsupport::closeSocket(gone);
        url = "http://127.0.0.1:" + std::to_string(port) + "/file";
    }
    const std::unique_ptr<HttpTransport> transport = MakeHttpTransport(kAgent);
    ASSERT_TRUE(transport);
    Received got;
    got.refuse = c.refuseBody;
    HttpRequest request;
    request.url = url;
    request.form = c.form;
    request.stallSeconds = c.stallSeconds;
    request.largeBody = c.largeBody;

    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = transport->perform(request, got.receiver());
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result.ok, c.ok) << result.failure;
    // A failure text must be there exactly when the request failed. A 404 or 302 counts as ok,
    // because the answer arrived whole.
    EXPECT_EQ(result.failure.empty(), c.ok) << result.failure;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.contentType, c.contentType);
    // Together with the limit of one call below, this also settles whether headersEnd ran at all:
    // without a call the length is still kNoHeaders.
    EXPECT_EQ(got.length, c.length);
    EXPECT_LE(got.headersEndCalls, 1);
    EXPECT_FALSE(got.bodyBeforeHeaders);
    EXPECT_LE(got.largestPiece, kBodyPieceLimit);
    if (c.ok) {
        EXPECT_EQ(got.body.size(), c.body.size());
        EXPECT_TRUE(got.body == c.body);
    } else {
        // compare() clips the expected body to the length received, so an empty result passes,
        // while a wrong byte or a byte too many fails. In the silent row, whose body is empty, any
        // delivered byte fails.
        EXPECT_TRUE(c.body.compare(0, got.body.size(), got.body) == 0)
            << got.body.size() << " bytes that do not begin the answer";
    }
    if (c.refuseBody) {
        EXPECT_EQ(got.pieces, 1) << "pieces after the receiver refused";
    }
    if (c.stallSeconds > 0) {
        // One second plus the slack is six, well short of the 20 the answer would take, so waiting
        // for its end cannot pass as noticing the stall.
        EXPECT_LT(took, std::chrono::seconds(c.stallSeconds) + kStallSlack);
    }

    // What the server saw: this one request, as asked, naming the transport.
    const std::vector<CannedServer::Seen> seen = server.seen();
    if (!c.path)
        return;
    // A retry or a followed redirect would show up here as a second request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.form ? "POST" : "GET");
    EXPECT_EQ(seen[0].target, c.path);
    EXPECT_EQ(seen[0].userAgent, kAgent);
    // Compared as a bool, so a mismatch reports a byte count instead of printing a 40,000-byte
    // form.
    EXPECT_TRUE(seen[0].body == c.form.value_or("")) << seen[0].body.size() << " bytes arrived";
    if (c.form) {
        EXPECT_EQ(seen[0].contentType, kFormType);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HttpTransportContract, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// One transport's requests share a connection, and nothing of one request (a POST's form)
// reaches the next.
TEST(HttpTransport, KeepsItsConnectionBetweenRequests) {
    CannedServer server;
    const std::unique_ptr<HttpTransport> transport = MakeHttpTransport(kAgent);
    ASSERT_TRUE(transport);
    const std::string form = "files=one%2Atwo";
    // The order matters: a GET right after the POST would reveal a leftover form or content type,
    // and a request after the 404 shows that an error status does not cost the connection.
    for (const char* path : {"file", "form", "missing", "file"}) {
        HttpRequest request;
        request.url = server.url(path);
        // The conversion to std::string makes this compare text; two char pointers would compare
        // addresses.
        if (std::string(path) == "form")
            request.form = form;
        Received got;
        const HttpResult result = transport->perform(request, got.receiver());
        EXPECT_TRUE(result.ok) << path << ": " << result.failure;
    }
    const std::vector<CannedServer::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 4u);
    for (const CannedServer::Seen& request : seen) {
        // The server numbers connections from 1, so a second connection would show as 2.
        EXPECT_EQ(request.connection, 1) << request.target;
        EXPECT_EQ(request.userAgent, kAgent) << request.target;
    }
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, form);
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[2].body, "");
    EXPECT_EQ(seen[2].contentType, "");
}

} // namespace
