/*
 * Wraps dlopen and dlsym so that callers get a non-null pointer or no return at all.
 */
#include "LateLibrary.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <dlfcn.h>

namespace {

[[noreturn]] void unavailable(const char* what) {
    platform::showMessage(QString::fromLocal8Bit(what), QStringLiteral("Error"),
                          platform::MsgIcon::Error);
    platform::endProcess(1);
}

} // namespace

void* openLateLibrary(const char* soname) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails at opening
    // and not in a later call.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        unavailable(why ? why : soname);
    }
    return library;
}

void* lateSymbol(void* library, const char* name) {
    void* function = dlsym(library, name);
    if (!function) {
        const char* why = dlerror();
        unavailable(why ? why : name);
    }
    return function;
}
