// libcrypto is bound at its first use instead of when the program starts: mapping and relocating
// it took the launcher's start some 4 ms before main(), and its first digest is taken only once
// the windows are up. The digest functions the updater calls are defined here and forward to
// the library's own.
#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <openssl/evp.h>

#include <dlfcn.h>

namespace {

struct CryptoApi {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init_ex = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final_ex = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
};

[[noreturn]] void unavailable(const char* what) {
    platform::showMessage(QString::fromLocal8Bit(what ? what : "libcrypto.so.3"),
                          QStringLiteral("Error"), platform::MsgIcon::Error);
    platform::endProcess(1);
}

template <typename F> void bind(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function)
        unavailable(dlerror());
}

const CryptoApi& api() {
    static const CryptoApi loaded = [] {
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            unavailable(dlerror());
        CryptoApi a;
        bind(library, a.md_ctx_new, "EVP_MD_CTX_new");
        bind(library, a.md_ctx_free, "EVP_MD_CTX_free");
        bind(library, a.digest_init_ex, "EVP_DigestInit_ex");
        bind(library, a.digest_update, "EVP_DigestUpdate");
        bind(library, a.digest_final_ex, "EVP_DigestFinal_ex");
        bind(library, a.md5, "EVP_md5");
        return a;
    }();
    return loaded;
}

} // namespace

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    return api().md_ctx_new();
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    api().md_ctx_free(context);
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
    return api().digest_init_ex(context, type, engine);
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count) {
    return api().digest_update(context, data, count);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size) {
    return api().digest_final_ex(context, digest, size);
}

const EVP_MD* EVP_md5(void) {
    return api().md5();
}

} // extern "C"
