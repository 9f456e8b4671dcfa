/*
 * Decodes bzip2 streams on worker threads into files of their own and records whether each result
 * can be used. A job enters the queue through submit; a worker takes it out in work, runs
 * DecodeWhole without holding the lock, then stores the outcome that done and wait look at. One
 * mutex guards the queue, the stop flag and the jobs' result fields, so those fields are settled
 * once done returns true or wait returns.
 */
#include "DecodeAhead.h"

#include "platform/Files.h"
#include "transfer/InternalCheck.h"
#include "transfer/Verifier.h"

#include <bzlib.h>

namespace {

constexpr unsigned kOutBlock = 128 * 1024;

// Decodes into `fd`; true when the stream ended at the input's last byte with the entry's
// length and digests.
bool decodeInto(int fd, const AheadJob& job, int64_t& length) {
    Verifier verifier;
    verifier.Start(Expected::Of(*job.entry));
    bz_stream strm{};
    QM_INTERNAL_CHECK(BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK, "DecodeAhead");
    strm.next_in = const_cast<char*>(job.input->data());
    strm.avail_in = static_cast<unsigned>(job.input->size());
    std::vector<char> block(kOutBlock);
    uint64_t decoded = 0;
    int result = BZ_OK;
    bool ok = true;
    while (ok && result == BZ_OK) {
        strm.next_out = block.data();
        strm.avail_out = kOutBlock;
        result = BZ2_bzDecompress(&strm);
        // With 31072 bytes of room left, k is 100000. A completely full block may leave more
        // output waiting inside the decoder, so the check below gives up on used-up input only
        // when k is smaller than the block.
        const unsigned k = kOutBlock - strm.avail_out;
        decoded += k;
        verifier.Add(block.data(), k);
        ok = (result == BZ_OK || result == BZ_STREAM_END) && !verifier.PastLength() &&
             platform::writeAll(fd, {block.data(), k});
        // Input used up without the stream's end: the list's size is not this stream's.
        if (result == BZ_OK && strm.avail_in == 0 && k < kOutBlock)
            ok = false;
    }
    BZ2_bzDecompressEnd(&strm);
    length = static_cast<int64_t>(decoded);
    // The decoder stops at the stream's end and leaves later bytes unread, so a second stream
    // appended to the first shows up as avail_in above 0.
    return ok && result == BZ_STREAM_END && strm.avail_in == 0 && verifier.Finish();
}

} // namespace

std::string AheadName(const std::string& target) {
    return target + platform::kOwnNameMark + "ahead";
}

bool DecodeWhole(const AheadJob& job, int64_t& decoded) {
    // Another job's file there (two names for one file in a folder that ignores case) is left
    // alone: this stream then goes to the single pass.
    const int fd = platform::openFile(job.output, platform::OpenFor::CreateNew);
    if (fd < 0)
        return false;
    bool clean = decodeInto(fd, job, decoded);
    if (clean && job.entry->exec)
        clean = MarkExecutable(fd);
    // The close stands first in the expression so that it runs even when decoding has failed; a
    // failed close also costs the file.
    clean = platform::closeFile(fd) && clean;
    if (!clean)
        platform::removeFile(job.output);
    return clean;
}

DecodeAhead::DecodeAhead(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& job : queue_)
            job->discarded = true;
        queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void DecodeAhead::submit(std::shared_ptr<AheadJob> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    queued_.notify_one();
}

bool DecodeAhead::done(const AheadJob& job) {
    std::lock_guard lock(mutex_);
    return job.done;
}

void DecodeAhead::wait(const AheadJob& job) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done; });
}

void DecodeAhead::discard(const std::shared_ptr<AheadJob>& job) {
    std::lock_guard lock(mutex_);
    job->discarded = true;
    if (job->done) {
        if (job->clean)
            platform::removeFile(job->output);
        return;
    }
    // Not started yet: it never will be.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == job) {
            queue_.erase(it);
            job->done = true;
            return;
        }
    }
}

void DecodeAhead::work() {
    for (;;) {
        std::shared_ptr<AheadJob> job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // An empty queue gets past the wait only when stopping_ is set.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        int64_t decoded = 0;
        // The lock is not held here, so workers decode in parallel; the job's entry, input and
        // output must stay unchanged after submit.
        const bool clean = DecodeWhole(*job, decoded);
        {
            std::lock_guard lock(mutex_);
            job->done = true;
            job->clean = clean;
            job->decoded = decoded;
            // Pairs with discard: whichever of the two takes the mutex second removes the file, as
            // it sees what the first one set.
            if (clean && job->discarded)
                platform::removeFile(job->output);
        }
        finished_.notify_all();
    }
}
