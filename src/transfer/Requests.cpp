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

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

struct CurlText {
    char* text;
    explicit CurlText(char* t) : text(t) {}
    ~CurlText() { curl_free(text); }
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
};

// The failed request's box and status; the path is the first entry that did not arrive.
bool failDownload(TTransferThread* thr, CURL* handle, CURLcode result) {
    CloseOutput(thr, true);
    platform::showMessage(thr->pipeline().current()->path, "Unable to download...",
                          platform::MsgIcon::Error);
    // A cause the pipeline found (a write, a rename) is the root of the request's failure.
    if (thr->cause().empty())
        thr->NoteCause(RequestCause(thr, handle, result));
    thr->ShowStatus(StatusText::UpdateFailed);
    thr->Refresh();
    return false;
}

std::string escape(CURL* handle, const std::string& bytes) {
    CurlText escaped(curl_easy_escape(handle, bytes.data(), static_cast<int>(bytes.size())));
    return escaped.text ? std::string(escaped.text) : std::string();
}

// Text from the server or libcurl as it goes into a cause: ill-formed UTF-8 becomes U+FFFD.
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
// the failure is that answer's (the thread's address is its request's again).
bool failEarlierAnswer(TTransferThread* thr) {
    return failDownload(thr, nullptr, CURLE_WRITE_ERROR);
}

bool singleRequest(TTransferThread* thr, File* before) {
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return failDownload(thr, nullptr, CURLE_OUT_OF_MEMORY);
    thr->request.url = SingleRequestUrl(handle.get(), thr->settings.baseUrl, before->path);
    ReceiveFileData(handle.get(), thr);
    PrepareRequest(thr, handle.get());
    curl_easy_setopt(handle.get(), CURLOPT_URL, thr->request.url.c_str());
    ApplyStallTimeout(handle.get(), thr->settings);
    BeginAnswer(thr, before, true);
    CURLcode result = curl_easy_perform(handle.get());
    if (!EndAnswer(thr))
        result = CURLE_WRITE_ERROR;
    if (EarlierAnswerFailed(thr))
        return failEarlierAnswer(thr);
    if (AnswerDeferred(thr))
        return true;
    // A clean end without the whole stream (an empty body, say) is a failure as well.
    if (result != CURLE_OK || thr->pipeline().current() <= before)
        return failDownload(thr, handle.get(), result);
    return true;
}

bool batchSequence(TTransferThread* thr, std::vector<File>& entries, const File* first) {
    CURL* const curl = thr->request.curl;
    std::string list;
    thr->request.url = thr->settings.baseUrl + "download.php";
    curl_easy_reset(curl);
    ReceiveFileData(curl, thr);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    PrepareRequest(thr, curl);
    curl_easy_setopt(curl, CURLOPT_URL, thr->request.url.c_str());
    ApplyStallTimeout(curl, thr->settings);

    std::string retryPath;
    size_t i = static_cast<size_t>(first - entries.data());
    size_t start = i; // the batch's first entry
    uint32_t sum = 0;
    size_t count = 0;
    for (;;) {
        if (i + 1 >= entries.size()) {
            if (!SettleAnswers(thr))
                return failEarlierAnswer(thr);
            thr->ShowStatus(StatusText::MayStart);
            thr->Refresh();
            return true;
        }
        if (list.empty())
            start = i;
        sum += static_cast<uint32_t>(entries[i].size);
        list += TextToUtf8(entries[i].path);
        list += ".bz2*";
        ++count;
        if (sum <= kBatchLimit && i + 2 != entries.size() &&
            BatchHasRoom(count, list.size(), TextToUtf8(entries[i + 1].path))) {
            ++i;
            continue;
        }

        list.pop_back();
        const std::string packed = CompressList(list);
        CurlText escaped(curl_escape(packed.data(), static_cast<int>(packed.size())));
        const std::string body = std::string("files=") + (escaped.text ? escaped.text : "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        thr->request.error[0] = '\0';
        thr->request.bodyStart.clear();
        BeginAnswer(thr, &entries[start]);
        CURLcode result = curl_easy_perform(curl);
        if (!EndAnswer(thr))
            result = CURLE_WRITE_ERROR;
        list.clear();
        sum = 0;
        count = 0;
        if (EarlierAnswerFailed(thr))
            return failEarlierAnswer(thr);

        const size_t reached = static_cast<size_t>(thr->pipeline().current() - entries.data());
        if (result == CURLE_OK) {
            // Every stream of the batch must have arrived; the next batch starts where the
            // streams stopped.
            if (reached <= i)
                return failDownload(thr, curl, result);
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
        return failDownload(thr, curl, result);
    }
}

struct ManifestFetch {
    TTransferThread* thr;
    std::string* body;
    int64_t started = 0; // the request's start, for the average speed
};

// At the blank line that ends the response's headers the length, when the server sent one,
// becomes both bars' maxima.
size_t onManifestHeader(char* data, size_t size, size_t count, void* user) {
    const auto* fetch = static_cast<ManifestFetch*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n")
        return n;
    curl_off_t length = -1;
    if (curl_easy_getinfo(fetch->thr->request.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK ||
        length < 0)
        return n;
    fetch->thr->fields.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(
        length);
    fetch->thr->Refresh();
    return n;
}

size_t onManifestData(char* data, size_t size, size_t count, void* user) {
    const auto* fetch = static_cast<ManifestFetch*>(user);
    TTransferThread* thr = fetch->thr;
    const size_t n = size * count;
    // A list is small; an endless answer must not take the player's memory.
    if (n > kManifestLimit - fetch->body->size())
        return 0;
    fetch->body->append(data, n);
    const auto length = static_cast<int64_t>(fetch->body->size());
    char text[128];
    const int written = std::snprintf(text, sizeof text, "%.1lf MB of %.1f MB",
                                      static_cast<double>(length) * 0.000001,
                                      static_cast<double>(thr->totalBarMax()) * 0.000001);
    thr->fields.SetSizeText(std::string(text, static_cast<size_t>(std::max(written, 0))));
    thr->fields.SetFilePosition(length).SetTotalPosition(length);
    // The average since the request began.
    const double seconds =
        static_cast<double>(std::max<int64_t>(platform::tickCount() - fetch->started, 1)) /
        static_cast<double>(platform::tickFrequency);
    thr->fields.SetSpeedText(SpeedText(static_cast<double>(length) / seconds));
    thr->Refresh();
    return n;
}

} // namespace

bool FetchManifest(TTransferThread* thr, std::string& body, const char* name) {
    CURL* const curl = thr->request.curl;
    ManifestFetch fetch{thr, &body};
    thr->request.url = thr->settings.baseUrl + name;
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, thr->request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&fetch));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onManifestData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onManifestHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(&fetch));
    ApplyStallTimeout(curl, thr->settings);
    PrepareRequest(thr, curl);
    thr->SetSpeedLabelVisible(true);
    thr->fields.SetSpeedText(std::string());
    thr->Refresh();
    fetch.started = platform::tickCount();
    const CURLcode fetched = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    thr->request.manifestStatus = static_cast<int>(status);
    thr->request.bodyStart = body.substr(0, 256);
    if (fetched != CURLE_OK)
        thr->request.manifestCause = RequestCause(thr, curl, fetched);
    else if (status < 200 || status > 299)
        thr->request.manifestCause = RequestCause(thr, curl, fetched);
    curl_easy_reset(curl);
    return fetched == CURLE_OK;
}

void PrepareRequest(TTransferThread* thr, CURL* handle) {
    thr->request.error[0] = '\0';
    thr->request.bodyStart.clear();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, thr->request.error);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, QM_USER_AGENT);
}

std::string RequestCause(TTransferThread* thr, CURL* handle, CURLcode result) {
    std::string text = wellFormed(thr->request.url);
    long status = 0;
    if (handle)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0)
        text += ": HTTP " + std::to_string(status);
    if (result != CURLE_OK) {
        const char* detail =
            thr->request.error[0] ? thr->request.error : curl_easy_strerror(result);
        text += ": " + wellFormed(trimmed(detail));
    }
    // An error page in plain text says what went wrong on the server.
    const char* type = nullptr;
    if (handle && status >= 400 &&
        curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type &&
        std::string_view(type).starts_with("text/plain")) {
        const std::string_view start = thr->request.bodyStart;
        const std::string_view line = trimmed(start.substr(0, start.find('\n')));
        if (!line.empty())
            text += ": " + wellFormed(line);
    }
    return text;
}

std::string SingleRequestUrl(CURL* handle, const std::string& baseUrl, const std::string& path) {
    const std::string joined = baseUrl + escape(handle, TextToUtf8(LocalPath(path))) + ".bz2";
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
    if (!CreateDirectories(entries))
        return false;
    if (entries.empty()) {
        thr->ShowStatus(StatusText::AllUpToDate);
        thr->Refresh();
        return true;
    }
    EnsureGameFolder(thr->settings.appDir, thr->settings.gamePath);
    thr->SetTaskbarState(platform::TaskbarState::Normal);
    thr->fields.SetTotalPosition(0).SetTotalMax(total);
    thr->Refresh();
    thr->pipeline().StartPhase(entries.data(), total);
    // A deferred answer is the entry's alone: the next request is for the entry after it.
    File* next = thr->pipeline().current();
    while (next->size > kSingleRequestLimit) {
        if (!singleRequest(thr, next))
            return false;
        next = AnswerDeferred(thr) ? next + 1 : thr->pipeline().current();
    }
    return batchSequence(thr, entries, next);
}
