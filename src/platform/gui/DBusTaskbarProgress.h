#pragma once
// Taskbar progress on Linux: the launcher-entry signal that docks and task managers listen to
// (com.canonical.Unity.LauncherEntry.Update on the session bus). The dock matches the entry by
// the application's desktop file id.
#include "platform/TaskbarProgress.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DBusTaskbarProgress : public TaskbarProgress {
public:
    // A monotonic clock in nanoseconds.
    using Clock = std::function<int64_t()>;
    // At most this often a progress value goes out; the first and the complete one always do.
    static constexpr int64_t MinInterval = 250'000'000;

    // nullptr when `bus` is not connected (no session bus): callers then have no taskbar.
    static std::unique_ptr<TaskbarProgress>
    create(const QDBusConnection& bus, const std::string& desktopId, Clock clock = nullptr);
    // The same on the session bus; nullptr when the session names none.
    static std::unique_ptr<TaskbarProgress> create(const std::string& desktopId);

    void SetProgressState(TaskbarState state) override;
    void SetProgressValue(int64_t completed, int64_t total) override;

    static inline const std::string Path = "/org/quellmarch/LauncherEntry";
    static inline const std::string Interface = "com.canonical.Unity.LauncherEntry";
    static inline const std::string Member = "Update";

private:
    DBusTaskbarProgress(const QDBusConnection& bus, const std::string& desktopId, Clock clock);
    void send(const QVariantMap& properties);

    QDBusConnection bus_;
    QString appUri_;
    Clock clock_;
    // The engine reports every data chunk, hundreds a second; the dock needs a few a second.
    std::mutex mutex_;
    int lastPermille_ = -1;
    int64_t lastSent_ = 0;
};

} // namespace platform
