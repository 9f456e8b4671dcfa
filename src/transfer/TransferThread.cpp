#include "TransferThread.h"

#include "transfer/Pipeline.h"

TTransferThread::TTransferThread(const TransferSettings& settings_,
                                 platform::TaskbarProgress* const* taskbar)
    : settings(settings_), taskbar_(taskbar), pipeline_(std::make_unique<StreamPipeline>()) {}

void TTransferThread::MarkRunEnded() {
    std::lock_guard lock(runEnd_);
}

void TTransferThread::Join() {
    wait();
    std::lock_guard lock(runEnd_);
}

TTransferThread::~TTransferThread() = default;

HttpTransport* TTransferThread::transport() {
    if (!transport_)
        transport_ = MakeHttpTransport(QM_USER_AGENT);
    return transport_.get();
}

void TTransferThread::OnUi(const std::function<void()>& call) {
    if (settings.ui)
        settings.ui->sync(call);
    else
        call();
}

void TTransferThread::ApplyPending() {
    if (pending_.tagSet && settings.statusLabel)
        settings.statusLabel->setTag(pending_.tag);
    if (pending_.sizeVisibleSet && settings.sizeLabel)
        settings.sizeLabel->setVisible(pending_.sizeVisible);
    if (pending_.speedVisibleSet && settings.speedLabel)
        settings.speedLabel->setVisible(pending_.speedVisible);
    pending_.tagSet = pending_.sizeVisibleSet = pending_.speedVisibleSet = false;
}

void TTransferThread::ApplyFields() {
    PendingFields& f = fields;
    if (f.filePositionSet) {
        if (settings.fileBar)
            settings.fileBar->setPosition(f.filePosition);
        f.filePositionSet = false;
    }
    if (f.fileMaxSet) {
        if (settings.fileBar)
            settings.fileBar->setMax(f.fileMax);
        f.fileMaxSet = false;
    }
    if (f.totalPositionSet) {
        if (settings.totalBar) {
            settings.totalBar->setPosition(f.totalPosition);
            // The bar as it stands: a maximum raised in this refresh reaches the taskbar only
            // with the next position change.
            if (taskbar_ && *taskbar_)
                (*taskbar_)->SetProgressValue(settings.totalBar->position(),
                                              settings.totalBar->max());
        }
        f.totalPositionSet = false;
    }
    if (f.totalMaxSet) {
        if (settings.totalBar)
            settings.totalBar->setMax(f.totalMax);
        f.totalMaxSet = false;
    }
    if (f.statusTextSet) {
        if (settings.statusLabel)
            settings.statusLabel->setCaption(f.statusText);
        f.statusTextSet = false;
    }
    if (f.sizeTextSet) {
        if (settings.sizeLabel)
            settings.sizeLabel->setCaption(f.sizeText);
        f.sizeTextSet = false;
    }
    if (f.speedTextSet) {
        if (settings.speedLabel)
            settings.speedLabel->setCaption(f.speedText);
        f.speedTextSet = false;
    }
}

void TTransferThread::ApplyButtons() {
    if (settings.startButton)
        settings.startButton->setEnabled(buttonsEnabled_);
    if (settings.fullCheckButton)
        settings.fullCheckButton->setEnabled(buttonsEnabled_);
}

void TTransferThread::Refresh() {
    OnUi([this] {
        ApplyPending();
        ApplyFields();
        totalBarMax_ = settings.totalBar ? settings.totalBar->max() : 0;
    });
}

void TTransferThread::RefreshButtons(bool enabled) {
    buttonsEnabled_ = enabled;
    OnUi([this] {
        ApplyPending();
        ApplyButtons();
    });
}

void TTransferThread::NoteCause(const std::string& text) {
    if (cause_.empty())
        cause_ = text;
    if (settings.causeSink)
        settings.causeSink(text);
}

void TTransferThread::ShowStatus(StatusText text) {
    pending_.tagSet = true;
    pending_.tag = static_cast<int>(text);
    fields.SetStatusText(StatusMessage(text));
}

void TTransferThread::ShowStatusOf(StatusText text, const std::string& path) {
    pending_.tagSet = true;
    pending_.tag = -static_cast<int>(text);
    fields.SetStatusText(StatusMessage(text) + path);
}

void TTransferThread::SetSizeLabelVisible(bool visible) {
    pending_.sizeVisibleSet = true;
    pending_.sizeVisible = visible;
}

void TTransferThread::SetSpeedLabelVisible(bool visible) {
    pending_.speedVisibleSet = true;
    pending_.speedVisible = visible;
}

std::string TTransferThread::StatusMessage(StatusText text) const {
    return settings.texts ? settings.texts->at(static_cast<int>(text)) : std::string();
}

void TTransferThread::SetTaskbarState(platform::TaskbarState state) {
    OnUi([this, state] {
        if (taskbar_ && *taskbar_)
            (*taskbar_)->SetProgressState(state);
    });
}
