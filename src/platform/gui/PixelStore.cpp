#include "PixelStore.h"

#include <QBackingStore>
#include <QWidget>

#ifdef QM_HAVE_XCB
#include "X11Connection.h"
#endif

namespace platform {

void prepareWindowStore(QWidget& window) {
    QBackingStore* store = window.backingStore();
    if (!store)
        return;
    store->resize(window.size());
#ifdef QM_HAVE_XCB
    // The store's server-side pixmap waits in the connection's buffer until the next round trip.
    if (xcb_connection_t* connection = x11Connection())
        xcb_flush(connection);
#endif
}

} // namespace platform
