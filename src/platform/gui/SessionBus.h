#pragma once
// The session bus, connected on a thread of its own while the windows are built: the taskbar
// button and the accessibility bridge both ask for it, and connecting takes a thread start, a
// socket handshake and a round trip.
#include <thread>

namespace platform {

class SessionBusConnector {
public:
    // Starts connecting; the application object must exist.
    SessionBusConnector();
    // Waits for the connection attempt to end.
    ~SessionBusConnector();
    SessionBusConnector(const SessionBusConnector&) = delete;
    SessionBusConnector& operator=(const SessionBusConnector&) = delete;

private:
    std::thread thread_;
};

} // namespace platform
