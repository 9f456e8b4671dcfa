// Signature and key texts of signed update lists. The input is tried as a public key text and
// as a signature file's content for a fixed list; a known valid signature is then checked
// against the input taken as the list.
#include "FuzzCheck.h"
#include "transfer/Signature.h"

namespace {

// RFC 8032, test 2: key, message "r", signature.
const char kKey[] = "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";
const char kSignature[] =
    "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const signature::PublicKey key = *signature::decodePublicKey(kKey);

    // An accepted key text is exactly the canonical text of its bytes.
    if (const std::optional<signature::PublicKey> decoded = signature::decodePublicKey(input))
        FUZZ_CHECK(signature::encodePublicKey(*decoded) == input.trimmed(),
                   "a key text that is not canonical base64 was accepted");

    // Only the one signature text (white space aside) signs "r".
    const bool accepted = signature::verify(key, input, "r");
    FUZZ_CHECK(accepted == (input.trimmed() == QByteArray(kSignature)),
               "a signature text other than the known one verified");

    // The known signature covers "r" and nothing else.
    FUZZ_CHECK(signature::verify(key, kSignature, input) == (input == "r"),
               "the signature verified another list");
    return 0;
}
