#pragma once
// A recording window for the update engine: labels, bars, buttons and a taskbar that log every
// call into one ordered log, with the thread each call ran on.
//
//   testsupport::RecordingView view;
//   ViewEvents events(view.views(), &ui);      // a run's events on these controls
//   ... run ...
//   view.log.entries()   // {"status.tag=8", "status.caption=Downloading updates list", ...}
#include "frontend/RunView.h"
#include "frontend/ViewEvents.h"
#include "platform/TaskbarProgress.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ViewLog {
public:
    void add(const std::string& entry);
    std::vector<std::string> entries() const;
    // Entries whose call ran on a thread other than `thread`.
    std::vector<std::string> callsOffThread(std::thread::id thread) const;
    void clear();

private:
    struct Call {
        std::string entry;
        std::thread::id thread;
    };
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class RecordingLabel : public LabelView {
public:
    RecordingLabel(std::string name, ViewLog& log) : name_(std::move(name)), log_(log) {}
    void setCaption(const std::string& caption) override;
    std::string caption() const override { return caption_; }
    void setVisible(bool visible) override;
    bool visible() const { return visible_; }
    int tag() const override { return tag_; }
    void setTag(int tag) override;

private:
    std::string name_;
    ViewLog& log_;
    std::string caption_;
    bool visible_ = false;
    int tag_ = 0;
};

class RecordingBar : public ProgressView {
public:
    RecordingBar(std::string name, ViewLog& log) : name_(std::move(name)), log_(log) {}
    void setPosition(int64_t position) override;
    void setMax(int64_t max) override;
    int64_t position() const override { return position_; }
    int64_t max() const override { return max_; }

private:
    std::string name_;
    ViewLog& log_;
    int64_t position_ = 0;
    int64_t max_ = 100;
};

class RecordingButton : public ButtonView {
public:
    RecordingButton(std::string name, ViewLog& log) : name_(std::move(name)), log_(log) {}
    void setEnabled(bool enabled) override;
    bool enabled() const { return enabled_; }

private:
    std::string name_;
    ViewLog& log_;
    bool enabled_ = true;
};

class RecordingTaskbar : public platform::TaskbarProgress {
public:
    explicit RecordingTaskbar(ViewLog& log) : log_(log) {}
    void SetProgressState(platform::TaskbarState state) override;
    void SetProgressValue(int64_t completed, int64_t total) override;

private:
    ViewLog& log_;
};

// The window's controls, all logging into `log`. Entries: "<control>.caption=<text>",
// ".visible=0|1", ".tag=<n>", ".position=<n>", ".max=<n>", ".enabled=0|1",
// "taskbar.state=normal|none", "taskbar.value=<completed>/<total>". Controls: status, size,
// speed, file, total, start, fullcheck.
struct RecordingView {
    ViewLog log;
    RecordingLabel status{"status", log};
    RecordingLabel size{"size", log};
    RecordingLabel speed{"speed", log};
    RecordingBar fileBar{"file", log};
    RecordingBar totalBar{"total", log};
    RecordingButton start{"start", log};
    RecordingButton fullCheck{"fullcheck", log};
    RecordingTaskbar taskbar{log};

    RunViews views();
};

// Whether `expected` occurs in `log` in this order (other entries may stand between); on
// failure `missing` names the first expected entry not found.
bool containsInOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected,
                     std::string* missing = nullptr);

} // namespace testsupport
