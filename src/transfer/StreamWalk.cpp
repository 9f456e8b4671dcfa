#include "StreamWalk.h"

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "transfer/InternalCheck.h"
#include "transfer/ProgressText.h"
#include "transfer/TransferThread.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr size_t kBlock = StreamSink::kBlock;

std::string systemCause(const std::string& path, int error) {
    return path + ": " + platform::errorText(error);
}

// Bytes shown as text, one character each (ISO 8859-1).
std::string latin1Text(const char* data, size_t n) {
    std::string text;
    text.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<unsigned char>(data[i]);
        if (ch < 0x80) {
            text += static_cast<char>(ch);
        } else {
            text += static_cast<char>(0xc0 | ch >> 6);
            text += static_cast<char>(0x80 | (ch & 0x3f));
        }
    }
    return text;
}

// What arrived instead of a stream, for the decoder's box: whatever a server sends there must
// read as data, never as a message of the game's own, so it is cut short and escaped.
constexpr size_t kShownBytes = 256;
std::string arrivedText(const char* data, size_t n) {
    std::string text = platform::escapeForLine(latin1Text(data, std::min(n, kShownBytes)));
    if (n > kShownBytes)
        text += "... (" + std::to_string(n) + " bytes)";
    return text;
}

} // namespace

StreamWalk::~StreamWalk() {
    endDecoder();
}

void StreamWalk::StartPhase(File* first, int64_t total) {
    current_ = first;
    received_ = sampleBytes_ = 0;
    total_ = total;
    sampleTick_ = platform::tickCount();
    digestMismatch_ = false;
}

void StreamWalk::showOutputFailure(bool first, const std::string& path) {
    const int error = errno;
    const std::string code = platform::lastErrorCode();
    thr_.NoteCause(systemCause(path, error));
    if (first)
        thr_.Message(thr_.StatusMessage(StatusText::FileInUse), code, platform::MsgIcon::Error);
    else
        thr_.Message(path, code, platform::MsgIcon::None, platform::MsgButtons::Ok);
}

bool StreamWalk::settle() {
    SinkOutcome found = sink_.Settle();
    bool placed = true;
    for (auto& [stream, matched] : found.judged) {
        lastDigestMatched_ = matched;
        if (!placed) {
            platform::removeFile(stream.temporary);
            continue;
        }
        if (!matched) {
            digestMismatch_ = true;
            thr_.Message("Hashes mismatch!", stream.path, platform::MsgIcon::Error);
            // A wrong copy never takes the real name: what was there stays.
            platform::removeFile(stream.temporary);
        } else if (!StreamSink::Place(stream.temporary, stream.target)) {
            showOutputFailure(stream.first, stream.path);
            placed = false;
        } else {
            thr_.FileFetched(stream.path, stream.bytes);
        }
    }
    // A stream whose write failed never reaches its digest comparison.
    if (found.failed || !placed)
        sink_.DropFinished();
    if (!found.failed)
        return placed;
    const WriteFailure& failure = found.failure;
    lastBzResult_ = failure.bzResult;
    errno = failure.error;
    const std::string code = platform::lastErrorCode();
    // A short write without an error number is a full disk in all but name.
    thr_.NoteCause(systemCause(current_ ? current_->path : std::string(),
                               failure.cause ? failure.cause : ENOSPC));
    thr_.Message("n = " + std::to_string(failure.written) +
                     ", sizeof(buffer) - strm.avail_out = " + std::to_string(failure.k),
                 code, platform::MsgIcon::Error);
    return false;
}

void StreamWalk::endDecoder() {
    if (decoderActive_)
        BZ2_bzDecompressEnd(&strm_);
    decoderActive_ = false;
}

void StreamWalk::startDecoder() {
    endDecoder();
    QM_INTERNAL_CHECK(BZ2_bzDecompressInit(&strm_, 0, 0) == BZ_OK, "Pipeline");
    decoderActive_ = true;
}

// Before a phase's first byte: its first output, digest and decoder, and the status.
bool StreamWalk::openFirstOutput() {
    File& entry = *current_;
    // A request that failed before any byte counted may have left the output open.
    sink_.Discard();
    if (!sink_.Open(FirstOutputName(entry.path), true)) {
        showOutputFailure(true, entry.path);
        return false;
    }
    sink_.StartDigest(entry);
    startDecoder();
    thr_.ShowStatusOf(StatusText::Downloading, entry.path);
    thr_.SetSizeLabelVisible(true);
    thr_.SetSpeedLabelVisible(true);
    thr_.fields().SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(std::string());
    thr_.Refresh();
    sampleBytes_ = 0;
    return true;
}

uint64_t StreamWalk::decodedBytes() const {
    return static_cast<uint64_t>(strm_.total_out_hi32) << 32 | strm_.total_out_lo32;
}

int64_t StreamWalk::streamBytesIn() const {
    return static_cast<int64_t>(static_cast<uint64_t>(strm_.total_in_hi32) << 32 |
                                strm_.total_in_lo32);
}

// The current stream decoded past the list's length for its entry (a bomb, or another file):
// nothing beyond the length is written, the output goes and the request is aborted.
bool StreamWalk::passedLength() {
    const File& entry = *current_;
    if (entry.isEnd() || entry.length == kUnknownLength ||
        decodedBytes() <= static_cast<uint64_t>(entry.length))
        return false;
    if (settle()) {
        lastDigestMatched_ = false;
        digestMismatch_ = true;
        const std::string path = entry.path;
        CloseOutput(true);
        thr_.Message("Hashes mismatch!", path, platform::MsgIcon::Error);
    }
    return true;
}

// After a stream ended: the next entry's output, digest and decoder, and its status.
bool StreamWalk::beginNext() {
    fresh_ = false;
    if (current_->isEnd())
        return true; // further input fails on the ended decoder
    File& next = *current_;
    if (!sink_.Open(next.path, false)) {
        const int error = errno;
        if (!settle())
            return false;
        errno = error;
        showOutputFailure(false, next.path);
        return false;
    }
    sink_.StartDigest(next);
    startDecoder();
    fresh_ = true;
    thr_.fields()
        .SetStatusText(thr_.StatusMessage(StatusText::Downloading) + next.path)
        .SetFilePosition(0)
        .SetFileMax(next.size);
    return true;
}

// At the end of the current entry's stream: its last k bytes are in the block just decoded.
// False when the request must abort.
bool StreamWalk::finishStream(unsigned k) {
    File& entry = *current_;
    if (!sink_.FinishStream(k, BZ_STREAM_END, entry.path, entry.exec,
                            static_cast<int64_t>(decodedBytes()))) {
        // As in place: the failed write is reported and the output stays open.
        settle();
        return false;
    }
    endDecoder();
    // Many tiny streams in one chunk: report before the writer's list of outcomes fills up.
    if (sink_.manyFinished() && !settle())
        return false;
    ++current_;
    return beginNext();
}

void StreamWalk::CloseOutput(bool removePartial) {
    sink_.Close(removePartial);
    fresh_ = false;
    endDecoder();
}

void StreamWalk::ReportProgress(size_t n) {
    received_ += static_cast<int64_t>(n);
    thr_.fields().SetTotalPosition(received_).SetFilePosition(streamBytesIn());
    thr_.fields().SetSizeText(SizeText(received_, total_));
    const int64_t now = platform::tickCount();
    if (now - sampleTick_ > platform::tickFrequency) {
        const double seconds =
            static_cast<double>(now - sampleTick_) / static_cast<double>(platform::tickFrequency);
        thr_.fields().SetSpeedText(
            SpeedText(static_cast<double>(received_ - sampleBytes_) / seconds));
        sampleTick_ = now;
        sampleBytes_ = received_;
    }
    thr_.Refresh();
}

size_t StreamWalk::Take(const char* data, size_t n) {
    if (!current_)
        return 0;
    if (received_ == 0 && !current_->isEnd() && !openFirstOutput())
        return 0;

    // Each decoded block goes to the writer at once; the decoder goes on in the next one.
    strm_.next_in = const_cast<char*>(data); // never written through
    strm_.avail_in = static_cast<unsigned>(n);
    while (strm_.avail_in > 0) {
        const unsigned a = strm_.avail_in;
        char* const block = sink_.NextBlock();
        fresh_ = false;
        strm_.next_out = block;
        strm_.avail_out = kBlock;
        lastBzResult_ = BZ2_bzDecompress(&strm_);
        const auto k = static_cast<unsigned>(kBlock - strm_.avail_out);
        switch (lastBzResult_) {
        case BZ_OK:
            if (passedLength())
                return 0;
            sink_.Submit(k, BZ_OK);
            break;
        case BZ_STREAM_END:
            if (passedLength() || !finishStream(k))
                return 0;
            break;
        case BZ_DATA_ERROR_MAGIC:
            if (!settle())
                return 0;
            // Not the start of a stream: keep the output and the digest so that a new request
            // beginning with this entry's stream continues the same file.
            endDecoder();
            startDecoder();
            received_ += static_cast<int64_t>(n - a);
            return 0;
        default: {
            const int result = lastBzResult_;
            if (!settle())
                return 0;
            CloseOutput(true);
            thr_.Message(arrivedText(data, n), "BZ_Error: " + std::to_string(result),
                         platform::MsgIcon::None, platform::MsgButtons::Ok);
            return 0;
        }
        }
    }
    // What a single pass would have shown by now, before the refresh.
    if (!settle())
        return 0;

    ReportProgress(n);
    return n;
}

bool StreamWalk::atStreamStart() const {
    return fresh_ && sink_.isOpen() && current_ && !current_->isEnd();
}

bool StreamWalk::Adopt(const std::string& copy, int64_t length) {
    // Earlier streams' outcomes come first.
    if (!settle())
        return false;
    sink_.Discard();
    endDecoder();
    lastDigestMatched_ = true;
    if (!StreamSink::Place(copy, sink_.target())) {
        showOutputFailure(false, current_->path);
        return false;
    }
    thr_.FileFetched(current_->path, length);
    ++current_;
    return beginNext();
}
