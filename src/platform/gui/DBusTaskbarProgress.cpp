/*
 * Turns progress reports into D-Bus signals that carry one property each, so visibility and
 * fraction travel separately. A signal has no reply, so neither setter waits for a dock or learns
 * whether one listened. Values pass a filter on the permille and time last sent, which the mutex
 * guards; a state change resets it.
 */
#include "DBusTaskbarProgress.h"

#include "platform/Clock.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace platform {

std::unique_ptr<TaskbarProgress>
DBusTaskbarProgress::create(const QDBusConnection& bus, const std::string& desktopId, Clock clock) {
    if (!bus.isConnected())
        return nullptr;
    return std::unique_ptr<TaskbarProgress>(
        new DBusTaskbarProgress(bus, desktopId, clock ? std::move(clock) : Clock(tickCount)));
}

std::unique_ptr<TaskbarProgress> DBusTaskbarProgress::create(const std::string& desktopId) {
    // Without a session's address the bus library would try to launch a bus of its own, which
    // takes seconds and serves no dock.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    return create(QDBusConnection::sessionBus(), desktopId);
}

DBusTaskbarProgress::DBusTaskbarProgress(const QDBusConnection& bus, const std::string& desktopId,
                                         Clock clock)
    : bus_(bus),
      appUri_(QStringLiteral("application://%1.desktop").arg(QString::fromStdString(desktopId))),
      clock_(std::move(clock)) {}

void DBusTaskbarProgress::SetProgressState(TaskbarState state) {
    const bool visible = state == TaskbarState::Normal;
    {
        std::lock_guard lock(mutex_);
        // Forgets the last value, so the next one goes out at once even if it equals the one sent
        // before the state change.
        lastPermille_ = -1;
    }
    send({{QStringLiteral("progress-visible"), visible}});
}

void DBusTaskbarProgress::SetProgressValue(int64_t completed, int64_t total) {
    const double fraction =
        total > 0
            ? std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0)
            : 0.0;
    // Whole thousandths filter out tiny steps: 5004 and 5009 of 10000 both give 500, so the second
    // is not sent.
    const int permille = static_cast<int>(fraction * 1000.0);
    {
        std::lock_guard lock(mutex_);
        if (permille == lastPermille_)
            return;
        const int64_t now = clock_();
        // A value that comes too early is dropped, not kept for later; 1000 passes whatever the
        // time, so the end is not lost.
        if (lastPermille_ >= 0 && permille < 1000 && now - lastSent_ < MinInterval)
            return;
        lastPermille_ = permille;
        lastSent_ = now;
    }
    send({{QStringLiteral("progress"), fraction}});
}

void DBusTaskbarProgress::send(const QVariantMap& properties) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromStdString(Path), QString::fromStdString(Interface),
                                   QString::fromStdString(Member));
    signal << appUri_ << properties;
    bus_.send(signal);
}

} // namespace platform
