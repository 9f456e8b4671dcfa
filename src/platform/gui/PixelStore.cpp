#include "PixelStore.h"

#include <QBackingStore>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#ifdef QM_HAVE_XCB
#include "X11Connection.h"
#endif

namespace platform {

namespace {

// The store's memory is new: its pages are made on a thread of their own, in one call, rather
// than one fault at a time in the first paint. Prefaulting changes no byte, so it is harmless
// even if the store goes away meanwhile.
void prefault(QBackingStore& store) {
#ifdef MADV_POPULATE_WRITE
    const QPaintDevice* device = store.paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto* image = static_cast<const QImage*>(device);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(image->constBits());
    const std::uintptr_t begin = first / page * page;
    const std::uintptr_t length = first + static_cast<std::uintptr_t>(image->sizeInBytes()) - begin;
    if (first == 0 || length == 0)
        return;
    std::thread([begin, length] {
        ::madvise(reinterpret_cast<void*>(begin), length, MADV_POPULATE_WRITE);
    }).detach();
#else
    Q_UNUSED(store);
#endif
}

} // namespace

void prepareWindowStore(QWidget& window) {
    QBackingStore* store = window.backingStore();
    if (!store)
        return;
    store->resize(window.size());
    prefault(*store);
#ifdef QM_HAVE_XCB
    // The store's server-side pixmap waits in the connection's buffer until the next round trip.
    if (xcb_connection_t* connection = x11Connection())
        xcb_flush(connection);
#endif
}

} // namespace platform
