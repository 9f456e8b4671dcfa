#pragma once
// The window's thread over Qt's event loop: calls run in the event loop of the thread a QObject
// lives on.
#include "platform/UiThread.h"

#include <QObject>

namespace platform {

class QtUiThread : public UiThread {
public:
    // `context` lives on the window's thread; calls run in its event loop.
    explicit QtUiThread(QObject* context);

    void sync(const std::function<void()>& call) const override;
    void post(std::function<void()> call) const override;
    bool isCurrent() const override;
    QObject* context() const { return context_; }

private:
    QObject* context_;
};

} // namespace platform
