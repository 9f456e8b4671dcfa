#pragma once
// The streaming download pipeline: every game-file response goes through OnFileData, which
// decodes the bzip2 streams on the fly, writes each entry's file, hashes it with MD5 and moves
// `current` along the work list at each stream end. Everything a phase receives is one
// sequence of streams, one per entry, across chunk and request boundaries.
#include "platform/Files.h"
#include "transfer/File.h"
#include "transfer/TransferThread.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The decoder, the digest, the writer thread and the open output of one transfer object's
// downloads, and the phase's place in the work list and its byte counts. The transfer object
// owns it; the writer thread ends and is joined with it, then the output is closed.
class StreamPipeline {
public:
    StreamPipeline();
    ~StreamPipeline();
    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;

    // Starts a phase at `first` (its work list ends with the end entry): nothing received of
    // `total` bytes, no stream mismatched yet, the speed measured from now.
    void StartPhase(File* first, int64_t total);
    // The entry being transferred; none until a phase starts.
    File* current() const;
    // The phase's bytes taken so far.
    int64_t received() const;
    bool outputOpen() const;
    // The decoder's result for its latest step.
    int lastBzResult() const;
    // The digest outcome of the latest completed stream / of some stream of the phase.
    bool lastDigestMatched() const;
    bool digestMismatch() const;

    struct Parts; // Pipeline.cpp
    Parts& parts() { return *parts_; }
    const Parts& parts() const { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};

// The next `n` bytes of the phase's answers. Returns n, or 0 to abort the request.
size_t OnFileData(TTransferThread* thread, const char* data, size_t n);

// Around one answer that begins with `first`'s stream: its complete streams are decoded ahead
// on every core while it arrives (DecodeAhead.h). EndAnswer, once the request has ended, lets
// the single pass take what was received and not yet taken; false when that failed as
// OnFileData would have (the request then counts as aborted by the write callback).
// The answer of a `single` large entry's request, complete as the list sizes it, is deferred
// instead: its worker goes on while the next request's answer arrives, and the single pass
// takes it first, at that answer's first bytes or end, or at SettleAnswers.
void BeginAnswer(TTransferThread* thread, const File* first, bool single = false);
bool EndAnswer(TTransferThread* thread);
// The most received bytes the phase has held in memory at once: untaken bytes of the answer,
// the streams being decoded ahead and a deferred answer.
int64_t PeakHeldBytes(const TTransferThread* thread);
// The last answer was deferred: the single pass has not yet taken it.
bool AnswerDeferred(const TTransferThread* thread);
// The single pass takes a deferred answer now; false when that failed (its boxes shown; the
// current entry is the one that did not arrive).
bool SettleAnswers(TTransferThread* thread);
// The current request failed because the single pass failed on the deferred answer before it;
// `requestUrl` is then that answer's request's again.
bool EarlierAnswerFailed(const TTransferThread* thread);

// Appended to an output's real name while it is written. The list cannot name such a file
// (its mark is refused in entry paths), so a leftover is always ours to remove.
inline const std::string kTemporarySuffix = platform::kOwnNameMark + std::string("part");
// Where the output for `target` (a file system path) is written until it is complete.
std::string TemporaryName(const std::string& target);

// The name the first output of a phase is written to: the entry's path with ".new" appended
// when it names the running executable exactly, otherwise the path itself.
std::string FirstOutputName(const std::string& path);

// Closes the open output, if any; `removePartial` deletes its temporary (it never takes the
// real name). Also ends the decoder.
void CloseOutput(TTransferThread* thread, bool removePartial);

// The decoder's input count for the current stream (restarts at 0 with every stream).
int64_t StreamBytesIn(const TTransferThread* thread);
