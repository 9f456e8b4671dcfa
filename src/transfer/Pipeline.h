#pragma once
// The streaming download pipeline: every game-file response goes through OnFileData, which
// decodes the bzip2 streams on the fly, writes each entry's file, judges it by the list and
// moves `current` along the work list at each stream end. Everything a phase receives is one
// sequence of streams, one per entry, across chunk and request boundaries (StreamWalk.h).
#include "transfer/AheadReader.h"
#include "transfer/StreamWalk.h"
#include "transfer/TransferThread.h"

#include <cstddef>
#include <cstdint>

// The walk over one transfer object's answers, and how the bytes reach it: in order as they
// come, or, around an answer (BeginAnswer to EndAnswer), with its complete streams decoded
// ahead on every core. The transfer object owns it.
class StreamPipeline {
public:
    explicit StreamPipeline(TTransferThread& thread) : walk_(thread), ahead_(walk_, thread) {}

    // Starts a phase at `first` (its work list ends with the end entry): nothing received of
    // `total` bytes, no stream mismatched yet, the speed measured from now.
    void StartPhase(File* first, int64_t total) {
        walk_.StartPhase(first, total);
        ahead_.ResetPeak();
    }
    // The entry being transferred; none until a phase starts.
    File* current() const { return walk_.current(); }
    // The phase's bytes taken so far.
    int64_t received() const { return walk_.received(); }
    bool outputOpen() const { return walk_.outputOpen(); }
    // The decoder's result for its latest step.
    int lastBzResult() const { return walk_.lastBzResult(); }
    // The digest outcome of the latest completed stream / of some stream of the phase.
    bool lastDigestMatched() const { return walk_.lastDigestMatched(); }
    bool digestMismatch() const { return walk_.digestMismatch(); }
    // The decoder's input count for the current stream (restarts at 0 with every stream).
    int64_t streamBytesIn() const { return walk_.streamBytesIn(); }

    // The next `n` bytes of the phase's answers. Returns n, or 0 to abort the request.
    size_t OnFileData(const char* data, size_t n) { return reader().Take(data, n); }

    // Around one answer that begins with `first`'s stream (AheadReader.h). EndAnswer, once the
    // request has ended, lets the walk take what was received and not yet taken; false when
    // that failed as OnFileData would have (the request then counts as aborted by the write
    // callback). A `single` large entry's complete answer is deferred instead.
    void BeginAnswer(const File* first, bool single = false) { ahead_.Begin(first, single); }
    bool EndAnswer() { return reader().End(); }
    // The most received bytes the phase has held in memory at once.
    int64_t peakHeldBytes() const { return ahead_.peakHeld(); }
    // The last answer was deferred: the walk has not yet taken it.
    bool answerDeferred() const { return ahead_.deferred(); }
    // The walk takes a deferred answer now; false when that failed (its boxes shown; the
    // current entry is the one that did not arrive).
    bool SettleAnswers() { return ahead_.Settle(); }
    // The current request failed because the walk failed on the deferred answer before it; the
    // request's address is then that answer's request's again.
    bool earlierAnswerFailed() const { return ahead_.earlierFailed(); }

    // Closes the open output, if any; `removePartial` deletes its temporary (it never takes the
    // real name). Also ends the decoder and drops a deferred answer.
    void CloseOutput(bool removePartial) {
        ahead_.DropDeferred();
        walk_.CloseOutput(removePartial);
    }

private:
    // The one switch between the single pass and decoding ahead.
    AnswerReader& reader() {
        if (ahead_.active())
            return ahead_;
        return walk_;
    }

    StreamWalk walk_;
    AheadReader ahead_;
};
