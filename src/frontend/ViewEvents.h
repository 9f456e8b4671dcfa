#pragma once
// A run's events turned into calls on a window's controls (RunView.h), on the window's thread.
// A refresh is applied in one fixed order: the status tag and the labels' visibility, then the
// file bar's position and maximum, the total bar's position (with the taskbar's value) and
// maximum, then the status, size and speed captions. The run waits for each refresh, for the
// buttons and the taskbar; a check worker's position is queued unless the worker waits.
#include "engine/UpdaterEvents.h"
#include "frontend/RunView.h"
#include "platform/UiThread.h"

#include <cstdint>
#include <functional>
#include <string>

// The controls a run reports to; any may be null.
struct RunViews {
    LabelView* status = nullptr;
    LabelView* size = nullptr;
    LabelView* speed = nullptr;
    ProgressView* fileBar = nullptr;
    ProgressView* totalBar = nullptr;
    ButtonView* start = nullptr;
    ButtonView* fullCheck = nullptr;
};

class ViewEvents : public UpdaterEvents {
public:
    // Nothing is owned. Without `ui` changes are applied on the run's thread. `taskbar` is the
    // address of the window's taskbar pointer (either may be null, the pointer may be set
    // later). Boxes go to `boxes`, or without one to the process-wide sink.
    ViewEvents(const RunViews& views, const platform::UiThread* ui,
               platform::TaskbarProgress* const* taskbar = nullptr,
               platform::MessageSink* boxes = nullptr);

    // The events that are no widget's, called on the run's thread; unset ones are dropped.
    std::function<void(const std::string& line)> onCause;
    std::function<void(const std::string& path, int64_t bytes)> onFileFetched;
    std::function<void(const std::string& path)> onNewLauncher;
    std::function<void(const RunOutcome& outcome)> onEnded;

    // Window's thread: `changes` on the controls, in the fixed order.
    void apply(const RunRefresh& changes);

    platform::MsgResult show(const platform::MessageRequest& request) override;
    int64_t refresh(const RunRefresh& changes) override;
    void checkProgress(int64_t position, bool wait) override;
    void cause(const std::string& line) override;
    void fileFetched(const std::string& path, int64_t bytes) override;
    void buttons(bool enabled) override;
    void taskbar(platform::TaskbarState state) override;
    void newLauncher(const std::string& path) override;
    void ended(const RunOutcome& outcome) override;

private:
    void onUi(const std::function<void()>& call) const;

    RunViews views_;
    const platform::UiThread* ui_;
    platform::TaskbarProgress* const* taskbar_;
    platform::MessageSink* boxes_;
};
