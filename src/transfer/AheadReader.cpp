#include "AheadReader.h"

#include "transfer/HttpTransport.h"
#include "transfer/StreamWalk.h"
#include "transfer/TransferThread.h"

#include <algorithm>
#include <thread>

namespace {

// Received bytes the walk may leave untaken before it waits for the workers, and the room the
// buffer keeps beyond them.
constexpr int64_t kPendingBytes = 32 * 1024 * 1024;
constexpr int64_t kPendingSlack = 512 * 1024;
// Input the cut streams may hold before the walk waits for the workers.
constexpr int64_t kAheadBytes = 24 * 1024 * 1024;
// The walk takes held bytes in pieces no larger than the transport hands over: a decoder
// error's box shows the piece it happened in.
constexpr int64_t kPiece = kBodyPieceLimit;
// A large entry's answer is held whole while it is decoded, up to this size.
constexpr int64_t kSingleAheadBytes = 40 * 1024 * 1024;

} // namespace

int64_t AheadReader::pendingSize() const {
    return static_cast<int64_t>(answer_.pending->size());
}

// The received bytes, with room for `n` more: what the walk took is dropped first rather than
// the buffer grown, and a buffer a job holds is left to it (only the untaken rest is copied).
std::string& AheadReader::writablePending(size_t n) {
    Answer& a = answer_;
    if (a.shared) {
        a.pending = std::make_shared<std::string>(a.pending->substr(static_cast<size_t>(a.head)));
        a.shared = false;
        a.head = 0;
    } else if (a.head > 0 && a.pending->size() + n > a.pending->capacity()) {
        a.pending->erase(0, static_cast<size_t>(a.head));
        a.head = 0;
    }
    // Grown by doubling, but not past what the walk may leave untaken.
    const size_t needed = a.pending->size() + n;
    if (needed > a.pending->capacity()) {
        constexpr auto most = static_cast<size_t>(kPendingBytes + kPendingSlack);
        a.pending->reserve(std::max(needed, std::min(2 * a.pending->capacity(), most)));
    }
    return *a.pending;
}

// Received bytes held in memory: the answer's buffer, the streams' copies the workers hold (one
// may share the buffer) and a deferred answer.
int64_t AheadReader::heldBytes() const {
    const Answer& a = answer_;
    const auto buffer = static_cast<int64_t>(a.pending->capacity());
    int64_t held = buffer + a.cutBytes - (a.shared ? pendingSize() : 0);
    if (deferred_ && deferred_->bytes != a.pending)
        held += static_cast<int64_t>(deferred_->bytes->size());
    return held;
}

bool AheadReader::worthDecodingAhead(const File& entry) const {
    return !entry.isEnd() && entry.size > 0 &&
           entry.size <= (answer_.single ? kSingleAheadBytes : kSingleRequestLimit);
}

void AheadReader::dropJobs() {
    for (const auto& job : answer_.jobs)
        pool_->discard(job);
    // A worker still busy with one may not outlive the list it points into.
    for (const auto& job : answer_.jobs)
        pool_->wait(*job);
    answer_.jobs.clear();
    answer_.cutBytes = 0;
}

// Hands every stream that has arrived completely to the workers, as far as the bound allows.
void AheadReader::cut() {
    Answer& a = answer_;
    const int64_t end = a.consumed + (pendingSize() - a.head);
    while (a.cutEntry && worthDecodingAhead(*a.cutEntry) && a.cutBytes < kAheadBytes &&
           a.cutAt + a.cutEntry->size <= end) {
        auto job = std::make_shared<AheadJob>();
        job->entry = a.cutEntry;
        job->offset = a.cutAt;
        const int64_t from = a.head + (a.cutAt - a.consumed);
        // A large entry's whole answer is shared, not copied.
        if (from == 0 && a.cutEntry->size == pendingSize()) {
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
        pool_->submit(std::move(job));
    }
}

void AheadReader::take(int64_t n) {
    Answer& a = answer_;
    a.head += n;
    a.consumed += n;
    // Taken bytes are dropped in large steps, not at every stream.
    if (a.head > 4 * 1024 * 1024 && a.head > pendingSize() / 2) {
        if (a.shared)
            a.pending =
                std::make_shared<std::string>(a.pending->substr(static_cast<size_t>(a.head)));
        else
            a.pending->erase(0, static_cast<size_t>(a.head));
        a.shared = false;
        a.head = 0;
    }
}

// The walk takes the deferred answer, as it would have at that request's end: the worker's copy
// where it matched, else the answer's bytes. `wait` for the worker.
AheadReader::Settled AheadReader::settleDeferred(bool wait) {
    if (!deferred_)
        return Settled::Done;
    if (!wait && !pool_->done(*deferred_->job))
        return Settled::NotYet;
    const Deferred d = std::move(*deferred_);
    deferred_.reset();
    pool_->wait(*d.job);
    const File* entry = d.job->entry;
    bool ok;
    if (d.job->clean && walk_.atStreamStart() && walk_.current() == entry) {
        ok = walk_.Adopt(d.job->output, d.job->decoded);
        if (ok)
            walk_.ReportProgress(d.bytes->size());
    } else {
        pool_->discard(d.job);
        const std::string& bytes = *d.bytes;
        ok = true;
        for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
            const size_t k = std::min(static_cast<size_t>(kPiece), bytes.size() - at);
            ok = walk_.Take(bytes.data() + at, k) == k;
        }
    }
    // As at the end of its own request: the entry arrived, and nothing else with it (the next
    // request already asks for the entry after it).
    ok = ok && walk_.current() == entry + 1;
    deferredFailed_ = !ok;
    // The failure is that request's.
    if (!ok)
        thr_.request().url = d.url;
    return ok ? Settled::Done : Settled::Failed;
}

void AheadReader::DropDeferred() {
    if (!deferred_)
        return;
    pool_->discard(deferred_->job);
    pool_->wait(*deferred_->job);
    deferred_.reset();
}

// Takes what the walk can of the received bytes; `final` at the answer's end, when nothing more
// will come; `more` when bytes past a large entry's size are about to be added. False when the
// request is to be aborted.
bool AheadReader::advance(bool final, bool more) {
    Answer& a = answer_;
    size_t taken = 0;
    if (deferred_) {
        cut();
        switch (settleDeferred(final || pendingSize() - a.head >= kPendingBytes)) {
        case Settled::NotYet:
            return true;
        case Settled::Failed:
            return false;
        case Settled::Done:
            break;
        }
    }
    for (;;) {
        cut();
        const int64_t avail = pendingSize() - a.head;
        if (avail == 0)
            break;
        const File* entry = walk_.current();
        const bool atStart = walk_.atStreamStart();
        if (atStart || !walk_.outputOpen())
            a.streamStart = a.consumed;
        int64_t limit = avail;
        if (atStart) {
            const bool hasJob = !a.jobs.empty() && a.jobs.front()->entry == entry &&
                                a.jobs.front()->offset == a.consumed;
            if (!hasJob && (!a.jobs.empty() || a.cutEntry != entry || a.cutAt != a.consumed)) {
                // The streams were not where the list put them: cut anew from here.
                dropJobs();
                a.cutEntry = entry;
                a.cutAt = a.consumed;
                continue;
            }
            if (hasJob) {
                const std::shared_ptr<AheadJob> job = a.jobs.front();
                if (!pool_->done(*job)) {
                    // A large entry's answer is held up to its size; anything past it is the
                    // walk's to meet after the entry, so it waits for the worker.
                    const auto entrySize = static_cast<int64_t>(job->input->size());
                    if (!final && (a.single ? avail <= entrySize && !more : avail < kPendingBytes))
                        break;
                    pool_->wait(*job);
                }
                a.jobs.pop_front();
                const auto inputSize = static_cast<int64_t>(job->input->size());
                a.cutBytes -= inputSize;
                if (job->clean) {
                    if (!walk_.Adopt(job->output, job->decoded))
                        return false;
                    take(inputSize);
                    taken += static_cast<size_t>(inputSize);
                    continue;
                }
                // The walk decodes this stream itself and meets whatever it holds.
                limit = inputSize;
            } else if (worthDecodingAhead(*entry) && !final) {
                break; // the rest of the stream is still to come
            }
        } else if (entry && !entry->isEnd()) {
            // Inside a stream: up to where the list says it ends, to meet the next start.
            const int64_t left = a.streamStart + entry->size - a.consumed;
            if (left > 0)
                limit = std::min<int64_t>(avail, left);
        }
        const int64_t k = std::min({avail, limit, kPiece});
        if (walk_.Take(a.pending->data() + a.head, static_cast<size_t>(k)) !=
            static_cast<size_t>(k))
            return false;
        take(k);
    }
    if (taken > 0)
        walk_.ReportProgress(taken);
    return true;
}

void AheadReader::endAnswer() {
    if (pool_)
        dropJobs();
    answer_ = Answer{};
}

size_t AheadReader::Take(const char* data, size_t n) {
    if (!walk_.current())
        return 0;
    // More than a large entry's whole answer, which its worker holds: the walk takes the entry
    // first, so the rest neither copies it nor piles up behind it.
    if (answer_.single && answer_.shared && !advance(false, true)) {
        endAnswer();
        return 0;
    }
    writablePending(n).append(data, n);
    peakHeld_ = std::max(peakHeld_, heldBytes());
    if (advance(false))
        return n;
    endAnswer();
    return 0;
}

void AheadReader::Begin(const File* first, bool single) {
    endAnswer();
    deferredFailed_ = false;
    if (!pool_)
        pool_ = std::make_unique<DecodeAhead>(std::max(1u, std::thread::hardware_concurrency()));
    Answer& a = answer_;
    a.active = true;
    a.single = single;
    a.cutEntry = first;
    // Held whole: room for exactly the list's size, not a growing buffer's spare half.
    if (single && worthDecodingAhead(*first))
        a.pending->reserve(static_cast<size_t>(first->size));
    // The phase's first output, or a stream begun in an earlier answer, is the walk's own: the
    // cut starts after it. A deferred answer ends where this one begins.
    const bool atFirst = deferred_ || (walk_.atStreamStart() && walk_.current() == first);
    if (!atFirst && !first->isEnd()) {
        a.cutAt = first->size;
        ++a.cutEntry;
    }
}

bool AheadReader::End() {
    Answer& a = answer_;
    if (!a.active)
        return true;
    bool ok = settleDeferred(true) == Settled::Done;
    // A large entry's answer, complete as the list sizes it: its worker goes on while the next
    // request's answer arrives.
    if (ok && a.single && a.jobs.size() == 1 && a.head == 0 && walk_.atStreamStart() &&
        walk_.current() == a.jobs.front()->entry &&
        a.pending->size() == a.jobs.front()->input->size()) {
        deferred_ = Deferred{a.pending, a.jobs.front(), thr_.request().url};
        a.jobs.clear();
    } else if (ok) {
        ok = advance(true);
    }
    endAnswer();
    return ok;
}

bool AheadReader::Settle() {
    return settleDeferred(true) == Settled::Done;
}
