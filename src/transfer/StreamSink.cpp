#include "StreamSink.h"

#include "platform/Files.h"
#include "platform/Process.h"

#include <cerrno>
#include <functional>

std::string TemporaryName(const std::string& target) {
    return target + kTemporarySuffix;
}

std::string FirstOutputName(const std::string& path) {
    if (path == platform::executableName())
        return path + ".new";
    return path;
}

StreamSink::StreamSink() : writer_(&StreamSink::loop, this) {}

StreamSink::~StreamSink() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (writerSleeping_)
            work_.notify_one();
    }
    writer_.join();
    if (file_ >= 0)
        platform::closeFile(file_);
}

bool StreamSink::Open(const std::string& name, bool first) {
    const std::string target = FsPath(name);
    const std::string temporary = TemporaryName(target);
    const int fd = platform::openFile(temporary, platform::OpenFor::Replace);
    if (fd < 0)
        return false;
    file_ = fd;
    temporary_ = temporary;
    target_ = target;
    first_ = first;
    return true;
}

void StreamSink::Discard() {
    if (file_ < 0)
        return;
    platform::closeFile(file_);
    file_ = -1;
    platform::removeFile(temporary_);
    temporary_.clear();
}

void StreamSink::Close(bool removePartial) {
    // Nothing is pending once a chunk is taken; a caller may still close after a failure that
    // left blocks behind a failed write.
    waitForAll();
    {
        std::lock_guard lock(mutex_);
        failed_ = false;
        digestsTaken_ = digestsMade_;
    }
    finished_.clear();
    if (file_ >= 0) {
        platform::closeFile(file_);
        file_ = -1;
        if (removePartial && !temporary_.empty())
            platform::removeFile(temporary_);
    }
    temporary_.clear();
    target_.clear();
    first_ = false;
}

void StreamSink::StartDigest(const File& entry) {
    submit(Job{Job::StartDigest, 0, 0, -1, 0, &entry});
}

char* StreamSink::NextBlock() {
    const int slot = nextSlot_;
    if (slotJob_[slot] != 0)
        waitFor(slotJob_[slot], true);
    return blocks_[slot];
}

void StreamSink::Submit(unsigned k, int bzResult) {
    if (k > 0)
        submitBlock(Job::Data, k, file_, bzResult);
}

bool StreamSink::FinishStream(unsigned k, int bzResult, const std::string& path, bool exec,
                              int64_t bytes) {
    const char* block = blocks_[nextSlot_];
    bool writerIdle;
    {
        std::lock_guard lock(mutex_);
        writerIdle = done_ == submitted_ && !failed_;
    }
    bool writeFailed;
    if (writerIdle) {
        // Every earlier byte of this output is written: the last ones go out from here, which
        // spares a hand-over per file, and the writer only completes the digest.
        writeFailed = k > 0 && !writeBlock(file_, block, k, bzResult);
        if (!writeFailed)
            submitBlock(Job::Finish, k, -1, bzResult);
    } else {
        waitFor(submitBlock(Job::Finish, k, file_, bzResult), false);
        std::lock_guard lock(mutex_);
        writeFailed = failed_;
    }
    if (writeFailed)
        return false;
    if (exec)
        MarkExecutable(file_);
    platform::closeFile(file_);
    file_ = -1;
    finished_.push_back(FinishedStream{path, temporary_, target_, first_, bytes});
    temporary_.clear();
    first_ = false;
    return true;
}

SinkOutcome StreamSink::Settle() {
    waitForAll();
    std::array<bool, kJobs> made{};
    size_t count;
    SinkOutcome out;
    {
        std::lock_guard lock(mutex_);
        count = static_cast<size_t>(digestsMade_ - digestsTaken_);
        for (size_t i = 0; i < count; ++i)
            made[i] = digests_[(digestsTaken_ + i) % kJobs];
        digestsTaken_ = digestsMade_;
        out.failed = failed_;
        out.failure = failure_;
        failed_ = false;
    }
    for (size_t i = 0; i < count && !finished_.empty(); ++i) {
        out.judged.emplace_back(std::move(finished_.front()), made[i]);
        finished_.pop_front();
    }
    return out;
}

bool StreamSink::Place(const std::string& from, const std::string& to) {
    if (platform::renameFile(from, to))
        return true;
    const int error = errno;
    platform::removeFile(from);
    errno = error;
    return false;
}

void StreamSink::DropFinished() {
    for (const FinishedStream& stream : finished_)
        platform::removeFile(stream.temporary);
    finished_.clear();
}

bool StreamSink::writeBlock(int fd, const char* data, unsigned k, int bzResult) {
    const int64_t n = platform::writeSome(fd, {data, k});
    if (n == static_cast<int64_t>(k))
        return true;
    const int error = errno;
    // A short write carries no error number; the rest, written once more, names the cause.
    int cause = error;
    if (n >= 0)
        cause = platform::writeSome(fd, {data + n, k - static_cast<size_t>(n)}) < 0 ? errno : 0;
    std::lock_guard lock(mutex_);
    failed_ = true;
    failure_ = WriteFailure{n < 0 ? 0 : n, k, error, bzResult, cause};
    return false;
}

void StreamSink::loop() {
    for (;;) {
        Job job;
        uint64_t seq;
        bool skip;
        {
            std::unique_lock lock(mutex_);
            while (done_ == submitted_) {
                if (stopping_)
                    return;
                writerSleeping_ = true;
                work_.wait(lock);
                writerSleeping_ = false;
            }
            seq = done_ + 1;
            job = jobs_[done_ % kJobs];
            // After a failed write nothing more is written or hashed until the caller has
            // taken it.
            skip = failed_;
        }
        const char* data = blocks_[job.slot];
        // A job without an output only feeds the digest.
        const bool write = job.k > 0 && job.fd >= 0;
        bool matched = false;
        if (!skip) {
            switch (job.kind) {
            case Job::StartDigest:
                verifier_.Start(Expected::Of(*job.entry));
                break;
            case Job::Data:
                verifier_.Add(data, job.k);
                if (write)
                    writeBlock(job.fd, data, job.k, job.bzResult);
                break;
            case Job::Finish: {
                // The bytes first: the caller closes the output as soon as they are written.
                if (write)
                    writeBlock(job.fd, data, job.k, job.bzResult);
                {
                    std::lock_guard lock(mutex_);
                    written_ = seq;
                    if (callerWaiting_)
                        progress_.notify_one();
                    if (failed_)
                        break;
                }
                verifier_.Add(data, job.k);
                matched = verifier_.Finish();
                break;
            }
            }
        }
        std::lock_guard lock(mutex_);
        if (job.kind == Job::Finish && !skip && !failed_)
            digests_[digestsMade_++ % kJobs] = matched;
        written_ = seq;
        done_ = seq;
        if (callerWaiting_)
            progress_.notify_one();
    }
}

uint64_t StreamSink::submit(const Job& job) {
    std::unique_lock lock(mutex_);
    while (submitted_ - done_ >= kJobs) {
        callerWaiting_ = true;
        progress_.wait(lock);
        callerWaiting_ = false;
    }
    jobs_[submitted_ % kJobs] = job;
    ++submitted_;
    if (writerSleeping_)
        work_.notify_one();
    return submitted_;
}

uint64_t StreamSink::submitBlock(Job::Kind kind, unsigned k, int fd, int bzResult) {
    const int slot = nextSlot_;
    nextSlot_ = (slot + 1) % kSlots;
    const uint64_t seq = submit(Job{kind, slot, k, fd, bzResult});
    slotJob_[slot] = seq;
    return seq;
}

void StreamSink::waitFor(uint64_t seq, bool fullyDone) {
    std::unique_lock lock(mutex_);
    const auto reached = [&] { return (fullyDone ? done_ : written_) >= seq; };
    while (!reached()) {
        callerWaiting_ = true;
        progress_.wait(lock);
        callerWaiting_ = false;
    }
}

void StreamSink::waitForAll() {
    uint64_t submitted;
    {
        std::lock_guard lock(mutex_);
        submitted = submitted_;
    }
    waitFor(submitted, true);
}
