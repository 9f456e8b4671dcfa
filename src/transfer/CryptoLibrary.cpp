// libcrypto is bound at its first use instead of when the program starts: mapping and relocating
// it took the launcher's start some 4 ms before main(), and its first digest is taken only once
// the windows are up. The digest functions the updater calls are defined here and forward to
// the library's own.
#include "LateLibrary.h"

#include <openssl/evp.h>

namespace {

struct CryptoApi {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init_ex = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final_ex = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
};

const CryptoApi& api() {
    static const CryptoApi loaded = [] {
        void* library = openLateLibrary("libcrypto.so.3");
        CryptoApi a;
        bindLate(library, a.md_ctx_new, "EVP_MD_CTX_new");
        bindLate(library, a.md_ctx_free, "EVP_MD_CTX_free");
        bindLate(library, a.digest_init_ex, "EVP_DigestInit_ex");
        bindLate(library, a.digest_update, "EVP_DigestUpdate");
        bindLate(library, a.digest_final_ex, "EVP_DigestFinal_ex");
        bindLate(library, a.md5, "EVP_md5");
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
