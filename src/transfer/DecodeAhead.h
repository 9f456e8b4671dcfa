#pragma once
// Streams of a batch answer decoded ahead of the single pass, on worker threads. The list
// gives every stream's compressed size, so the answer can be cut into its streams as it
// arrives and each complete stream decoded on its own core into a file beside its target.
// Nothing here is seen by the player: the single pass takes a copy only where it would have
// produced the very same file (the stream ended exactly at its size and matched the list),
// and decodes everything else itself.
#include "transfer/File.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where a stream decoded ahead is written; never the single pass's own temporary.
std::string AheadName(const std::string& target);

struct AheadJob {
    const File* entry = nullptr;
    int64_t offset = 0; // where the stream begins in the answer
    // The stream's bytes, as many as the list says; a large entry's whole answer is shared with
    // the answer, not copied.
    std::shared_ptr<const std::string> input;
    std::string output; // the file it is decoded to

    // Set by the worker, read under the pool's lock.
    bool done = false;
    bool clean = false;     // `output` holds the entry's matching content
    int64_t decoded = 0;    // its length
    bool discarded = false; // nobody takes the output: it is removed
};

// Decodes one complete stream into `output`, which it creates; true when it ended exactly at
// its last byte and the result matched the entry's length and digests. Anything else leaves no
// file of its own; whatever was at `output` already (a link too) stays untouched.
bool DecodeWhole(const AheadJob& job, int64_t& decoded);

class DecodeAhead {
public:
    explicit DecodeAhead(unsigned workers);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    void submit(std::shared_ptr<AheadJob> job);
    bool done(const AheadJob& job);
    void wait(const AheadJob& job);
    // The job's output is not wanted: removed now or once its decoding ends.
    void discard(const std::shared_ptr<AheadJob>& job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<AheadJob>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
