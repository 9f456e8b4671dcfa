#pragma once
// The running application's X11 connection, for the few requests Qt does not make for us;
// nullptr on any other platform. Only with the xcb headers (QM_HAVE_XCB).
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace platform {

inline xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace platform
