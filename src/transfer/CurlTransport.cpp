// The transport over libcurl: one easy handle per run, reset before every request so that no
// option of one request leaks into the next, while its connections are kept.
#include "transfer/HttpTransport.h"
#include "transfer/InternalCheck.h"

#include <curl/curl.h>

#include <string_view>
#include <utility>

namespace {

// libcurl's own piece size is what the pipeline's pieces are bounded by.
static_assert(kBodyPieceLimit == CURL_MAX_WRITE_SIZE);

// Its receive buffer for large bodies (its default is 16 KiB): fewer, larger reads from the
// socket. The body still arrives in pieces of at most kBodyPieceLimit.
constexpr long kLargeReceiveBuffer = 512 * 1024;

class CurlTransport final : public HttpTransport {
public:
    CurlTransport(CURL* handle, std::string userAgent)
        : handle_(handle), userAgent_(std::move(userAgent)) {}
    ~CurlTransport() override {
        curl_easy_cleanup(handle_);
        curl_global_cleanup();
    }
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpResult perform(const HttpRequest& request, const HttpReceiver& receiver) override {
        CURL* const h = handle_;
        curl_easy_reset(h);
        char error[CURL_ERROR_SIZE] = {};
        Call call{h, &receiver};
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&call));
        if (receiver.headersEnd) {
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
            curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&call));
        }
        if (request.form) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.form->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.form->c_str());
        }
        if (request.largeBody)
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kLargeReceiveBuffer);
        if (request.stallSeconds > 0) {
            const long seconds = request.stallSeconds;
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        const CURLcode code = curl_easy_perform(h);

        HttpResult result;
        result.ok = code == CURLE_OK;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        result.status = static_cast<int>(status);
        const char* type = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            result.contentType = type;
        if (!result.ok)
            result.failure = error[0] ? error : curl_easy_strerror(code);
        return result;
    }

private:
    struct Call {
        CURL* handle;
        const HttpReceiver* receiver;
    };

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        const auto* call = static_cast<Call*>(user);
        const size_t n = size * count;
        return call->receiver->body(data, n) ? n : 0;
    }

    // The blank line that ends the headers.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        const auto* call = static_cast<Call*>(user);
        const size_t n = size * count;
        const std::string_view line(data, n);
        if (line != "\r\n" && line != "\n")
            return n;
        curl_off_t length = -1;
        if (curl_easy_getinfo(call->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK)
            length = -1;
        call->receiver->headersEnd(length < 0 ? -1 : static_cast<int64_t>(length));
        return n;
    }

    CURL* handle_;
    std::string userAgent_;
};

} // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(const std::string& userAgent) {
    // Counted by libcurl: every transport's cleanup undoes its own initialisation.
    QM_INTERNAL_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0, "CurlTransport");
    CURL* handle = curl_easy_init();
    if (!handle) {
        curl_global_cleanup();
        return nullptr;
    }
    return std::make_unique<CurlTransport>(handle, userAgent);
}
