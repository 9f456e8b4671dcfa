// Signature and key texts of signed update lists. The input is tried as a public key text and
// as a signature file's content for a fixed list; a known valid signature is then checked
// against the input taken as the list.
#include "FuzzCheck.h"
#include "transfer/Signature.h"

#include <string>

namespace {

// RFC 8032, test 2: key, message "r", signature.
const char kKey[] = "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";
const char kSignature[] =
    "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==";

// Without leading and trailing ASCII white space.
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const signature::PublicKey key = *signature::decodePublicKey(kKey);

    // An accepted key text is exactly the canonical text of its bytes.
    if (const std::optional<signature::PublicKey> decoded = signature::decodePublicKey(input))
        FUZZ_CHECK(signature::encodePublicKey(*decoded) == trimmed(input),
                   "a key text that is not canonical base64 was accepted");

    // Only the one signature text (white space aside) signs "r".
    const bool accepted = signature::verify(key, input, "r");
    FUZZ_CHECK(accepted == (trimmed(input) == std::string(kSignature)),
               "a signature text other than the known one verified");

    // The known signature covers "r" and nothing else.
    FUZZ_CHECK(signature::verify(key, kSignature, input) == (input == "r"),
               "the signature verified another list");
    return 0;
}
