#pragma once
// The walk over a phase's answers: everything a phase receives is one sequence of bzip2
// streams, one per entry of the work list, across chunk and request boundaries. The walk
// decodes them in order, hands each decoded block to the sink, judges each stream by the list
// and moves `current` along at each stream end, showing every status, box and refresh where a
// single pass over the bytes meets it.
#include "transfer/AnswerReader.h"
#include "transfer/File.h"
#include "transfer/StreamSink.h"

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TTransferThread;

class StreamWalk : public AnswerReader {
public:
    // `thread` is the run the walk reports to; it owns the walk.
    explicit StreamWalk(TTransferThread& thread) : thr_(thread) {}
    ~StreamWalk() override;
    StreamWalk(const StreamWalk&) = delete;
    StreamWalk& operator=(const StreamWalk&) = delete;

    // Starts a phase at `first` (its work list ends with the end entry): nothing received of
    // `total` bytes, no stream mismatched yet, the speed measured from now.
    void StartPhase(File* first, int64_t total);

    // The bytes in order, as they come: the single pass.
    size_t Take(const char* data, size_t n) override;
    bool End() override { return true; }

    // The current entry's output is open and has had no byte yet.
    bool atStreamStart() const;
    // The current entry's file, decoded and matched elsewhere, is at `copy`: it takes the
    // place of the entry's stream. False when the request must abort.
    bool Adopt(const std::string& copy, int64_t length);
    // Statistics and the refresh after `n` more bytes of the answer were taken.
    void ReportProgress(size_t n);
    // Closes the open output, if any; `removePartial` deletes its temporary (it never takes
    // the real name). Also ends the decoder.
    void CloseOutput(bool removePartial);

    File* current() const { return current_; }
    int64_t received() const { return received_; }
    bool outputOpen() const { return sink_.isOpen(); }
    int lastBzResult() const { return lastBzResult_; }
    bool lastDigestMatched() const { return lastDigestMatched_; }
    bool digestMismatch() const { return digestMismatch_; }
    // The decoder's input count for the current stream (restarts at 0 with every stream).
    int64_t streamBytesIn() const;

private:
    bool openFirstOutput();
    bool passedLength();
    bool beginNext();
    bool finishStream(unsigned k);
    // Reports, in order, what a single pass would have reported by now: the digest outcome of
    // every finished stream, then a failed write. False after a failed write or an output that
    // could not be put in place (its box shown): the request must be aborted.
    bool settle();
    // The box for an output that cannot be created or put in place; errno tells why.
    void showOutputFailure(bool first, const std::string& path);
    void startDecoder();
    void endDecoder();
    uint64_t decodedBytes() const;

    TTransferThread& thr_;
    File* current_ = nullptr; // none until a phase starts
    int64_t received_ = 0;
    int64_t total_ = 0;
    int64_t sampleTick_ = 0; // the speed's latest sample: when, and `received_` then
    int64_t sampleBytes_ = 0;
    bool digestMismatch_ = false;
    bool lastDigestMatched_ = true;
    int lastBzResult_ = BZ_OK;
    bz_stream strm_{};
    bool decoderActive_ = false;
    // The current output was opened at a stream start and has had no byte yet.
    bool fresh_ = false;
    StreamSink sink_;
};
