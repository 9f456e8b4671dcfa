// The transport over WinHTTP, Windows' own HTTP client: it follows the system's proxy settings
// and checks certificates against the system's store as players' other programs do, and it
// needs no third-party library built for Windows, which keeps a cold CI run short. One session
// per transport, which keeps its connections between requests.
#include "transfer/HttpTransport.h"

#include "platform/Utf.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

#include <winhttp.h>

namespace {

// Its read size for large bodies: fewer, larger reads. The receiver still gets pieces of at
// most kBodyPieceLimit.
constexpr DWORD kLargeReadSize = 512 * 1024;

struct HandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring wide(std::string_view utf8) {
    const std::u16string text = platform::utf16FromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

// The system's words for `code`; WinHTTP's own codes (12xxx) are in winhttp.dll's message table.
std::string errorText(DWORD code) {
    const bool own = code >= WINHTTP_ERROR_BASE && code < WINHTTP_ERROR_BASE + 1000;
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                           (own ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM),
                       own ? GetModuleHandleW(L"winhttp.dll") : nullptr, code, 0,
                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text(buffer, buffer + length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u'.'))
        text.pop_back();
    if (!text.empty())
        return platform::utf8FromUtf16(text);
    // Where the system has no words (Wine has no message table), ours for what players meet.
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "Could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "Could not resolve the server's name";
    case ERROR_WINHTTP_TIMEOUT:
        return "The request timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection to the server was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return "The secure connection failed: the server's certificate was not accepted";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return "The server's certificate comes from an authority this system does not trust";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return "The server's certificate names another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return "The server's certificate has expired or is not valid yet";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server's answer is not valid HTTP";
    }
    return (own ? "WinHTTP error " : "Windows error ") + std::to_string(code);
}

// What a stalled request reads like, whichever way the stall showed.
std::string tooSlow(int seconds) {
    return "Operation too slow: less than " + std::to_string(kStallBytesPerSecond) +
           " bytes a second for " + std::to_string(seconds) + " seconds";
}

// A response header's value; empty when there is none.
std::string header(HINTERNET request, DWORD query) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::u16string value(bytes / sizeof(char16_t), u'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(bytes / sizeof(char16_t));
    return platform::utf8FromUtf16(value);
}

// The length the response declares, -1 when it declares none.
int64_t declaredLength(HINTERNET request) {
    const std::string text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    int64_t length = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    return error == std::errc() && end == text.data() + text.size() && length >= 0 ? length : -1;
}

// Fails a request once less than kStallBytesPerSecond a second arrived over a whole stall period.
// A silent server is WinHTTP's receive time-out; this catches one that trickles.
class StallWatch {
public:
    explicit StallWatch(int seconds) : period_(seconds) {}
    bool stalled(size_t bytes) {
        if (period_.count() <= 0)
            return false;
        bytes_ += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < period_)
            return false;
        if (bytes_ < static_cast<size_t>(kStallBytesPerSecond * period_.count()))
            return true;
        start_ = now;
        bytes_ = 0;
        return false;
    }

private:
    std::chrono::seconds period_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    size_t bytes_ = 0;
};

class WinHttpTransport final : public HttpTransport {
public:
    explicit WinHttpTransport(HINTERNET session) : session_(session) {}

    HttpResult perform(const HttpRequest& request, const HttpReceiver& receiver) override {
        HttpResult result;
        const auto fail = [&result](std::string why) {
            result.failure = std::move(why);
            return result;
        };
        // A wait that timed out under a stall bound is the stall itself.
        const auto failed = [&](DWORD code) {
            const bool timedOut = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
            return fail(timedOut && request.stallSeconds > 0 ? tooSlow(request.stallSeconds)
                                                             : errorText(code));
        };
        const std::wstring url = wide(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
            return failed(GetLastError());
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        // The query follows the path in the address.
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
        if (path.empty())
            path = L"/";
        HINTERNET connection = connectionTo(host, parts.nPort);
        if (!connection)
            return failed(GetLastError());

        const Handle call(
            WinHttpOpenRequest(connection, request.form ? L"POST" : L"GET", path.c_str(), nullptr,
                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        if (!call ||
            !WinHttpSetOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                              sizeof noRedirects) ||
            !setTimeouts(call.get(), request.stallSeconds))
            return failed(GetLastError());

        static const wchar_t kFormType[] = L"Content-Type: application/x-www-form-urlencoded\r\n";
        const DWORD formSize = request.form ? static_cast<DWORD>(request.form->size()) : 0;
        if (!WinHttpSendRequest(call.get(),
                                request.form ? kFormType : WINHTTP_NO_ADDITIONAL_HEADERS,
                                request.form ? DWORD(-1) : 0,
                                request.form ? const_cast<char*>(request.form->data()) : nullptr,
                                formSize, formSize, 0) ||
            !WinHttpReceiveResponse(call.get(), nullptr))
            return failed(GetLastError());

        DWORD status = 0;
        DWORD statusSize = sizeof status;
        if (WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                                WINHTTP_NO_HEADER_INDEX))
            result.status = static_cast<int>(status);
        result.contentType = header(call.get(), WINHTTP_QUERY_CONTENT_TYPE);
        const int64_t length = declaredLength(call.get());
        if (receiver.headersEnd)
            receiver.headersEnd(length);

        std::vector<char> buffer(request.largeBody ? kLargeReadSize : kBodyPieceLimit);
        StallWatch watch(request.stallSeconds);
        int64_t received = 0;
        for (;;) {
            // Waits for what has arrived rather than for a full buffer, so that a trickle is
            // seen as one.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(call.get(), &available))
                return failed(GetLastError());
            DWORD read = 0;
            if (available > 0 &&
                !WinHttpReadData(call.get(), buffer.data(),
                                 std::min(available, static_cast<DWORD>(buffer.size())), &read))
                return failed(GetLastError());
            if (read == 0)
                break;
            received += read;
            for (DWORD at = 0; at < read;) {
                const DWORD piece = std::min(read - at, static_cast<DWORD>(kBodyPieceLimit));
                if (!receiver.body(buffer.data() + at, piece))
                    return fail("The receiver refused the body");
                at += piece;
            }
            if (watch.stalled(read))
                return fail(tooSlow(request.stallSeconds));
        }
        // WinHTTP may end a body cut short as if it were whole.
        if (length >= 0 && received != length)
            return fail("The connection ended after " + std::to_string(received) + " of " +
                        std::to_string(length) + " bytes");
        result.ok = true;
        return result;
    }

private:
    // The connection handle for `host`:`port`, kept while requests go to the same server.
    HINTERNET connectionTo(const std::wstring& host, INTERNET_PORT port) {
        if (!connection_ || host != host_ || port != port_) {
            connection_.reset(WinHttpConnect(session_.get(), host.c_str(), port, 0));
            host_ = host;
            port_ = port;
        }
        return connection_.get();
    }

    // With a stall bound, resolving, connecting, sending and each wait for data give up after
    // it; without one, only connecting does (after WinHTTP's default), as the contract asks.
    static bool setTimeouts(HINTERNET call, int stallSeconds) {
        if (stallSeconds > 0) {
            const int ms = stallSeconds * 1000;
            DWORD responseMs = static_cast<DWORD>(ms);
            return WinHttpSetTimeouts(call, ms, ms, ms, ms) &&
                   WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs,
                                    sizeof responseMs);
        }
        for (DWORD option : {WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                             WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT}) {
            DWORD infinite = 0;
            if (!WinHttpSetOption(call, option, &infinite, sizeof infinite))
                return false;
        }
        return true;
    }

    Handle session_;
    Handle connection_;
    std::wstring host_;
    INTERNET_PORT port_ = 0;
};

} // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(const std::string& userAgent) {
    // The system's automatic proxy where it has one (Windows 8.1 on), else its default settings.
    const std::wstring agent = wide(userAgent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return nullptr;
    return std::make_unique<WinHttpTransport>(session);
}
