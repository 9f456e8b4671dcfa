#include "RecordingView.h"

namespace testsupport {

void ViewLog::add(const QString& entry) {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{entry, QThread::currentThread()});
}

QStringList ViewLog::entries() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const Call& call : calls_)
        out << call.entry;
    return out;
}

QStringList ViewLog::callsOffThread(const QThread* thread) const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const Call& call : calls_) {
        if (call.thread != thread)
            out << call.entry;
    }
    return out;
}

void ViewLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void RecordingLabel::setCaption(const QString& caption) {
    caption_ = caption;
    log_.add(name_ + QStringLiteral(".caption=") + caption);
}

void RecordingLabel::setVisible(bool visible) {
    visible_ = visible;
    log_.add(name_ + QStringLiteral(".visible=") + QString::number(visible ? 1 : 0));
}

void RecordingLabel::setTag(int tag) {
    tag_ = tag;
    log_.add(name_ + QStringLiteral(".tag=") + QString::number(tag));
}

void RecordingBar::setPosition(int64_t position) {
    position_ = position;
    log_.add(name_ + QStringLiteral(".position=") + QString::number(position));
}

void RecordingBar::setMax(int64_t max) {
    max_ = max;
    log_.add(name_ + QStringLiteral(".max=") + QString::number(max));
}

void RecordingButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    log_.add(name_ + QStringLiteral(".enabled=") + QString::number(enabled ? 1 : 0));
}

void RecordingTaskbar::SetProgressState(platform::TaskbarState state) {
    log_.add(QStringLiteral("taskbar.state=") + (state == platform::TaskbarState::Normal
                                                     ? QStringLiteral("normal")
                                                     : QStringLiteral("none")));
}

void RecordingTaskbar::SetProgressValue(int64_t completed, int64_t total) {
    log_.add(QStringLiteral("taskbar.value=%1/%2").arg(completed).arg(total));
}

void RecordingView::fill(TransferSettings& settings) {
    settings.statusLabel = &status;
    settings.sizeLabel = &size;
    settings.speedLabel = &speed;
    settings.fileBar = &fileBar;
    settings.totalBar = &totalBar;
    settings.startButton = &start;
    settings.fullCheckButton = &fullCheck;
}

bool containsInOrder(const QStringList& log, const QStringList& expected, QString* missing) {
    qsizetype at = 0;
    for (const QString& entry : expected) {
        while (at < log.size() && log[at] != entry)
            ++at;
        if (at == log.size()) {
            if (missing)
                *missing = entry;
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace testsupport
