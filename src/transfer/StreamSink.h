#pragma once
// Where the single pass's decoded bytes go. Decoding is the slow part of a download, so the
// digest and the write of each decoded block run on one writer thread while the decoder fills
// the next block, in the order the blocks were decoded. Every output is written to a temporary
// beside its target and takes the real name only once its stream matched the list.
#include "platform/Files.h"
#include "transfer/File.h"
#include "transfer/Verifier.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Appended to an output's real name while it is written. The list cannot name such a file
// (its mark is refused in entry paths), so a leftover is always ours to remove.
inline const std::string kTemporarySuffix = platform::kOwnNameMark + std::string("part");
// Where the output for `target` (a file system path) is written until it is complete.
std::string TemporaryName(const std::string& target);

// The name the first output of a phase is written to: the entry's path with ".new" appended
// when it names the running executable exactly, otherwise the path itself.
std::string FirstOutputName(const std::string& path);

// A stream whose bytes are all written, waiting for the writer's digest outcome.
struct FinishedStream {
    std::string path;      // the entry's
    std::string temporary; // where the stream was written
    std::string target;    // where it goes once it matched
    bool first = false;    // the phase's first output: its failure shows the "file in use" box
    int64_t bytes = 0;     // the decoded length
};

// A write that failed, as the box reports it.
struct WriteFailure {
    int64_t written = 0; // by the failed write, if anything
    unsigned k = 0;      // the bytes it was given
    int error = 0;
    int bzResult = 0; // the decoder's result for the block
    int cause = 0;    // the system's error for the diagnostic (the box keeps `error`)
};

// What the writer found since it was last asked, in the order a single pass meets it.
struct SinkOutcome {
    // Finished streams and whether each matched, oldest first.
    std::vector<std::pair<FinishedStream, bool>> judged;
    bool failed = false; // a write failed after them
    WriteFailure failure;
};

// Every decision stays with the caller: it asks for the writer's findings (Settle) before
// anything that can be seen. The writer alone touches the digest; an output is closed only
// after all its bytes were written.
class StreamSink {
public:
    static constexpr size_t kBlock = 65536;

    StreamSink();
    // Ends the writer once it has caught up, then closes the output (its temporary stays).
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // Opens the output for `name` (a manifest path) at its temporary; errno says why not.
    // `first`: the phase's first output.
    bool Open(const std::string& name, bool first);
    bool isOpen() const { return file_ >= 0; }
    // Closes the output and removes its temporary; the target stays known for Place.
    void Discard();
    // Closes the output, `removePartial` removing its temporary, once every byte handed over is
    // handled; what the writer found and had not reported is forgotten.
    void Close(bool removePartial);
    const std::string& target() const { return target_; }

    // The digest of `entry`'s bytes begins with the next block.
    void StartDigest(const File& entry);
    // A free block for the decoder's next step.
    char* NextBlock();
    // The block NextBlock gave, with `k` decoded bytes for the output.
    void Submit(unsigned k, int bzResult);
    // The stream's last `k` bytes are in the block NextBlock gave: they are written and the
    // output is closed (execute bits first when `exec`), its digest outcome to come with Settle.
    // False when a write failed: the output stays open and Settle reports it.
    bool FinishStream(unsigned k, int bzResult, const std::string& path, bool exec, int64_t bytes);
    // Enough finished streams wait that the writer's list of outcomes may fill up.
    bool manyFinished() const { return finished_.size() >= kJobs / 2; }

    // Waits for the writer and hands over what it found; a reported failure is cleared.
    SinkOutcome Settle();
    // Moves `from` over `to`; when it cannot, `from` is removed and errno says why.
    static bool Place(const std::string& from, const std::string& to);
    // Removes the temporaries of the finished streams that were not judged.
    void DropFinished();

private:
    static constexpr int kSlots = 4;
    static constexpr int kJobs = 4 * kSlots;

    struct Job {
        enum Kind { StartDigest, Data, Finish } kind = Data;
        int slot = 0;
        unsigned k = 0;
        int fd = -1; // none: the bytes only feed the digest, they were written already
        int bzResult = 0;
        const File* entry = nullptr; // StartDigest: whose bytes follow
    };

    void loop();
    uint64_t submit(const Job& job);
    uint64_t submitBlock(Job::Kind kind, unsigned k, int fd, int bzResult);
    // Waits until job `seq` is written (`fullyDone` false) or completely handled.
    void waitFor(uint64_t seq, bool fullyDone);
    void waitForAll();
    // Records a failed or short write of k bytes; false then.
    bool writeBlock(int fd, const char* data, unsigned k, int bzResult);

    int file_ = -1;         // the open output's descriptor
    std::string temporary_; // where `file_` was opened, removed on failure
    std::string target_;    // the name the output takes once its stream ended and matched
    bool first_ = false;    // the open output is the phase's first
    std::deque<FinishedStream> finished_;

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable progress_;
    std::array<Job, kJobs> jobs_{};
    uint64_t submitted_ = 0; // jobs handed over
    uint64_t written_ = 0;   // jobs whose bytes are written (or skipped after a failure)
    uint64_t done_ = 0;      // jobs completely handled
    bool writerSleeping_ = false;
    bool callerWaiting_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    WriteFailure failure_;
    // Whether finished streams matched, in order, until the caller takes the outcomes.
    std::array<bool, kJobs> digests_{};
    uint64_t digestsMade_ = 0;
    Verifier verifier_; // the writer's alone

    // The caller's side.
    uint64_t digestsTaken_ = 0;
    std::array<uint64_t, kSlots> slotJob_{}; // the job that last used each block (1-based)
    int nextSlot_ = 0;
    alignas(64) char blocks_[kSlots][kBlock];
    std::thread writer_;
};
