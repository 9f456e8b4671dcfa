#pragma once
// The parallel file check: one worker per logical processor takes entries one at a time from a
// shared index and marks (size -1) every entry whose local copy is acceptable.
//   quick check: an existing file is accepted unless the entry is critical (then hashed);
//   full check: every existing file is hashed unless the entry is "once".
#include "platform/Thread.h"
#include "transfer/File.h"
#include "transfer/RunEvents.h"
#include "transfer/TransferThread.h"

#include <cstdint>
#include <mutex>
#include <vector>

class TCheckerThread final : public platform::Thread {
public:
    // Runs once started. Nothing passed is owned; `events` hears of the check's place.
    TCheckerThread(bool fullCheck, std::vector<File>* list, int32_t* checkIndex, std::mutex* mutex,
                   RunEvents& events);

protected:
    void run() override;

private:
    void showPosition(bool wait) const;

    const bool fullCheck_;
    std::vector<File>* const list_;
    int32_t* const index_;
    std::mutex* const mutex_;
    RunEvents& events_;
    int64_t position_ = 0; // the index this worker took last
};

// Reorders critical entries first, checks, and leaves in `entries` only those to download,
// followed by the end entry (or nothing); returns the sum of their sizes (saturating). Returns 0
// at once, the list untouched, when the thread has been asked to terminate.
int64_t CheckFiles(TTransferThread* thread, std::vector<File>& entries, bool fullCheck);
