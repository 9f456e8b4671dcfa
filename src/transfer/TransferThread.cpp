/*
 * Gathers a run's display changes and passes them to the front end together, while boxes, buttons,
 * causes and taskbar states go out at once. Refresh empties the gathered set as it sends it. The
 * transport is made on demand.
 */
#include "TransferThread.h"

#include "transfer/Pipeline.h"

#include <utility>

TTransferThread::TTransferThread(const TransferSettings& settings, RunEvents& events)
    : settings_(settings), events_(events), pipeline_(std::make_unique<StreamPipeline>(*this)) {}

// The empty locked section matters: Join takes the same mutex after wait(), so writes made before
// this unlock are visible to the joining thread.
void TTransferThread::MarkRunEnded() {
    std::lock_guard lock(runEnd_);
}

void TTransferThread::Join() {
    wait();
    std::lock_guard lock(runEnd_);
}

// Defined here, where StreamPipeline is a complete type, because unique_ptr needs that to delete
// it.
TTransferThread::~TTransferThread() = default;

HttpTransport* TTransferThread::transport() {
    if (!transport_)
        transport_ = MakeHttpTransport(QM_USER_AGENT);
    return transport_.get();
}

void TTransferThread::Refresh() {
    const RunRefresh changes = std::exchange(fields_, RunRefresh());
    totalBarMax_ = events_.refresh(changes);
}

// Takes out just these three fields; a gathered status text or bar position stays for Refresh. The
// labels go out before the buttons change.
void TTransferThread::RefreshButtons(bool enabled) {
    RunRefresh labels;
    labels.status = std::exchange(fields_.status, std::nullopt);
    labels.sizeVisible = std::exchange(fields_.sizeVisible, std::nullopt);
    labels.speedVisible = std::exchange(fields_.speedVisible, std::nullopt);
    if (labels.status || labels.sizeVisible || labels.speedVisible)
        events_.refresh(labels);
    events_.buttons(enabled);
}

// The first cause is kept for the run; later ones are still sent to the front end.
void TTransferThread::NoteCause(const std::string& text) {
    if (cause_.empty())
        cause_ = text;
    events_.cause(text);
}

void TTransferThread::ShowStatus(StatusText text) {
    fields_.status = StatusLine{text, false};
    fields_.SetStatusText(StatusMessage(text));
}

void TTransferThread::ShowStatusOf(StatusText text, const std::string& path) {
    fields_.status = StatusLine{text, true};
    fields_.SetStatusText(StatusMessage(text) + path);
}

void TTransferThread::SetSizeLabelVisible(bool visible) {
    fields_.sizeVisible = visible;
}

void TTransferThread::SetSpeedLabelVisible(bool visible) {
    fields_.speedVisible = visible;
}

std::string TTransferThread::StatusMessage(StatusText text) const {
    return settings_.texts ? settings_.texts->at(static_cast<int>(text)) : std::string();
}

void TTransferThread::SetTaskbarState(platform::TaskbarState state) {
    events_.taskbar(state);
}

platform::MsgResult TTransferThread::Message(const std::string& text, const std::string& caption,
                                             platform::MsgIcon icon, platform::MsgButtons buttons) {
    return events_.show({text, caption, icon, buttons});
}
