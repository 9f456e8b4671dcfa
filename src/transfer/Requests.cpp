#include "Requests.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "transfer/Directories.h"
#include "transfer/InternalCheck.h"
#include "transfer/Pipeline.h"
#include "transfer/ProgressText.h"
#include "transfer/TextConvert.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

// The failure of a request this side ended after the transport had nothing against it.
constexpr char kEndedHere[] = "Failed writing received data to disk/application";

void endedHere(RequestState& request) {
    if (!request.result.ok)
        return;
    request.result.ok = false;
    request.result.failure = kEndedHere;
    request.bodyRefused = true;
}

// The first bytes of an answer kept for its cause.
constexpr size_t kBodyStartBytes = 256;
// The most of a server's error text a cause quotes.
constexpr size_t kQuotedBytes = 200;

void keepBodyStart(RequestState& request, const char* data, size_t n) {
    if (request.bodyStart.size() < kBodyStartBytes)
        request.bodyStart.append(data, std::min(n, kBodyStartBytes - request.bodyStart.size()));
}

// The standard reason phrase of the statuses a server commonly answers a launcher with.
const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return nullptr;
    }
}

// The failed request's box and status; the path is the first entry that did not arrive.
bool failDownload(TTransferThread* thr) {
    thr->pipeline().CloseOutput(true);
    // A cause the pipeline found (a write, a rename) is the root of the request's failure.
    thr->NoteCause(thr->cause().empty() ? RequestCause(thr->request()) : thr->cause());
    thr->Message(thr->pipeline().current()->path, "Unable to download...",
                 platform::MsgIcon::Error);
    thr->ShowStatus(StatusText::UpdateFailed);
    thr->Refresh();
    return false;
}

// Text from the server or the transport as it goes into a cause: ill-formed UTF-8 becomes
// U+FFFD.
std::string wellFormed(std::string_view text) {
    return platform::isValidUtf8(text) ? std::string(text)
                                       : platform::utf8FromUtf16(platform::utf16FromUtf8(text));
}

bool isAsciiSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A request that failed because the single pass failed on the deferred answer before it:
// the failure is that answer's (the thread's address is its request's again), without the
// latest response's status.
bool failEarlierAnswer(TTransferThread* thr) {
    HttpResult& result = thr->request().result;
    result.status = 0;
    result.contentType.clear();
    endedHere(thr->request());
    return failDownload(thr);
}

bool singleRequest(TTransferThread* thr, File* before) {
    HttpRequest request;
    request.url = SingleRequestUrl(thr->settings().baseUrl, before->path, thr->events());
    thr->pipeline().BeginAnswer(before, true);
    FetchFileData(thr, request);
    if (!thr->pipeline().EndAnswer())
        endedHere(thr->request());
    if (thr->pipeline().earlierAnswerFailed())
        return failEarlierAnswer(thr);
    if (thr->pipeline().answerDeferred())
        return true;
    // A clean end without the whole stream (an empty body, say) is a failure as well.
    if (!thr->request().result.ok || thr->pipeline().current() <= before)
        return failDownload(thr);
    return true;
}

bool batchSequence(TTransferThread* thr, std::vector<File>& entries, const File* first) {
    std::string list;
    HttpRequest request;
    request.url = thr->settings().baseUrl + "download.php";

    std::string retryPath;
    size_t i = static_cast<size_t>(first - entries.data());
    size_t start = i; // the batch's first entry
    uint32_t sum = 0;
    size_t count = 0;
    for (;;) {
        if (i + 1 >= entries.size()) {
            if (!thr->pipeline().SettleAnswers())
                return failEarlierAnswer(thr);
            thr->ShowStatus(StatusText::MayStart);
            thr->Refresh();
            return true;
        }
        if (list.empty())
            start = i;
        sum += static_cast<uint32_t>(entries[i].size);
        list += TextToUtf8(entries[i].path, thr->events());
        list += ".bz2*";
        ++count;
        if (sum <= kBatchLimit && i + 2 != entries.size() &&
            BatchHasRoom(count, list.size(), TextToUtf8(entries[i + 1].path, thr->events()))) {
            ++i;
            continue;
        }

        list.pop_back();
        request.form = "files=" + PercentEncode(CompressList(list));
        thr->pipeline().BeginAnswer(&entries[start]);
        FetchFileData(thr, request);
        if (!thr->pipeline().EndAnswer())
            endedHere(thr->request());
        list.clear();
        sum = 0;
        count = 0;
        if (thr->pipeline().earlierAnswerFailed())
            return failEarlierAnswer(thr);

        const size_t reached = static_cast<size_t>(thr->pipeline().current() - entries.data());
        if (thr->request().result.ok) {
            // Every stream of the batch must have arrived; the next batch starts where the
            // streams stopped.
            if (reached <= i)
                return failDownload(thr);
            i = reached;
            continue;
        }
        if (thr->pipeline().lastBzResult() == BZ_DATA_ERROR_MAGIC &&
            thr->pipeline().current()->path != retryPath) {
            // The answer broke off where this entry's stream should begin: ask again from it.
            i = reached;
            retryPath = thr->pipeline().current()->path;
            continue;
        }
        return failDownload(thr);
    }
}

struct ManifestFetch {
    TTransferThread* thr;
    std::string* body;
    int64_t started = 0; // the request's start, for the average speed
};

// Once the response's headers are in, its length, when the server sent one, becomes both bars'
// maxima.
void onManifestHeaders(const ManifestFetch& fetch, int64_t length) {
    if (length < 0)
        return;
    fetch.thr->fields().SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(
        length);
    fetch.thr->Refresh();
}

bool onManifestData(const ManifestFetch& fetch, const char* data, size_t n) {
    TTransferThread* thr = fetch.thr;
    // A list is small; an endless answer must not take the player's memory.
    if (n > kManifestLimit - fetch.body->size()) {
        thr->request().bodyRefused = true;
        return false;
    }
    fetch.body->append(data, n);
    const auto length = static_cast<int64_t>(fetch.body->size());
    char text[128];
    const int written = std::snprintf(text, sizeof text, "%.1lf MB of %.1f MB",
                                      static_cast<double>(length) * 0.000001,
                                      static_cast<double>(thr->totalBarMax()) * 0.000001);
    thr->fields().SetSizeText(std::string(text, static_cast<size_t>(std::max(written, 0))));
    thr->fields().SetFilePosition(length).SetTotalPosition(length);
    // The average since the request began.
    const double seconds =
        static_cast<double>(std::max<int64_t>(platform::tickCount() - fetch.started, 1)) /
        static_cast<double>(platform::tickFrequency);
    thr->fields().SetSpeedText(SpeedText(static_cast<double>(length) / seconds));
    thr->Refresh();
    return true;
}

// The request through the thread's transport; a transport that could not be made fails it.
HttpResult perform(TTransferThread* thr, const HttpRequest& request, const HttpReceiver& receiver) {
    HttpTransport* const transport = thr->transport();
    HttpResult result;
    if (transport)
        result = transport->perform(request, receiver);
    else
        result.failure = "Out of memory";
    thr->request().result = result;
    return result;
}

} // namespace

bool FetchManifest(TTransferThread* thr, std::string& body, const char* name) {
    ManifestFetch fetch{thr, &body};
    HttpRequest request;
    request.url = thr->settings().baseUrl + name;
    request.stallSeconds = thr->settings().stallTimeoutSeconds;
    thr->request().url = request.url;
    thr->request().bodyRefused = false;
    body.clear();
    thr->SetSpeedLabelVisible(true);
    thr->fields().SetSpeedText(std::string());
    thr->Refresh();
    fetch.started = platform::tickCount();
    const HttpResult result =
        perform(thr, request,
                {[&fetch](int64_t length) { onManifestHeaders(fetch, length); },
                 [&fetch](const char* data, size_t n) { return onManifestData(fetch, data, n); }});
    thr->request().manifestStatus = result.status;
    thr->request().bodyStart = body.substr(0, kBodyStartBytes);
    if (!result.ok || !IsSuccessStatus(result.status))
        thr->request().manifestCause = RequestCause(thr->request());
    return result.ok;
}

HttpResult FetchFileData(TTransferThread* thr, HttpRequest request) {
    thr->request().url = request.url;
    thr->request().bodyStart.clear();
    thr->request().bodyRefused = false;
    request.stallSeconds = thr->settings().stallTimeoutSeconds;
    request.largeBody = true;
    return perform(thr, request, {{}, [thr](const char* data, size_t n) {
                                      keepBodyStart(thr->request(), data, n);
                                      if (thr->pipeline().OnFileData(data, n) == n)
                                          return true;
                                      thr->request().bodyRefused = true;
                                      return false;
                                  }});
}

std::string HttpStatusText(int status) {
    const char* phrase = reasonPhrase(status);
    return std::to_string(status) + (phrase ? std::string(" ") + phrase : std::string());
}

bool IsSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

std::string ServerText(const RequestState& request) {
    if (request.result.status < 400 ||
        !std::string_view(request.result.contentType).starts_with("text/plain"))
        return std::string();
    // One line: white space runs, line breaks among them, become one space.
    std::string text;
    for (const char ch : trimmed(request.bodyStart)) {
        if (!isAsciiSpace(ch))
            text += ch;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    if (text.size() <= kQuotedBytes)
        return wellFormed(text);
    // Cut where a UTF-8 sequence begins.
    size_t cut = kQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return wellFormed(std::string_view(text).substr(0, cut)) + "...";
}

std::string RequestCause(const RequestState& request) {
    const HttpResult& result = request.result;
    std::string text = wellFormed(request.url);
    if (result.status > 0)
        text += ": HTTP " + HttpStatusText(result.status);
    // The transport's words for an answer this side refused would blame the player's disk: an
    // error page is named by its status and text, other data by what it is.
    if (!result.ok && request.bodyRefused && (result.status == 0 || IsSuccessStatus(result.status)))
        text += ": what arrived does not match the list";
    else if (!result.ok && !request.bodyRefused)
        text += ": " + wellFormed(trimmed(result.failure));
    const std::string server = ServerText(request);
    if (!server.empty())
        text += ": " + server;
    return text;
}

std::string SingleRequestUrl(const std::string& baseUrl, const std::string& path,
                             platform::MessageSink& boxes) {
    const std::string joined = baseUrl + PercentEncode(TextToUtf8(LocalPath(path), boxes)) + ".bz2";
    std::string url;
    url.reserve(joined.size());
    for (size_t at = 0; at < joined.size();) {
        if (joined.compare(at, 3, "%2F") == 0) {
            url += '/';
            at += 3;
        } else {
            url += joined[at++];
        }
    }
    return url;
}

bool BatchHasRoom(size_t count, size_t listBytes, const std::string& next) {
    // The list sent has no separator after its last name.
    return count < kBatchEntries && listBytes + next.size() + 4 <= kBatchListBytes;
}

std::string CompressList(const std::string& list) {
    const auto length = static_cast<unsigned int>(list.size());
    auto capacity = static_cast<unsigned int>(static_cast<double>(length) * 1.01 + 1) + 600;
    std::string out(capacity, '\0');
    const int result = BZ2_bzBuffToBuffCompress(out.data(), &capacity,
                                                const_cast<char*>(list.data()), length, 9, 0, 0);
    QM_INTERNAL_CHECK(result == BZ_OK, "Requests");
    out.resize(capacity);
    return out;
}

void MoveLargeFirst(std::vector<File>& entries) {
    size_t k = 0;
    while (k < entries.size() && entries[k].size > kSingleRequestLimit)
        ++k;
    for (size_t j = k + 1; j < entries.size(); ++j) {
        if (entries[j].size > kSingleRequestLimit) {
            std::swap(entries[k], entries[j]);
            ++k;
        }
    }
}

bool DownloadFiles(TTransferThread* thr, std::vector<File>& entries, int64_t total) {
    if (!CreateDirectories(entries, thr->events()))
        return false;
    if (entries.empty()) {
        thr->ShowStatus(StatusText::AllUpToDate);
        thr->Refresh();
        return true;
    }
    EnsureGameFolder(thr->settings().appDir, thr->settings().gamePath, thr->events());
    thr->SetTaskbarState(platform::TaskbarState::Normal);
    thr->fields().SetTotalPosition(0).SetTotalMax(total);
    thr->Refresh();
    thr->pipeline().StartPhase(entries.data(), total);
    // A deferred answer is the entry's alone: the next request is for the entry after it.
    File* next = thr->pipeline().current();
    while (next->size > kSingleRequestLimit) {
        if (!singleRequest(thr, next))
            return false;
        next = thr->pipeline().answerDeferred() ? next + 1 : thr->pipeline().current();
    }
    return batchSequence(thr, entries, next);
}
