#pragma once
// A recording window for the update engine: labels, bars, buttons and a taskbar that log every
// call into one ordered log, with the thread each call ran on.
//
//   testsupport::RecordingView view;
//   view.fill(settings);                       // points the settings at the controls
//   ... run ...
//   view.log.entries()   // {"status.tag=8", "status.caption=Downloading updates list", ...}
#include "platform/TaskbarProgress.h"
#include "transfer/RunView.h"
#include "transfer/TransferSettings.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <vector>

namespace testsupport {

class ViewLog {
public:
    void add(const QString& entry);
    QStringList entries() const;
    // Entries whose call ran on a thread other than `thread`.
    QStringList callsOffThread(const QThread* thread) const;
    void clear();

private:
    struct Call {
        QString entry;
        const QThread* thread;
    };
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class RecordingLabel : public LabelView {
public:
    RecordingLabel(QString name, ViewLog& log) : name_(std::move(name)), log_(log) {}
    void setCaption(const QString& caption) override;
    QString caption() const override { return caption_; }
    void setVisible(bool visible) override;
    bool visible() const { return visible_; }
    int tag() const override { return tag_; }
    void setTag(int tag) override;

private:
    QString name_;
    ViewLog& log_;
    QString caption_;
    bool visible_ = false;
    int tag_ = 0;
};

class RecordingBar : public ProgressView {
public:
    RecordingBar(QString name, ViewLog& log) : name_(std::move(name)), log_(log) {}
    void setPosition(int64_t position) override;
    void setMax(int64_t max) override;
    int64_t position() const override { return position_; }
    int64_t max() const override { return max_; }

private:
    QString name_;
    ViewLog& log_;
    int64_t position_ = 0;
    int64_t max_ = 100;
};

class RecordingButton : public ButtonView {
public:
    RecordingButton(QString name, ViewLog& log) : name_(std::move(name)), log_(log) {}
    void setEnabled(bool enabled) override;
    bool enabled() const { return enabled_; }

private:
    QString name_;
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
    RecordingLabel status{QStringLiteral("status"), log};
    RecordingLabel size{QStringLiteral("size"), log};
    RecordingLabel speed{QStringLiteral("speed"), log};
    RecordingBar fileBar{QStringLiteral("file"), log};
    RecordingBar totalBar{QStringLiteral("total"), log};
    RecordingButton start{QStringLiteral("start"), log};
    RecordingButton fullCheck{QStringLiteral("fullcheck"), log};
    RecordingTaskbar taskbar{log};

    void fill(TransferSettings& settings);
};

// Whether `expected` occurs in `log` in this order (other entries may stand between); on
// failure `missing` names the first expected entry not found.
bool containsInOrder(const QStringList& log, const QStringList& expected,
                     QString* missing = nullptr);

} // namespace testsupport
