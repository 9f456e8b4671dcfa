#pragma once
// An answer read with its complete streams decoded ahead on every core while it arrives
// (DecodeAhead.h). The walk then goes over the answer in order and, at each stream start, takes
// a worker's copy where it matched, so every box, status and refresh comes where and as the
// single pass alone would show it.
#include "transfer/AnswerReader.h"
#include "transfer/DecodeAhead.h"
#include "transfer/File.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

class StreamWalk;
class TTransferThread;

class AheadReader : public AnswerReader {
public:
    // `walk` takes the bytes; a failure on a deferred answer names that answer's request in
    // `thread`'s request state.
    AheadReader(StreamWalk& walk, TTransferThread& thread) : walk_(walk), thr_(thread) {}
    ~AheadReader() override = default;
    AheadReader(const AheadReader&) = delete;
    AheadReader& operator=(const AheadReader&) = delete;

    // Around one answer that begins with `first`'s stream, until End. The answer of a `single`
    // large entry's request, complete as the list sizes it, is deferred at End instead: its
    // worker goes on while the next request's answer arrives, and the walk takes it first, at
    // that answer's first bytes or end, or at Settle.
    void Begin(const File* first, bool single);
    bool active() const { return answer_.active; }
    size_t Take(const char* data, size_t n) override;
    bool End() override;

    // The walk takes a deferred answer now; false when that failed (its boxes shown; the
    // current entry is the one that did not arrive).
    bool Settle();
    // A deferred answer is dropped, its worker's copy removed.
    void DropDeferred();
    // The last answer was deferred: the walk has not yet taken it.
    bool deferred() const { return deferred_.has_value(); }
    // The current request failed because the walk failed on the deferred answer before it;
    // the request's address is then that answer's request's again.
    bool earlierFailed() const { return deferredFailed_; }
    // The most received bytes held in memory at once since the last reset: untaken bytes of the
    // answer, the streams being decoded ahead and a deferred answer.
    int64_t peakHeld() const { return peakHeld_; }
    void ResetPeak() { peakHeld_ = 0; }

private:
    // The answer being received.
    struct Answer {
        bool active = false;
        // Received bytes from `head` on are not yet taken by the walk. Once a job holds the
        // whole buffer (`shared`), a change goes to a copy.
        std::shared_ptr<std::string> pending = std::make_shared<std::string>();
        bool shared = false;
        int64_t head = 0;
        int64_t consumed = 0;           // answer offset of pending[head]
        int64_t streamStart = 0;        // answer offset where the walk's current stream began
        const File* cutEntry = nullptr; // the next stream to cut, at `cutAt`
        int64_t cutAt = 0;
        int64_t cutBytes = 0;                       // input held by the jobs below
        bool single = false;                        // the answer to a large entry's own request
        std::deque<std::shared_ptr<AheadJob>> jobs; // in list order
    };
    // The answer of a large entry's own request, complete and still being decoded by a worker
    // while the next request's answer arrives: the walk takes it before that answer.
    struct Deferred {
        std::shared_ptr<const std::string> bytes;
        std::shared_ptr<AheadJob> job;
        std::string url; // of its request
    };
    enum class Settled { Done, NotYet, Failed };

    int64_t pendingSize() const;
    std::string& writablePending(size_t n);
    int64_t heldBytes() const;
    bool worthDecodingAhead(const File& entry) const;
    void dropJobs();
    void cut();
    void take(int64_t n);
    Settled settleDeferred(bool wait);
    bool advance(bool final, bool more = false);
    void endAnswer();

    StreamWalk& walk_;
    TTransferThread& thr_;
    Answer answer_;
    std::optional<Deferred> deferred_;
    bool deferredFailed_ = false;
    std::unique_ptr<DecodeAhead> pool_; // started with the first answer that uses it
    int64_t peakHeld_ = 0;
};
