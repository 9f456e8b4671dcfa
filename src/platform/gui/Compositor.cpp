/*
 * Asks the X server directly: a compositing manager holds a selection named after its screen, so
 * looking up the owner tells whether one is running now. Nothing is cached, and a call with a
 * connection waits for up to two round trips.
 */
#include "Compositor.h"

#include <QByteArray>

#ifdef QM_HAVE_XCB
#include "X11Connection.h"

#include <cstdlib>
#endif

namespace platform {

namespace {

#ifdef QM_HAVE_XCB
// The screen number of $DISPLAY (":0.1" is screen 1), 0 when it names none.
int displayScreen() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // Searching from the last colon keeps dots in a host name out: "my.host:0" has none after the
    // colon and gives 0, while ":0.1" gives 1.
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}
#endif

} // namespace

bool compositorRunning() {
#ifdef QM_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(displayScreen());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return running;
#else
    return false;
#endif
}

} // namespace platform
