// Makes the current user's certificate store trust a PEM certificate as a root, the way a studio
// would install its own authority, so that a test can serve HTTPS the system accepts.
#include "platform/Files.h"
#include "platform/Process.h"

#include <string>
#include <windows.h>

#include <wincrypt.h>

int main(int argc, char** argv) {
    const auto arguments = platform::commandLineArguments(argc, argv);
    if (arguments.size() != 2)
        return 2;
    const std::optional<std::string> pem = platform::readFile(arguments[1]);
    DWORD size = 0;
    if (!pem || !CryptStringToBinaryA(pem->c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                      nullptr, nullptr))
        return 1;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem->c_str(), 0, CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
        return 1;
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!store)
        return 1;
    const bool added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    // The system sees the certificate once the store is closed.
    CertCloseStore(store, 0);
    return added ? 0 : 1;
}
