// Ed25519 signatures of update lists: known answers from RFC 8032, and every way a signature or
// key text can be wrong.
#include "transfer/Signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

using namespace signature;

namespace {

std::string pem(const char* pkcs8Base64) {
    return std::string("-----BEGIN PRIVATE KEY-----\n") + pkcs8Base64 +
           "\n-----END PRIVATE KEY-----\n";
}

// Base64 as libcrypto writes and reads it, to make the texts below.
std::string toBase64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}
std::string fromBase64(const std::string& text) {
    std::string bytes(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // The padding's zero bytes count in n.
    const auto padding = static_cast<int>(
        std::count(text.end() - std::min<size_t>(2, text.size()), text.end(), '='));
    bytes.resize(static_cast<size_t>(std::max(n - padding, 0)));
    return bytes;
}
// The URL-safe alphabet: "-" and "_" for "+" and "/".
std::string toBase64Url(const std::string& bytes) {
    std::string text = toBase64(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char ch : bytes) {
        text += digits[static_cast<unsigned char>(ch) >> 4];
        text += digits[static_cast<unsigned char>(ch) & 15];
    }
    return text;
}
std::string chopped(const std::string& text, size_t n) {
    return text.substr(0, text.size() - n);
}

// RFC 8032, section 7.1, tests 1 and 2: the secret keys as PKCS#8 (a fixed 16-byte prefix and
// the 32-byte seed), the public keys and the signatures in base64.
struct KnownAnswer {
    const char* secret;
    std::string message;
    const char* publicKey;
    const char* signature;
};
const KnownAnswer kRfc8032[] = {
    {"MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g", std::string(),
     "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
     "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw=="},
    {"MC4CAQAwBQYDK2VwBCIEIEzNCJso/5banbbDRuwRTg9bijGfNaumJNqM9u1PuKb7", std::string("r"),
     "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=",
     "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA=="},
};

} // namespace

TEST(Signature, SignsAndVerifiesTheKnownAnswers) {
    for (const KnownAnswer& k : kRfc8032) {
        SCOPED_TRACE(k.publicKey);
        std::string error;
        const std::optional<PublicKey> pub = publicKeyOfSecret(pem(k.secret), &error);
        ASSERT_TRUE(pub) << error;
        EXPECT_EQ(encodePublicKey(*pub), k.publicKey);
        const std::optional<std::string> sig = sign(pem(k.secret), k.message, &error);
        ASSERT_TRUE(sig) << error;
        EXPECT_EQ(*sig, std::string(k.signature) + '\n') << "one line, a trailing newline";
        const std::optional<PublicKey> decoded = decodePublicKey(k.publicKey);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(verify(*decoded, *sig, k.message));
    }
}

TEST(Signature, RefusesAnyChangedByteAnotherKeyAndMalformedText) {
    const KnownAnswer& k = kRfc8032[1];
    const PublicKey key = *decodePublicKey(k.publicKey);
    const PublicKey other = *decodePublicKey(kRfc8032[0].publicKey);
    const std::string sig = std::string(k.signature) + '\n';
    const std::string list = "<files><version timestamp=\"1\"/></files>\n";
    const std::string listSig = *sign(pem(k.secret), list);
    ASSERT_TRUE(verify(key, listSig, list));
    for (size_t i = 0; i < list.size(); ++i) {
        std::string changed = list;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(verify(key, listSig, changed)) << "byte " << i;
    }
    EXPECT_FALSE(verify(key, listSig, list + ' ')) << "a byte added";
    EXPECT_FALSE(verify(key, listSig, chopped(list, 1))) << "a byte removed";
    EXPECT_FALSE(verify(other, listSig, list)) << "another key";
    EXPECT_FALSE(verify(key, sig, list)) << "the signature of another list";

    const std::string raw = fromBase64(k.signature);
    ASSERT_EQ(raw.size(), 64u);
    std::string flipped = raw;
    flipped[10] = static_cast<char>(flipped[10] ^ 0x80);
    const std::string text = k.signature;
    const struct {
        const char* label;
        std::string text;
        bool valid;
    } texts[] = {
        {"as written", sig, true},
        {"no newline", text, true},
        {"CR LF", text + "\r\n", true},
        {"a flipped bit", toBase64(flipped) + '\n', false},
        {"empty", std::string(), false},
        {"63 bytes", toBase64(raw.substr(0, 63)), false},
        {"65 bytes", toBase64(raw + 'x'), false},
        {"padding missing", chopped(text, 2), false},
        {"URL-safe alphabet", toBase64Url(raw), false},
        {"a character outside base64", std::string(text).replace(5, 1, "!"), false},
        {"split over two lines", std::string(text).insert(40, 1, '\n'), false},
        {"non-canonical last character", std::string(text).replace(85, 1, "B"), false},
        {"raw bytes", raw, false},
    };
    for (const auto& t : texts)
        EXPECT_EQ(verify(key, t.text, k.message), t.valid) << t.label;
}

TEST(Signature, PublicKeyTextMustBeCanonicalBase64OfThirtyTwoBytes) {
    const std::string good = kRfc8032[0].publicKey;
    const std::string raw = fromBase64(good);
    ASSERT_EQ(raw.size(), 32u);
    const struct {
        const char* label;
        std::string text;
        bool valid;
    } cases[] = {
        {"as printed", good, true},
        {"pasted with a newline and spaces", "  " + good + "\n", true},
        {"31 bytes", toBase64(raw.substr(0, 31)), false},
        {"33 bytes", toBase64(raw + 'x'), false},
        {"padding missing", chopped(good, 1), false},
        {"URL-safe alphabet", toBase64Url(raw), false},
        {"hex", toHex(raw), false},
        {"empty", std::string(), false},
        {"space inside", std::string(good).insert(20, 1, ' '), false},
    };
    for (const auto& c : cases) {
        const std::optional<PublicKey> key = decodePublicKey(c.text);
        EXPECT_EQ(key.has_value(), c.valid) << c.label;
        if (key) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->data()), 32), raw) << c.label;
        }
    }
}

TEST(Signature, GeneratedKeysAreFreshPemKeysThatSignAndVerify) {
    std::string error;
    const std::optional<KeyPair> a = generateKeyPair(&error);
    const std::optional<KeyPair> b = generateKeyPair(&error);
    ASSERT_TRUE(a && b) << error;
    EXPECT_TRUE(a->secretPem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_NE(a->publicKey, b->publicKey);
    EXPECT_EQ(publicKeyOfSecret(a->secretPem), a->publicKey);
    const std::string data = "list";
    const std::optional<std::string> sig = sign(a->secretPem, data);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verify(a->publicKey, *sig, data));
    EXPECT_FALSE(verify(b->publicKey, *sig, data));

    // Several keys and several signature lines: any signature by any trusted key will do.
    const std::optional<std::vector<PublicKey>> both = decodePublicKeys(
        " " + encodePublicKey(b->publicKey) + "\n" + encodePublicKey(a->publicKey) + " ");
    ASSERT_TRUE(both && both->size() == 2);
    const std::string other = *sign(b->secretPem, "other list");
    EXPECT_TRUE(verifyAny(*both, other + "\n" + *sig, data));
    EXPECT_TRUE(verifyAny({a->publicKey}, other + *sig, data));
    EXPECT_FALSE(verifyAny({b->publicKey}, other + *sig, data));
    EXPECT_FALSE(verifyAny(*both, other, data));
    EXPECT_FALSE(decodePublicKeys(encodePublicKey(a->publicKey) + " abc"));
    EXPECT_FALSE(decodePublicKeys("  "));

    // Not a usable secret key: refused with a reason, never a prompt for a pass phrase.
    const std::string encrypted =
        "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIGbMFcGCSqGSIb3DQEFDTBK\n"
        "-----END ENCRYPTED PRIVATE KEY-----\n";
    for (const std::string& bad :
         {std::string(), std::string("not a key"), encrypted, a->secretPem.substr(0, 40)}) {
        error.clear();
        EXPECT_FALSE(sign(bad, data, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}
