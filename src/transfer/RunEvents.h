#pragma once
// What a run tells its front end, in the order the run makes it: refreshes of the status and
// progress, message boxes to answer, a failure's cause, the files fetched, the buttons' and the
// taskbar's state. The run calls every event on its own thread, except checkProgress; how a
// change reaches a window's thread is the front end's matter.
#include "platform/MessageBox.h"
#include "platform/TaskbarProgress.h"
#include "transfer/StatusText.h"

#include <cstdint>
#include <optional>
#include <string>

// Which status text the status line shows, and whether a path follows it (the path itself is
// in the refresh's statusText).
struct StatusLine {
    StatusText text = StatusText::Checking;
    bool withPath = false;
};

// The changes one refresh shows together. Each member is set only when it changed since the
// previous refresh.
struct RunRefresh {
    // The status line's text number and the labels' visibility.
    std::optional<StatusLine> status;
    std::optional<bool> sizeVisible;
    std::optional<bool> speedVisible;
    // The bars and the texts.
    std::optional<int64_t> filePosition;
    std::optional<int64_t> fileMax;
    std::optional<int64_t> totalPosition;
    std::optional<int64_t> totalMax;
    std::optional<std::string> statusText;
    std::optional<std::string> sizeText;
    std::optional<std::string> speedText;

    RunRefresh& SetFilePosition(int64_t value) { return set(filePosition, value); }
    RunRefresh& SetFileMax(int64_t value) { return set(fileMax, value); }
    RunRefresh& SetTotalPosition(int64_t value) { return set(totalPosition, value); }
    RunRefresh& SetTotalMax(int64_t value) { return set(totalMax, value); }
    RunRefresh& SetStatusText(const std::string& value) { return set(statusText, value); }
    RunRefresh& SetSizeText(const std::string& value) { return set(sizeText, value); }
    RunRefresh& SetSpeedText(const std::string& value) { return set(speedText, value); }

private:
    template <typename T, typename V> RunRefresh& set(std::optional<T>& member, const V& value) {
        member = value;
        return *this;
    }
};

// show() (from MessageSink) is a box the run waits to have answered.
class RunEvents : public platform::MessageSink {
public:
    // Returns once the changes are shown (the run goes on only then), with the total bar's
    // maximum as it stands, which a list's size text without a length names.
    virtual int64_t refresh(const RunRefresh& changes) = 0;
    // The check's place in the list, called from the check workers' threads; with `wait` the
    // worker goes on only once it is shown (it is about to hash a file).
    virtual void checkProgress(int64_t position, bool wait) = 0;
    // One line naming the cause of a failure, right after its box.
    virtual void cause(const std::string& line) = 0;
    // A file arrived, matched and took its real name; in the order of the download list.
    virtual void fileFetched(const std::string& path, int64_t bytes) = 0;
    // The start and full-check buttons: enabled or not.
    virtual void buttons(bool enabled) = 0;
    virtual void taskbar(platform::TaskbarState state) = 0;
};
