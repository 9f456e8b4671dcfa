#include "Pipeline.h"

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "transfer/DecodeAhead.h"
#include "transfer/InternalCheck.h"
#include "transfer/ProgressText.h"
#include "transfer/Verifier.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr size_t kBlock = 65536;

// ---- The writer ------------------------------------------------------------------------------
// Decoding is the slow part of a download. The digest and the write of each decoded block run
// on one helper thread while the decoder fills the next block, in the order the blocks were
// decoded. Every decision stays on the engine thread and in the order of a single pass: before
// anything that can be seen (a box, a refresh) and before OnFileData returns, the engine thread
// waits for the writer and reports what it found (digest outcomes, a failed write) exactly where
// the single pass would have; a stream's output is closed only after all its bytes were written.
// The writer alone touches the digest context.

constexpr int kSlots = 4;
constexpr int kJobs = 4 * kSlots;

struct Job {
    enum Kind { StartDigest, Data, Finish } kind = Data;
    int slot = 0;
    unsigned k = 0;
    int fd = -1;
    int bzResult = BZ_OK;
    const File* entry = nullptr; // StartDigest: whose bytes follow
};

// A write that failed, as the box reports it.
struct WriteFailure {
    uint64_t seq = 0;
    int64_t written = 0;
    unsigned k = 0;
    int error = 0;
    int bzResult = BZ_OK;
    int cause = 0; // the system's error for the diagnostic (the box keeps `error`)
};

struct Writer {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable progress;
    std::array<Job, kJobs> jobs{};
    uint64_t submitted = 0; // jobs handed over
    uint64_t written = 0;   // jobs whose bytes are written (or skipped after a failure)
    uint64_t done = 0;      // jobs completely handled
    bool writerSleeping = false;
    bool engineWaiting = false;
    bool stopping = false; // the pipeline is going: the writer ends once it has caught up
    bool failed = false;
    WriteFailure failure;
    // Whether finished streams matched, in order, until the engine takes the verdicts.
    std::array<bool, kJobs> digests{};
    uint64_t digestsMade = 0;

    // Engine side.
    uint64_t digestsTaken = 0;
    std::array<uint64_t, kSlots> slotJob{}; // the job that last used each block (1-based)
    int nextSlot = 0;
    alignas(64) char blocks[kSlots][kBlock];
};

// Records a failed or short write of k bytes; false then.
bool writeBlock(Writer& w, int fd, const char* data, unsigned k, int bzResult, uint64_t seq) {
    const int64_t n = platform::writeSome(fd, {data, k});
    if (n == static_cast<int64_t>(k))
        return true;
    const int error = errno;
    // A short write carries no error number; the rest, written once more, names the cause.
    int cause = error;
    if (n >= 0)
        cause = platform::writeSome(fd, {data + n, k - static_cast<size_t>(n)}) < 0 ? errno : 0;
    std::lock_guard lock(w.mutex);
    w.failed = true;
    w.failure = WriteFailure{seq, n < 0 ? 0 : n, k, error, bzResult, cause};
    return false;
}

// A job without an output (fd -1) only feeds the digest: its bytes were written already.
void writeAll(Writer& w, const Job& job, const char* data, uint64_t seq) {
    if (job.k == 0 || job.fd < 0)
        return;
    writeBlock(w, job.fd, data, job.k, job.bzResult, seq);
}

// Streams whose last bytes went to the writer and whose digest is still to be compared, oldest
// first.
struct PendingVerdict {
    std::string path;
    std::string temporary; // where the stream was written
    std::string target;    // where it goes once it matched
    bool first = false;    // the phase's first output: its failure shows the "file in use" box
    int64_t bytes = 0;     // the decoded length
};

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

// The box for an output that cannot be created or put in place; errno tells why.
void showOutputFailure(TTransferThread* thr, bool first, const std::string& path) {
    const int error = errno;
    const std::string code = platform::lastErrorCode();
    thr->NoteCause(systemCause(path, error));
    if (first)
        thr->Message(thr->StatusMessage(StatusText::FileInUse), code, platform::MsgIcon::Error);
    else
        thr->Message(path, code, platform::MsgIcon::None, platform::MsgButtons::Ok);
}

} // namespace

// The answer being received while streams are decoded ahead (BeginAnswer).
struct Answer {
    bool active = false;
    // Received bytes from `head` on are not yet taken by the single pass. Once a job holds the
    // whole buffer (`shared`), a change goes to a copy.
    std::shared_ptr<std::string> pending = std::make_shared<std::string>();
    bool shared = false;
    int64_t head = 0;
    int64_t consumed = 0;           // answer offset of pending[head]
    int64_t streamStart = 0;        // answer offset where the single pass's current stream began
    const File* cutEntry = nullptr; // the next stream to cut, at `cutAt`
    int64_t cutAt = 0;
    int64_t cutBytes = 0;                       // input held by the jobs below
    bool single = false;                        // the answer to a large entry's own request
    std::deque<std::shared_ptr<AheadJob>> jobs; // in list order
};

// The answer of a large entry's own request, complete and still being decoded by a worker
// while the next request's answer arrives: the single pass takes it before that answer.
struct Deferred {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<AheadJob> job;
    std::string url; // of its request
};

namespace {

// Received bytes the single pass may leave untaken before it waits for the workers, and the
// room the buffer keeps beyond them.
constexpr int64_t kPendingBytes = 32 * 1024 * 1024;
constexpr int64_t kPendingSlack = 512 * 1024;

int64_t pendingSize(const Answer& a) {
    return static_cast<int64_t>(a.pending->size());
}

// The received bytes, with room for `n` more: what the single pass took is dropped first
// rather than the buffer grown, and a buffer a job holds is left to it (only the untaken rest
// is copied).
std::string& writablePending(Answer& a, size_t n) {
    if (a.shared) {
        a.pending = std::make_shared<std::string>(a.pending->substr(static_cast<size_t>(a.head)));
        a.shared = false;
        a.head = 0;
    } else if (a.head > 0 && a.pending->size() + n > a.pending->capacity()) {
        a.pending->erase(0, static_cast<size_t>(a.head));
        a.head = 0;
    }
    // Grown by doubling, but not past what the single pass may leave untaken.
    const size_t needed = a.pending->size() + n;
    if (needed > a.pending->capacity()) {
        constexpr auto most = static_cast<size_t>(kPendingBytes + kPendingSlack);
        a.pending->reserve(std::max(needed, std::min(2 * a.pending->capacity(), most)));
    }
    return *a.pending;
}

// Received bytes held in memory: the answer's buffer, the streams' copies the workers hold
// (one may share the buffer) and a deferred answer.
int64_t heldBytes(const Answer& a, const std::optional<Deferred>& deferred) {
    const auto buffer = static_cast<int64_t>(a.pending->capacity());
    int64_t held = buffer + a.cutBytes - (a.shared ? pendingSize(a) : 0);
    if (deferred && deferred->bytes != a.pending)
        held += static_cast<int64_t>(deferred->bytes->size());
    return held;
}

} // namespace

struct StreamPipeline::Parts {
    File* current = nullptr; // entry being transferred; none until a phase starts
    int64_t received = 0;
    int64_t total = 0;
    int64_t sampleTick = 0; // the speed's latest sample: when, and `received` then
    int64_t sampleBytes = 0;
    bool digestMismatch = false;
    bool lastDigestMatched = true;
    int lastBzResult = BZ_OK;
    int file = -1;            // the open output's descriptor, -1 when none
    std::string filePath;     // where `file` was opened (a temporary), removed on failure
    std::string fileTarget;   // the name the output takes once its stream ended and matched
    bool fileIsFirst = false; // the open output is the phase's first
    bz_stream strm{};
    bool decoderActive = false;
    // The current output was opened at a stream start and has had no byte yet.
    bool fresh = false;
    Answer answer;
    std::optional<Deferred> deferred;
    bool deferredFailed = false;        // the single pass failed on a deferred answer
    std::unique_ptr<DecodeAhead> ahead; // started with the first answer that uses it
    int64_t peakHeld = 0;               // the most heldBytes() of the phase
    Verifier verifier;                  // the writer's alone
    std::deque<PendingVerdict> verdicts;
    Writer w;
    std::thread writer;
};

namespace {

using Parts = StreamPipeline::Parts;

void writerLoop(Parts& p) {
    Writer& w = p.w;
    for (;;) {
        Job job;
        uint64_t seq;
        bool skip;
        {
            std::unique_lock lock(w.mutex);
            while (w.done == w.submitted) {
                if (w.stopping)
                    return;
                w.writerSleeping = true;
                w.work.wait(lock);
                w.writerSleeping = false;
            }
            seq = w.done + 1;
            job = w.jobs[w.done % kJobs];
            // After a failed write nothing more is written or hashed until the engine has
            // reported it.
            skip = w.failed;
        }
        const char* data = w.blocks[job.slot];
        bool matched = false;
        if (!skip) {
            switch (job.kind) {
            case Job::StartDigest:
                p.verifier.Start(Expected::Of(*job.entry));
                break;
            case Job::Data:
                p.verifier.Add(data, job.k);
                writeAll(w, job, data, seq);
                break;
            case Job::Finish: {
                // The bytes first: the engine closes the output as soon as they are written.
                writeAll(w, job, data, seq);
                {
                    std::lock_guard lock(w.mutex);
                    w.written = seq;
                    if (w.engineWaiting)
                        w.progress.notify_one();
                    if (w.failed)
                        break;
                }
                p.verifier.Add(data, job.k);
                matched = p.verifier.Finish();
                break;
            }
            }
        }
        std::lock_guard lock(w.mutex);
        if (job.kind == Job::Finish && !skip && !w.failed) {
            w.digests[w.digestsMade++ % kJobs] = matched;
        }
        w.written = seq;
        w.done = seq;
        if (w.engineWaiting)
            w.progress.notify_one();
    }
}

uint64_t submit(Parts& p, const Job& job) {
    Writer& w = p.w;
    std::unique_lock lock(w.mutex);
    while (w.submitted - w.done >= kJobs) {
        w.engineWaiting = true;
        w.progress.wait(lock);
        w.engineWaiting = false;
    }
    w.jobs[w.submitted % kJobs] = job;
    ++w.submitted;
    if (w.writerSleeping)
        w.work.notify_one();
    return w.submitted;
}

// Waits until job `seq` is written (`fullyDone` false) or completely handled.
void waitFor(Parts& p, uint64_t seq, bool fullyDone) {
    Writer& w = p.w;
    std::unique_lock lock(w.mutex);
    const auto reached = [&] { return (fullyDone ? w.done : w.written) >= seq; };
    while (!reached()) {
        w.engineWaiting = true;
        w.progress.wait(lock);
        w.engineWaiting = false;
    }
}

// A free block for the decoder's next step.
char* nextBlock(Parts& p) {
    Writer& w = p.w;
    const int slot = w.nextSlot;
    if (w.slotJob[slot] != 0)
        waitFor(p, w.slotJob[slot], true);
    return w.blocks[slot];
}

// Hands the block just decoded to the writer.
uint64_t submitBlock(Parts& p, Job::Kind kind, unsigned k, int fd, int bzResult) {
    Writer& w = p.w;
    const int slot = w.nextSlot;
    w.nextSlot = (slot + 1) % kSlots;
    const uint64_t seq = submit(p, Job{kind, slot, k, fd, bzResult});
    w.slotJob[slot] = seq;
    return seq;
}

void startDigest(Parts& p, const File& entry) {
    submit(p, Job{Job::StartDigest, 0, 0, -1, BZ_OK, &entry});
}

// Waits for the writer and reports, in order, what a single pass would have reported by now:
// the digest outcome of every finished stream, then a failed write. False after a failed write
// (its box shown): the request must be aborted.
bool settle(TTransferThread* thr) {
    Parts& p = thr->pipeline().parts();
    Writer& w = p.w;
    uint64_t submitted;
    {
        std::lock_guard lock(w.mutex);
        submitted = w.submitted;
    }
    waitFor(p, submitted, true);
    std::array<bool, kJobs> made{};
    size_t count;
    bool failed;
    WriteFailure failure;
    {
        std::lock_guard lock(w.mutex);
        count = static_cast<size_t>(w.digestsMade - w.digestsTaken);
        for (size_t i = 0; i < count; ++i) {
            made[i] = w.digests[(w.digestsTaken + i) % kJobs];
        }
        w.digestsTaken = w.digestsMade;
        failed = w.failed;
        failure = w.failure;
        w.failed = false;
    }
    bool placed = true;
    for (size_t i = 0; i < count && !p.verdicts.empty(); ++i) {
        PendingVerdict v = std::move(p.verdicts.front());
        p.verdicts.pop_front();
        p.lastDigestMatched = made[i];
        if (!placed) {
            platform::removeFile(v.temporary);
            continue;
        }
        if (!p.lastDigestMatched) {
            p.digestMismatch = true;
            thr->Message("Hashes mismatch!", v.path, platform::MsgIcon::Error);
            // A wrong copy never takes the real name: what was there stays.
            platform::removeFile(v.temporary);
        } else if (!platform::renameFile(v.temporary, v.target)) {
            const int error = errno;
            platform::removeFile(v.temporary);
            errno = error;
            showOutputFailure(thr, v.first, v.path);
            placed = false;
        } else {
            thr->FileFetched(v.path, v.bytes);
        }
    }
    // A stream whose write failed never reaches its digest comparison.
    for (const PendingVerdict& v : p.verdicts)
        if (failed || !placed)
            platform::removeFile(v.temporary);
    if (failed || !placed)
        p.verdicts.clear();
    if (!placed && !failed)
        return false;
    if (!failed)
        return true;
    p.lastBzResult = failure.bzResult;
    errno = failure.error;
    const std::string code = platform::lastErrorCode();
    // A short write without an error number is a full disk in all but name.
    thr->NoteCause(systemCause(p.current ? p.current->path : std::string(),
                               failure.cause ? failure.cause : ENOSPC));
    thr->Message("n = " + std::to_string(failure.written) +
                     ", sizeof(buffer) - strm.avail_out = " + std::to_string(failure.k),
                 code, platform::MsgIcon::Error);
    return false;
}

void endDecoder(Parts& p) {
    if (p.decoderActive)
        BZ2_bzDecompressEnd(&p.strm);
    p.decoderActive = false;
}

void startDecoder(Parts& p) {
    endDecoder(p);
    QM_INTERNAL_CHECK(BZ2_bzDecompressInit(&p.strm, 0, 0) == BZ_OK, "Pipeline");
    p.decoderActive = true;
}

// The output goes to a temporary beside `name`; it takes the real name once it matched.
bool openOutput(Parts& p, const std::string& name, bool first) {
    const std::string target = FsPath(name);
    const std::string temporary = TemporaryName(target);
    const int fd = platform::openFile(temporary, platform::OpenFor::Replace);
    if (fd < 0)
        return false;
    p.file = fd;
    p.filePath = temporary;
    p.fileTarget = target;
    p.fileIsFirst = first;
    return true;
}

// Before a phase's first byte: its first output, digest and decoder, and the status.
bool openFirstOutput(TTransferThread* thr) {
    Parts& p = thr->pipeline().parts();
    File& entry = *p.current;
    // A request that failed before any byte counted may have left the output open.
    if (p.file >= 0) {
        platform::closeFile(p.file);
        p.file = -1;
        platform::removeFile(p.filePath);
        p.filePath.clear();
    }
    if (!openOutput(p, FirstOutputName(entry.path), true)) {
        showOutputFailure(thr, true, entry.path);
        return false;
    }
    startDigest(p, entry);
    startDecoder(p);
    thr->ShowStatusOf(StatusText::Downloading, entry.path);
    thr->SetSizeLabelVisible(true);
    thr->SetSpeedLabelVisible(true);
    thr->fields.SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(std::string());
    thr->Refresh();
    p.sampleBytes = 0;
    return true;
}

uint64_t decodedBytes(const Parts& p) {
    return static_cast<uint64_t>(p.strm.total_out_hi32) << 32 | p.strm.total_out_lo32;
}

// The current stream decoded past the list's length for its entry (a bomb, or another file):
// nothing beyond the length is written, the output goes and the request is aborted.
bool passedLength(TTransferThread* thr) {
    Parts& p = thr->pipeline().parts();
    const File& entry = *p.current;
    if (entry.isEnd() || entry.length == kUnknownLength ||
        decodedBytes(p) <= static_cast<uint64_t>(entry.length))
        return false;
    if (settle(thr)) {
        p.lastDigestMatched = false;
        p.digestMismatch = true;
        const std::string path = entry.path;
        CloseOutput(thr, true);
        thr->Message("Hashes mismatch!", path, platform::MsgIcon::Error);
    }
    return true;
}

// After a stream ended: the next entry's output, digest and decoder, and its status.
bool beginNext(TTransferThread* thr) {
    Parts& p = thr->pipeline().parts();
    p.fresh = false;
    if (p.current->isEnd())
        return true; // further input fails on the ended decoder
    File& next = *p.current;
    if (!openOutput(p, next.path, false)) {
        const int error = errno;
        if (!settle(thr))
            return false;
        errno = error;
        showOutputFailure(thr, false, next.path);
        return false;
    }
    startDigest(p, next);
    startDecoder(p);
    p.fresh = true;
    thr->fields.SetStatusText(thr->StatusMessage(StatusText::Downloading) + next.path)
        .SetFilePosition(0)
        .SetFileMax(next.size);
    return true;
}

// At the end of the current entry's stream: its last k bytes are in `block`, the
// block just decoded. False when the request must abort.
bool finishStream(TTransferThread* thr, const char* block, unsigned k) {
    Parts& p = thr->pipeline().parts();
    Writer& w = p.w;
    bool writerIdle;
    {
        std::lock_guard lock(w.mutex);
        writerIdle = w.done == w.submitted && !w.failed;
    }
    bool writeFailed;
    if (writerIdle) {
        // Every earlier byte of this output is written: the last ones go out from here, which
        // spares a hand-over per file, and the writer only completes the digest.
        writeFailed = k > 0 && !writeBlock(w, p.file, block, k, BZ_STREAM_END, 0);
        if (!writeFailed)
            submitBlock(p, Job::Finish, k, -1, BZ_STREAM_END);
    } else {
        waitFor(p, submitBlock(p, Job::Finish, k, p.file, BZ_STREAM_END), false);
        std::lock_guard lock(w.mutex);
        writeFailed = w.failed;
    }
    if (writeFailed) {
        // As in place: the failed write is reported and the output stays open.
        settle(thr);
        return false;
    }
    File& entry = *p.current;
    if (entry.exec)
        MarkExecutable(p.file);
    platform::closeFile(p.file);
    p.file = -1;
    endDecoder(p);
    // The verdict, and the rename, follow once the writer has judged the stream (settle).
    p.verdicts.push_back(PendingVerdict{entry.path, p.filePath, p.fileTarget, p.fileIsFirst,
                                        static_cast<int64_t>(decodedBytes(p))});
    p.filePath.clear();
    p.fileIsFirst = false;
    // Many tiny streams in one chunk: report before the writer's list of digests fills up.
    if (p.verdicts.size() >= kJobs / 2 && !settle(thr))
        return false;

    ++p.current;
    return beginNext(thr);
}

} // namespace

std::string TemporaryName(const std::string& target) {
    return target + kTemporarySuffix;
}

std::string FirstOutputName(const std::string& path) {
    if (path == platform::executableName())
        return path + ".new";
    return path;
}

StreamPipeline::StreamPipeline() : parts_(std::make_unique<Parts>()) {
    parts_->writer = std::thread(writerLoop, std::ref(*parts_));
}

StreamPipeline::~StreamPipeline() {
    {
        std::lock_guard lock(parts_->w.mutex);
        parts_->w.stopping = true;
        if (parts_->w.writerSleeping)
            parts_->w.work.notify_one();
    }
    parts_->writer.join();
    endDecoder(*parts_);
    if (parts_->file >= 0)
        platform::closeFile(parts_->file);
}

void StreamPipeline::StartPhase(File* first, int64_t total) {
    Parts& p = *parts_;
    p.current = first;
    p.received = p.sampleBytes = 0;
    p.total = total;
    p.sampleTick = platform::tickCount();
    p.digestMismatch = false;
    p.peakHeld = 0;
}

File* StreamPipeline::current() const {
    return parts_->current;
}
int64_t StreamPipeline::received() const {
    return parts_->received;
}
bool StreamPipeline::outputOpen() const {
    return parts_->file >= 0;
}
int StreamPipeline::lastBzResult() const {
    return parts_->lastBzResult;
}
bool StreamPipeline::lastDigestMatched() const {
    return parts_->lastDigestMatched;
}
bool StreamPipeline::digestMismatch() const {
    return parts_->digestMismatch;
}

namespace {
void dropDeferred(Parts& p);
} // namespace

void CloseOutput(TTransferThread* thr, bool removePartial) {
    Parts& p = thr->pipeline().parts();
    // Nothing is pending after OnFileData returns; a caller may still close after a failure
    // that left blocks behind a failed write.
    {
        Writer& w = p.w;
        uint64_t submitted;
        {
            std::lock_guard lock(w.mutex);
            submitted = w.submitted;
        }
        waitFor(p, submitted, true);
        std::lock_guard lock(w.mutex);
        w.failed = false;
        w.digestsTaken = w.digestsMade;
    }
    p.verdicts.clear();
    if (p.ahead)
        dropDeferred(p);
    if (p.file >= 0) {
        platform::closeFile(p.file);
        p.file = -1;
        if (removePartial && !p.filePath.empty())
            platform::removeFile(p.filePath);
    }
    p.filePath.clear();
    p.fileTarget.clear();
    p.fileIsFirst = false;
    p.fresh = false;
    endDecoder(p);
}

int64_t StreamBytesIn(const TTransferThread* thread) {
    const Parts& p = thread->pipeline().parts();
    return static_cast<int64_t>(static_cast<uint64_t>(p.strm.total_in_hi32) << 32 |
                                p.strm.total_in_lo32);
}

namespace {

// Statistics and the refresh after `n` more bytes of the answer were taken.
void reportProgress(TTransferThread* thr, size_t n) {
    Parts& p = thr->pipeline().parts();
    p.received += static_cast<int64_t>(n);
    thr->fields.SetTotalPosition(p.received).SetFilePosition(StreamBytesIn(thr));
    thr->fields.SetSizeText(SizeText(p.received, p.total));
    const int64_t now = platform::tickCount();
    if (now - p.sampleTick > platform::tickFrequency) {
        const double seconds =
            static_cast<double>(now - p.sampleTick) / static_cast<double>(platform::tickFrequency);
        thr->fields.SetSpeedText(
            SpeedText(static_cast<double>(p.received - p.sampleBytes) / seconds));
        p.sampleTick = now;
        p.sampleBytes = p.received;
    }
    thr->Refresh();
}

// Decodes `n` bytes of the answer in order, as they come: the single pass. Returns n, or 0
// to abort the request.
size_t singlePass(TTransferThread* thr, const char* data, size_t n) {
    Parts& p = thr->pipeline().parts();
    if (!p.current)
        return 0;
    if (p.received == 0 && !p.current->isEnd() && !openFirstOutput(thr))
        return 0;

    // Each decoded block goes to the writer at once; the decoder goes on in the next one.
    p.strm.next_in = const_cast<char*>(data); // never written through
    p.strm.avail_in = static_cast<unsigned>(n);
    while (p.strm.avail_in > 0) {
        const unsigned a = p.strm.avail_in;
        char* const block = nextBlock(p);
        p.fresh = false;
        p.strm.next_out = block;
        p.strm.avail_out = kBlock;
        p.lastBzResult = BZ2_bzDecompress(&p.strm);
        const unsigned k = static_cast<unsigned>(kBlock - p.strm.avail_out);
        switch (p.lastBzResult) {
        case BZ_OK:
            if (passedLength(thr))
                return 0;
            if (k > 0)
                submitBlock(p, Job::Data, k, p.file, BZ_OK);
            break;
        case BZ_STREAM_END:
            if (passedLength(thr) || !finishStream(thr, block, k))
                return 0;
            break;
        case BZ_DATA_ERROR_MAGIC:
            if (!settle(thr))
                return 0;
            // Not the start of a stream: keep the output and the digest so that a new request
            // beginning with this entry's stream continues the same file.
            endDecoder(p);
            startDecoder(p);
            p.received += static_cast<int64_t>(n - a);
            return 0;
        default: {
            const int result = p.lastBzResult;
            if (!settle(thr))
                return 0;
            CloseOutput(thr, true);
            thr->Message(arrivedText(data, n), "BZ_Error: " + std::to_string(result),
                         platform::MsgIcon::None, platform::MsgButtons::Ok);
            return 0;
        }
        }
    }
    // What a single pass would have shown by now, before the refresh.
    if (!settle(thr))
        return 0;

    reportProgress(thr, n);
    return n;
}

// ---- Decoding ahead ------------------------------------------------------------------------
// While an answer arrives its complete streams go to the workers; the single pass then walks
// the answer in order and, at each stream start, takes a worker's copy where it matched, so
// every box, status and refresh comes where and as the single pass alone would show it.

// Input the cut streams may hold before it waits for the workers (kPendingBytes: what the
// single pass may leave untaken).
constexpr int64_t kAheadBytes = 24 * 1024 * 1024;
// The single pass takes held bytes in pieces no larger than the transport hands over: a decoder
// error's box shows the piece it happened in.
constexpr int64_t kPiece = kBodyPieceLimit;

// A large entry's answer is held whole while it is decoded, up to this size.
constexpr int64_t kSingleAheadBytes = 40 * 1024 * 1024;

bool worthDecodingAhead(const Answer& a, const File& entry) {
    return !entry.isEnd() && entry.size > 0 &&
           entry.size <= (a.single ? kSingleAheadBytes : kSingleRequestLimit);
}

void dropJobs(Parts& p) {
    for (const auto& job : p.answer.jobs)
        p.ahead->discard(job);
    // A worker still busy with one may not outlive the list it points into.
    for (const auto& job : p.answer.jobs)
        p.ahead->wait(*job);
    p.answer.jobs.clear();
    p.answer.cutBytes = 0;
}

// Hands every stream that has arrived completely to the workers, as far as the bound allows.
void cut(Parts& p) {
    Answer& a = p.answer;
    const int64_t end = a.consumed + (pendingSize(a) - a.head);
    while (a.cutEntry && worthDecodingAhead(a, *a.cutEntry) && a.cutBytes < kAheadBytes &&
           a.cutAt + a.cutEntry->size <= end) {
        auto job = std::make_shared<AheadJob>();
        job->entry = a.cutEntry;
        job->offset = a.cutAt;
        const int64_t from = a.head + (a.cutAt - a.consumed);
        // A large entry's whole answer is shared, not copied.
        if (from == 0 && a.cutEntry->size == pendingSize(a)) {
            job->input = a.pending;
            a.shared = true;
        } else {
            job->input = std::make_shared<const std::string>(a.pending->substr(
                static_cast<size_t>(from), static_cast<size_t>(a.cutEntry->size)));
        }
        job->output = AheadName(FsPath(a.cutEntry->path));
        a.cutBytes += a.cutEntry->size;
        a.cutAt += a.cutEntry->size;
        ++a.cutEntry;
        a.jobs.push_back(job);
        p.ahead->submit(std::move(job));
    }
}

void take(Answer& a, int64_t n) {
    a.head += n;
    a.consumed += n;
    // Taken bytes are dropped in large steps, not at every stream.
    if (a.head > 4 * 1024 * 1024 && a.head > pendingSize(a) / 2) {
        if (a.shared)
            a.pending =
                std::make_shared<std::string>(a.pending->substr(static_cast<size_t>(a.head)));
        else
            a.pending->erase(0, static_cast<size_t>(a.head));
        a.shared = false;
        a.head = 0;
    }
}

// The worker's copy of the current entry takes the place of the single pass's output.
bool commit(TTransferThread* thr, const AheadJob& job) {
    Parts& p = thr->pipeline().parts();
    // Earlier streams' outcomes come first.
    if (!settle(thr))
        return false;
    platform::closeFile(p.file);
    p.file = -1;
    platform::removeFile(p.filePath);
    p.filePath.clear();
    endDecoder(p);
    p.lastDigestMatched = true;
    if (!platform::renameFile(job.output, p.fileTarget)) {
        const int error = errno;
        platform::removeFile(job.output);
        errno = error;
        showOutputFailure(thr, false, job.entry->path);
        return false;
    }
    thr->FileFetched(job.entry->path, job.decoded);
    ++p.current;
    return beginNext(thr);
}

// The single pass has opened the current entry's output and given it no byte yet.
bool atStreamStart(const TTransferThread* thr) {
    const Parts& p = thr->pipeline().parts();
    return p.fresh && p.file >= 0 && p.current && !p.current->isEnd();
}

enum class Settled { Done, NotYet, Failed };

// The single pass takes the deferred answer, as it would have at that request's end: the
// worker's copy where it matched, else the answer's bytes. `wait` for the worker.
Settled settleDeferred(TTransferThread* thr, bool wait) {
    Parts& p = thr->pipeline().parts();
    if (!p.deferred)
        return Settled::Done;
    if (!wait && !p.ahead->done(*p.deferred->job))
        return Settled::NotYet;
    const Deferred d = std::move(*p.deferred);
    p.deferred.reset();
    p.ahead->wait(*d.job);
    const File* entry = d.job->entry;
    bool ok;
    if (d.job->clean && atStreamStart(thr) && p.current == entry) {
        ok = commit(thr, *d.job);
        if (ok)
            reportProgress(thr, d.bytes->size());
    } else {
        p.ahead->discard(d.job);
        const std::string& bytes = *d.bytes;
        ok = true;
        for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
            const size_t k = std::min(static_cast<size_t>(kPiece), bytes.size() - at);
            ok = singlePass(thr, bytes.data() + at, k) == k;
        }
    }
    // As at the end of its own request: the entry arrived, and nothing else with it (the next
    // request already asks for the entry after it).
    ok = ok && p.current == entry + 1;
    p.deferredFailed = !ok;
    // The failure is that request's.
    if (!ok)
        thr->request.url = d.url;
    return ok ? Settled::Done : Settled::Failed;
}

void dropDeferred(Parts& p) {
    if (!p.deferred)
        return;
    p.ahead->discard(p.deferred->job);
    p.ahead->wait(*p.deferred->job);
    p.deferred.reset();
}

// Takes what the single pass can of the received bytes; `final` at the answer's end, when
// nothing more will come; `more` when bytes past a large entry's size are about to be added.
// False when the request is to be aborted.
bool advance(TTransferThread* thr, bool final, bool more = false) {
    Parts& p = thr->pipeline().parts();
    Answer& a = p.answer;
    size_t taken = 0;
    if (p.deferred) {
        cut(p);
        switch (settleDeferred(thr, final || pendingSize(a) - a.head >= kPendingBytes)) {
        case Settled::NotYet:
            return true;
        case Settled::Failed:
            return false;
        case Settled::Done:
            break;
        }
    }
    for (;;) {
        cut(p);
        const int64_t avail = pendingSize(a) - a.head;
        if (avail == 0)
            break;
        const File* entry = p.current;
        const bool atStart = atStreamStart(thr);
        if (atStart || p.file < 0)
            a.streamStart = a.consumed;
        int64_t limit = avail;
        if (atStart) {
            const bool hasJob = !a.jobs.empty() && a.jobs.front()->entry == entry &&
                                a.jobs.front()->offset == a.consumed;
            if (!hasJob && (!a.jobs.empty() || a.cutEntry != entry || a.cutAt != a.consumed)) {
                // The streams were not where the list put them: cut anew from here.
                dropJobs(p);
                a.cutEntry = entry;
                a.cutAt = a.consumed;
                continue;
            }
            if (hasJob) {
                const std::shared_ptr<AheadJob> job = a.jobs.front();
                if (!p.ahead->done(*job)) {
                    // A large entry's answer is held up to its size; anything past it is the
                    // single pass's to meet after the entry, so it waits for the worker.
                    const auto entrySize = static_cast<int64_t>(job->input->size());
                    if (!final && (a.single ? avail <= entrySize && !more : avail < kPendingBytes))
                        break;
                    p.ahead->wait(*job);
                }
                a.jobs.pop_front();
                const auto inputSize = static_cast<int64_t>(job->input->size());
                a.cutBytes -= inputSize;
                if (job->clean) {
                    if (!commit(thr, *job))
                        return false;
                    take(a, inputSize);
                    taken += static_cast<size_t>(inputSize);
                    continue;
                }
                // The single pass decodes this stream itself and meets whatever it holds.
                limit = inputSize;
            } else if (worthDecodingAhead(a, *entry) && !final) {
                break; // the rest of the stream is still to come
            }
        } else if (entry && !entry->isEnd()) {
            // Inside a stream: up to where the list says it ends, to meet the next start.
            const int64_t left = a.streamStart + entry->size - a.consumed;
            if (left > 0)
                limit = std::min<int64_t>(avail, left);
        }
        const int64_t k = std::min({avail, limit, kPiece});
        if (singlePass(thr, a.pending->data() + a.head, static_cast<size_t>(k)) !=
            static_cast<size_t>(k))
            return false;
        take(a, k);
    }
    if (taken > 0)
        reportProgress(thr, taken);
    return true;
}

void endAnswer(Parts& p) {
    if (p.ahead)
        dropJobs(p);
    p.answer = Answer{};
}

} // namespace

size_t OnFileData(TTransferThread* thr, const char* data, size_t n) {
    Parts& p = thr->pipeline().parts();
    if (!p.answer.active || !p.current)
        return singlePass(thr, data, n);
    // More than a large entry's whole answer, which its worker holds: the single pass takes the
    // entry first, so the rest neither copies it nor piles up behind it.
    if (p.answer.single && p.answer.shared && !advance(thr, false, true)) {
        endAnswer(p);
        return 0;
    }
    writablePending(p.answer, n).append(data, n);
    p.peakHeld = std::max(p.peakHeld, heldBytes(p.answer, p.deferred));
    if (advance(thr, false))
        return n;
    endAnswer(p);
    return 0;
}

void BeginAnswer(TTransferThread* thread, const File* first, bool single) {
    Parts& p = thread->pipeline().parts();
    endAnswer(p);
    p.deferredFailed = false;
    if (!p.ahead)
        p.ahead = std::make_unique<DecodeAhead>(std::max(1u, std::thread::hardware_concurrency()));
    Answer& a = p.answer;
    a.active = true;
    a.single = single;
    a.cutEntry = first;
    // Held whole: room for exactly the list's size, not a growing buffer's spare half.
    if (single && worthDecodingAhead(a, *first))
        a.pending->reserve(static_cast<size_t>(first->size));
    // The phase's first output, or a stream begun in an earlier answer, is the single pass's
    // own: the cut starts after it. A deferred answer ends where this one begins.
    const bool atFirst = p.deferred || (atStreamStart(thread) && p.current == first);
    if (!atFirst && !first->isEnd()) {
        a.cutAt = first->size;
        ++a.cutEntry;
    }
}

bool EndAnswer(TTransferThread* thread) {
    Parts& p = thread->pipeline().parts();
    Answer& a = p.answer;
    if (!a.active)
        return true;
    bool ok = settleDeferred(thread, true) == Settled::Done;
    // A large entry's answer, complete as the list sizes it: its worker goes on while the next
    // request's answer arrives.
    if (ok && a.single && a.jobs.size() == 1 && a.head == 0 && atStreamStart(thread) &&
        p.current == a.jobs.front()->entry && a.pending->size() == a.jobs.front()->input->size()) {
        p.deferred = Deferred{a.pending, a.jobs.front(), thread->request.url};
        a.jobs.clear();
    } else if (ok) {
        ok = advance(thread, true);
    }
    endAnswer(p);
    return ok;
}

int64_t PeakHeldBytes(const TTransferThread* thread) {
    return thread->pipeline().parts().peakHeld;
}

bool AnswerDeferred(const TTransferThread* thread) {
    return thread->pipeline().parts().deferred.has_value();
}

bool SettleAnswers(TTransferThread* thread) {
    return settleDeferred(thread, true) == Settled::Done;
}

bool EarlierAnswerFailed(const TTransferThread* thread) {
    return thread->pipeline().parts().deferredFailed;
}
