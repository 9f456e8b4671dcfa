/*
 * Carries a run's events to the controls, the taskbar and the owner's hooks. Calls on controls go
 * through onUi or, for check positions, straight to ui_, and each control is tested for null
 * before use. The run's thread stands still during a synchronous call, which lets refresh bring a
 * value back. Hooks run directly on the thread that raised the event.
 */
#include "ViewEvents.h"

ViewEvents::ViewEvents(const RunViews& views, const platform::UiThread* ui,
                       platform::TaskbarProgress* const* taskbar, platform::MessageSink* boxes)
    : views_(views), ui_(ui), taskbar_(taskbar), boxes_(boxes) {}

void ViewEvents::onUi(const std::function<void()>& call) const {
    if (ui_)
        ui_->sync(call);
    else
        call();
}

void ViewEvents::apply(const RunRefresh& c) {
    const RunViews& v = views_;
    if (c.status && v.status) {
        // Status text 3 gives tag 3, or -3 when a path follows it.
        const int number = static_cast<int>(c.status->text);
        v.status->setTag(c.status->withPath ? -number : number);
    }
    if (c.sizeVisible && v.size)
        v.size->setVisible(*c.sizeVisible);
    if (c.speedVisible && v.speed)
        v.speed->setVisible(*c.speedVisible);
    if (c.filePosition && v.fileBar)
        v.fileBar->setPosition(*c.filePosition);
    if (c.fileMax && v.fileBar)
        v.fileBar->setMax(*c.fileMax);
    if (c.totalPosition && v.totalBar) {
        // Both levels are tested at each use, because the window may fill in its taskbar pointer
        // after this object was built.
        v.totalBar->setPosition(*c.totalPosition);
        // The bar as it stands: a maximum raised in this refresh reaches the taskbar only with
        // the next position change.
        if (taskbar_ && *taskbar_)
            (*taskbar_)->SetProgressValue(v.totalBar->position(), v.totalBar->max());
    }
    if (c.totalMax && v.totalBar)
        v.totalBar->setMax(*c.totalMax);
    if (c.statusText && v.status)
        v.status->setCaption(*c.statusText);
    if (c.sizeText && v.size)
        v.size->setCaption(*c.sizeText);
    if (c.speedText && v.speed)
        v.speed->setCaption(*c.speedText);
}

// The request goes out on the calling thread, without onUi, and the box's answer is returned to
// the run.
platform::MsgResult ViewEvents::show(const platform::MessageRequest& request) {
    if (boxes_)
        return boxes_->show(request);
    return platform::showMessage(request.text, request.caption, request.icon, request.buttons);
}

int64_t ViewEvents::refresh(const RunRefresh& changes) {
    int64_t totalMax = 0;
    // Capturing by reference is sound only because onUi returns after the call has run. The
    // maximum is read in that same call, so it includes this refresh's change; without a total bar
    // it is 0.
    onUi([this, &changes, &totalMax] {
        apply(changes);
        totalMax = views_.totalBar ? views_.totalBar->max() : 0;
    });
    return totalMax;
}

void ViewEvents::checkProgress(int64_t position, bool wait) {
    ProgressView* const bar = views_.totalBar;
    if (!bar)
        return;
    if (!ui_)
        bar->setPosition(position);
    else if (wait)
        ui_->sync([bar, position] { bar->setPosition(position); });
    else
        ui_->post([bar, position] { bar->setPosition(position); });
}

void ViewEvents::cause(const std::string& line) {
    // Calling an empty std::function throws, so each hook is tested first.
    if (onCause)
        onCause(line);
}

void ViewEvents::fileFetched(const std::string& path, int64_t bytes) {
    if (onFileFetched)
        onFileFetched(path, bytes);
}

void ViewEvents::buttons(bool enabled) {
    onUi([this, enabled] {
        if (views_.start)
            views_.start->setEnabled(enabled);
        if (views_.fullCheck)
            views_.fullCheck->setEnabled(enabled);
    });
}

void ViewEvents::taskbar(platform::TaskbarState state) {
    onUi([this, state] {
        if (taskbar_ && *taskbar_)
            (*taskbar_)->SetProgressState(state);
    });
}

void ViewEvents::newLauncher(const std::string& path) {
    if (onNewLauncher)
        onNewLauncher(path);
}

void ViewEvents::ended(const RunOutcome& outcome) {
    if (onEnded)
        onEnded(outcome);
}
