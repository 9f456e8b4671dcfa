/*
 * Checks local files on several threads and reduces the list to what must be downloaded.
 * CheckFiles moves critical entries to the front, appends an end entry and starts the workers,
 * which claim entries through one index guarded by a mutex. A worker accepts an entry by setting
 * its size to kNoTransfer; once all have been waited for, the list is compacted and the remaining
 * sizes summed.
 */
#include "Checker.h"

#include "platform/Process.h"
#include "transfer/DecodeAhead.h"
#include "transfer/Pipeline.h"

#include <algorithm>
#include <limits>
#include <memory>

TCheckerThread::TCheckerThread(bool fullCheck, std::vector<File>* list, int32_t* checkIndex,
                               std::mutex* mutex, RunEvents& events)
    : fullCheck_(fullCheck), list_(list), index_(checkIndex), mutex_(mutex), events_(events) {}

void TCheckerThread::showPosition(bool wait) const {
    events_.checkProgress(position_, wait);
}

void TCheckerThread::run() {
    for (;;) {
        File* entry;
        bool atEnd;
        {
            std::lock_guard lock(*mutex_);
            const int32_t i = *index_;
            position_ = i;
            entry = &(*list_)[static_cast<size_t>(i)];
            // The index never moves past the end entry, so every worker ends up reading it.
            atEnd = entry->size == kNoTransfer;
            // An accepted entry carries the same mark as the end, but it already lies behind the
            // index, so no worker mistakes it for the end.
            if (!atEnd)
                ++*index_;
            showPosition(false);
        }
        // Decided under the lock: a worker's last touch of the list is inside it.
        if (atEnd)
            return;
        // What an interrupted run was writing for this entry.
        const std::string target = FsPath(entry->path);
        ::unlink(TemporaryName(target).c_str());
        ::unlink(AheadName(target).c_str());
        // A missing file keeps its size and so stays in the list for download.
        if (!FileExists(entry->path))
            continue;
        // "once" wins over both other flags: such a file is accepted unhashed even when critical
        // or in a full check.
        if (entry->once || (!fullCheck_ && !entry->critical)) {
            entry->size = kNoTransfer;
            continue;
        }
        showPosition(true);
        Digest md{};
        if (HashFile(LocalPath(entry->path), md, events_) && md == entry->hash)
            entry->size = kNoTransfer;
    }
}

namespace {

int64_t addSaturating(int64_t sum, int64_t value) {
    int64_t result;
    if (!__builtin_add_overflow(sum, value, &result))
        return result;
    // A sum overflows only when both operands have the same sign, so the sign of `value` tells
    // which limit was crossed.
    return value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

} // namespace

int64_t CheckFiles(TTransferThread* thr, std::vector<File>& entries, bool fullCheck) {
    if (thr->Terminated())
        return 0;

    // Critical entries first, so the always-hashed files start earliest.
    size_t k = 0;
    while (k < entries.size() && entries[k].critical)
        ++k;
    // entries[k] is the first non-critical entry. The swaps can reorder the non-critical ones: N1
    // N2 C becomes C N2 N1.
    for (size_t j = k + 1; j < entries.size(); ++j) {
        if (entries[j].critical) {
            std::swap(entries[k], entries[j]);
            ++k;
        }
    }

    thr->ShowStatus(StatusText::CheckingFiles);
    thr->fields().SetTotalMax(static_cast<int64_t>(entries.size())).SetTotalPosition(0);
    thr->Refresh();

    std::mutex mutex;
    int32_t checkIndex = 0;
    // Appended before any worker starts: they keep pointers to elements, which a reallocation
    // would invalidate.
    entries.push_back(File::End());

    std::vector<std::unique_ptr<TCheckerThread>> workers;
    const int count = platform::processorCount();
    for (int i = 0; i < count; ++i) {
        workers.push_back(std::make_unique<TCheckerThread>(fullCheck, &entries, &checkIndex, &mutex,
                                                           thr->events()));
        workers.back()->start();
    }
    // The workers use the local mutex and index, so all must finish before this function goes on
    // to compact the list or returns.
    while (!workers.empty()) {
        workers.back()->wait();
        workers.pop_back();
    }

    // Drop the accepted entries (and the end entry), keeping the order of the rest.
    int64_t total = 0;
    size_t kept = 0;
    for (File& entry : entries) {
        if (entry.size == kNoTransfer)
            continue;
        total = addSaturating(total, entry.size);
        if (&entries[kept] != &entry)
            entries[kept] = std::move(entry);
        ++kept;
    }
    entries.resize(kept);
    if (!entries.empty())
        entries.push_back(File::End());

    thr->fields().SetStatusText(std::string());
    thr->Refresh();
    return total;
}
