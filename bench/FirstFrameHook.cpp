// Preloaded into a Qt program under X11 by qm-bench-firstframe: reports, once per window, the
// moment the program first puts painted pixels into that window (a shared-memory or plain image
// put, or a copy from a pixmap). Each report is one line "<CLOCK_MONOTONIC ns> <window id>"
// on the descriptor named by QM_BENCH_FRAME_FD. Everything is passed on unchanged.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

struct Cookie {
    unsigned int sequence;
};

std::mutex mutex;
std::set<uint32_t>& windows() {
    static std::set<uint32_t> created;
    return created;
}
std::set<uint32_t>& drawn() {
    static std::set<uint32_t> done;
    return done;
}

void noteDraw(uint32_t drawable) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    {
        std::lock_guard lock(mutex);
        if (!windows().count(drawable) || !drawn().insert(drawable).second)
            return;
    }
    const char* fdText = std::getenv("QM_BENCH_FRAME_FD");
    if (!fdText)
        return;
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "%lld %u\n",
                      static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, drawable);
    [[maybe_unused]] const ssize_t written =
        ::write(std::atoi(fdText), line, static_cast<size_t>(n));
}

// The real function. Qt's platform plugin loads the xcb libraries privately, where RTLD_NEXT
// does not look: then they are asked for by name.
template <typename F> F next(const char* name, const char* library) {
    if (void* f = dlsym(RTLD_NEXT, name))
        return reinterpret_cast<F>(f);
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen(library, RTLD_LAZY);
    return reinterpret_cast<F>(handle ? dlsym(handle, name) : nullptr);
}

} // namespace

extern "C" {

Cookie xcb_create_window(void* c, uint8_t depth, uint32_t wid, uint32_t parent, int16_t x,
                         int16_t y, uint16_t width, uint16_t height, uint16_t border,
                         uint16_t klass, uint32_t visual, uint32_t mask, const void* values) {
    using Fn = Cookie (*)(void*, uint8_t, uint32_t, uint32_t, int16_t, int16_t, uint16_t, uint16_t,
                          uint16_t, uint16_t, uint32_t, uint32_t, const void*);
    static const Fn real = next<Fn>("xcb_create_window", "libxcb.so.1");
    {
        std::lock_guard lock(mutex);
        windows().insert(wid);
    }
    return real(c, depth, wid, parent, x, y, width, height, border, klass, visual, mask, values);
}

Cookie xcb_copy_area(void* c, uint32_t src, uint32_t dst, uint32_t gc, int16_t sx, int16_t sy,
                     int16_t dx, int16_t dy, uint16_t width, uint16_t height) {
    using Fn = Cookie (*)(void*, uint32_t, uint32_t, uint32_t, int16_t, int16_t, int16_t, int16_t,
                          uint16_t, uint16_t);
    static const Fn real = next<Fn>("xcb_copy_area", "libxcb.so.1");
    noteDraw(dst);
    return real(c, src, dst, gc, sx, sy, dx, dy, width, height);
}

Cookie xcb_shm_put_image(void* c, uint32_t drawable, uint32_t gc, uint16_t totalWidth,
                         uint16_t totalHeight, uint16_t sx, uint16_t sy, uint16_t width,
                         uint16_t height, int16_t dx, int16_t dy, uint8_t depth, uint8_t format,
                         uint8_t sendEvent, uint32_t seg, uint32_t offset) {
    using Fn =
        Cookie (*)(void*, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                   uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
    static const Fn real = next<Fn>("xcb_shm_put_image", "libxcb-shm.so.0");
    noteDraw(drawable);
    return real(c, drawable, gc, totalWidth, totalHeight, sx, sy, width, height, dx, dy, depth,
                format, sendEvent, seg, offset);
}

Cookie xcb_image_put(void* c, uint32_t drawable, uint32_t gc, void* image, int16_t x, int16_t y,
                     uint8_t leftPad) {
    using Fn = Cookie (*)(void*, uint32_t, uint32_t, void*, int16_t, int16_t, uint8_t);
    static const Fn real = next<Fn>("xcb_image_put", "libxcb-image.so.0");
    noteDraw(drawable);
    return real(c, drawable, gc, image, x, y, leftPad);
}

} // extern "C"
