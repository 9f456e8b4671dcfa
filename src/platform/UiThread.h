#pragma once
// Calls onto the window's thread: queued (fire and forget) and synchronous (the caller waits
// until the call has run). The wait uses standard primitives so thread checkers can see it.
#include <QObject>
#include <QPointer>

#include <functional>

namespace platform {

class UiThread {
public:
    // `context` lives on the window's thread; calls run in its event loop.
    explicit UiThread(QObject* context);

    // Runs `call` on the window's thread and returns after it has run. On the window's thread
    // itself it runs directly: a blocking call to one's own thread would deadlock.
    void sync(const std::function<void()>& call) const;
    // Queues `call` on the window's thread without waiting.
    void post(std::function<void()> call) const;
    bool isCurrent() const;
    QObject* context() const { return context_; }

private:
    QObject* context_;
};

} // namespace platform
