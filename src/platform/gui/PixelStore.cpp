#include "PixelStore.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QWidget>

#ifdef QM_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform {

void prepareWindowStore(QWidget& window) {
    QBackingStore* store = window.backingStore();
    if (!store)
        return;
    store->resize(window.size());
#ifdef QM_HAVE_XCB
    // The store's server-side pixmap waits in the connection's buffer until the next round trip.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            x11 && x11->connection())
            xcb_flush(x11->connection());
#endif
}

} // namespace platform
