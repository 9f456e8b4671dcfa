/*
 * Turns calls on fake window controls into text entries of one shared log, so a test can check
 * what a run showed and in which order. Each setter stores the new value for its getter, where the
 * control has one, and then adds an entry, even when the value did not change. The log's mutex
 * covers the entries and their thread ids, but not the values stored in the controls.
 */
#include "RecordingView.h"

namespace testsupport {

void ViewLog::add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    // The id is taken inside the call, so it names the thread that used the control.
    calls_.push_back(Call{entry, std::this_thread::get_id()});
}

std::vector<std::string> ViewLog::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(calls_.size());
    for (const Call& call : calls_)
        out.push_back(call.entry);
    return out;
}

std::vector<std::string> ViewLog::callsOffThread(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& call : calls_) {
        if (call.thread != thread)
            out.push_back(call.entry);
    }
    return out;
}

void ViewLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void RecordingLabel::setCaption(const std::string& caption) {
    caption_ = caption;
    log_.add(name_ + ".caption=" + caption);
}

void RecordingLabel::setVisible(bool visible) {
    visible_ = visible;
    log_.add(name_ + ".visible=" + (visible ? "1" : "0"));
}

void RecordingLabel::setTag(int tag) {
    tag_ = tag;
    log_.add(name_ + ".tag=" + std::to_string(tag));
}

void RecordingBar::setPosition(int64_t position) {
    position_ = position;
    log_.add(name_ + ".position=" + std::to_string(position));
}

void RecordingBar::setMax(int64_t max) {
    max_ = max;
    log_.add(name_ + ".max=" + std::to_string(max));
}

void RecordingButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    log_.add(name_ + ".enabled=" + (enabled ? "1" : "0"));
}

void RecordingTaskbar::SetProgressState(platform::TaskbarState state) {
    log_.add(std::string("taskbar.state=") +
             (state == platform::TaskbarState::Normal ? "normal" : "none"));
}

void RecordingTaskbar::SetProgressValue(int64_t completed, int64_t total) {
    log_.add("taskbar.value=" + std::to_string(completed) + "/" + std::to_string(total));
}

RunViews RecordingView::views() {
    // The order must match the members of RunViews. The taskbar is not among them and has to be
    // handed over separately.
    return {&status, &size, &speed, &fileBar, &totalBar, &start, &fullCheck};
}

// One forward pass over the log: with the log {a, b, a}, expecting {a, a} matches positions 0 and
// 2, while {b, a, b} fails and reports the second b. An empty `expected` holds for any log.
bool containsInOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected,
                     std::string* missing) {
    size_t at = 0;
    for (const std::string& entry : expected) {
        while (at < log.size() && log[at] != entry)
            ++at;
        if (at == log.size()) {
            if (missing)
                *missing = entry;
            return false;
        }
        // Steps past the match, so one log entry cannot satisfy two expected ones.
        ++at;
    }
    return true;
}

} // namespace testsupport
