/*
 * Opens Qt's shared session bus connection early, for later callers to reuse.
 */
#include "SessionBus.h"

#include <QDBusConnection>

namespace platform {

SessionBusConnector::SessionBusConnector() : thread_([] { QDBusConnection::sessionBus(); }) {}

SessionBusConnector::~SessionBusConnector() {
    thread_.join();
}

} // namespace platform
