// libcurl is bound at its first use instead of when the program starts. It brings some two
// dozen libraries of its own (TLS, Kerberos, LDAP, SSH...), and the launcher's window, which
// shows itself before any transfer, should not wait for the system to map them. The functions
// the updater calls are defined here and forward to the library's own.
#define CURL_DISABLE_TYPECHECK
#include "LateLibrary.h"

#include <curl/curl.h>

#include <cstdarg>

namespace {

using GenericFunction = void (*)();

struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_escape) easy_escape = nullptr;
    decltype(&curl_escape) escape = nullptr;
    decltype(&curl_free) free = nullptr;
};

const CurlApi& api() {
    static const CurlApi loaded = [] {
        void* library = openLateLibrary("libcurl.so.4");
        CurlApi a;
        bindLate(library, a.global_init, "curl_global_init");
        bindLate(library, a.global_cleanup, "curl_global_cleanup");
        bindLate(library, a.easy_init, "curl_easy_init");
        bindLate(library, a.easy_cleanup, "curl_easy_cleanup");
        bindLate(library, a.easy_reset, "curl_easy_reset");
        bindLate(library, a.easy_perform, "curl_easy_perform");
        bindLate(library, a.easy_setopt, "curl_easy_setopt");
        bindLate(library, a.easy_getinfo, "curl_easy_getinfo");
        bindLate(library, a.easy_escape, "curl_easy_escape");
        bindLate(library, a.escape, "curl_escape");
        bindLate(library, a.free, "curl_free");
        return a;
    }();
    return loaded;
}

} // namespace

// The prototypes are libcurl's, an enumeration before the "...": it is passed as an int, which
// is what va_start then finds (clang flags the enumeration type itself).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
    return api().global_init(flags);
}

void curl_global_cleanup(void) {
    api().global_cleanup();
}

CURL* curl_easy_init(void) {
    return api().easy_init();
}

void curl_easy_cleanup(CURL* handle) {
    api().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    api().easy_reset(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    return api().easy_perform(handle);
}

// The option's number tells the type of its one argument, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = api().easy_setopt(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = api().easy_setopt(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = api().easy_setopt(handle, option, va_arg(arguments, GenericFunction));
    else if (option < CURLOPTTYPE_BLOB)
        result = api().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = api().easy_setopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is delivered through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = api().easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

char* curl_easy_escape(CURL* handle, const char* string, int length) {
    return api().easy_escape(handle, string, length);
}

char* curl_escape(const char* string, int length) {
    return api().escape(string, length);
}

void curl_free(void* pointer) {
    api().free(pointer);
}

} // extern "C"
