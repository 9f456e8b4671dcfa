// Ed25519 signatures of update lists: known answers from RFC 8032, and every way a signature or
// key text can be wrong.
#include "transfer/Signature.h"

#include <gtest/gtest.h>

using namespace signature;

namespace {

QByteArray pem(const char* pkcs8Base64) {
    return QByteArray("-----BEGIN PRIVATE KEY-----\n") + pkcs8Base64 +
           "\n-----END PRIVATE KEY-----\n";
}

// RFC 8032, section 7.1, tests 1 and 2: the secret keys as PKCS#8 (a fixed 16-byte prefix and
// the 32-byte seed), the public keys and the signatures in base64.
struct KnownAnswer {
    const char* secret;
    QByteArray message;
    const char* publicKey;
    const char* signature;
};
const KnownAnswer kRfc8032[] = {
    {"MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g", QByteArray(),
     "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
     "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw=="},
    {"MC4CAQAwBQYDK2VwBCIEIEzNCJso/5banbbDRuwRTg9bijGfNaumJNqM9u1PuKb7", QByteArray("r"),
     "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=",
     "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA=="},
};

} // namespace

TEST(Signature, SignsAndVerifiesTheKnownAnswers) {
    for (const KnownAnswer& k : kRfc8032) {
        SCOPED_TRACE(k.publicKey);
        QString error;
        const std::optional<PublicKey> pub = publicKeyOfSecret(pem(k.secret), &error);
        ASSERT_TRUE(pub) << error.toStdString();
        EXPECT_EQ(encodePublicKey(*pub), QByteArray(k.publicKey));
        const std::optional<QByteArray> sig = sign(pem(k.secret), k.message, &error);
        ASSERT_TRUE(sig) << error.toStdString();
        EXPECT_EQ(*sig, QByteArray(k.signature) + '\n') << "one line, a trailing newline";
        const std::optional<PublicKey> decoded = decodePublicKey(k.publicKey);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(verify(*decoded, *sig, k.message));
    }
}

TEST(Signature, RefusesAnyChangedByteAnotherKeyAndMalformedText) {
    const KnownAnswer& k = kRfc8032[1];
    const PublicKey key = *decodePublicKey(k.publicKey);
    const PublicKey other = *decodePublicKey(kRfc8032[0].publicKey);
    const QByteArray sig = QByteArray(k.signature) + '\n';
    const QByteArray list = "<files><version timestamp=\"1\"/></files>\n";
    const QByteArray listSig = *sign(pem(k.secret), list);
    ASSERT_TRUE(verify(key, listSig, list));
    for (qsizetype i = 0; i < list.size(); ++i) {
        QByteArray changed = list;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(verify(key, listSig, changed)) << "byte " << i;
    }
    EXPECT_FALSE(verify(key, listSig, list + ' ')) << "a byte added";
    EXPECT_FALSE(verify(key, listSig, list.chopped(1))) << "a byte removed";
    EXPECT_FALSE(verify(other, listSig, list)) << "another key";
    EXPECT_FALSE(verify(key, sig, list)) << "the signature of another list";

    QByteArray flipped = QByteArray::fromBase64(k.signature);
    flipped[10] = static_cast<char>(flipped[10] ^ 0x80);
    const struct {
        const char* label;
        QByteArray text;
        bool valid;
    } texts[] = {
        {"as written", sig, true},
        {"no newline", QByteArray(k.signature), true},
        {"CR LF", QByteArray(k.signature) + "\r\n", true},
        {"a flipped bit", flipped.toBase64() + '\n', false},
        {"empty", QByteArray(), false},
        {"63 bytes", QByteArray::fromBase64(k.signature).left(63).toBase64(), false},
        {"65 bytes", (QByteArray::fromBase64(k.signature) + 'x').toBase64(), false},
        {"padding missing", QByteArray(k.signature).chopped(2), false},
        {"URL-safe alphabet",
         QByteArray::fromBase64(k.signature).toBase64(QByteArray::Base64UrlEncoding), false},
        {"a character outside base64", QByteArray(k.signature).replace(5, 1, "!"), false},
        {"split over two lines", QByteArray(k.signature).insert(40, '\n'), false},
        {"non-canonical last character", QByteArray(k.signature).replace(85, 1, "B"), false},
        {"raw bytes", QByteArray::fromBase64(k.signature), false},
    };
    for (const auto& t : texts)
        EXPECT_EQ(verify(key, t.text, k.message), t.valid) << t.label;
}

TEST(Signature, PublicKeyTextMustBeCanonicalBase64OfThirtyTwoBytes) {
    const QByteArray good = kRfc8032[0].publicKey;
    const QByteArray raw = QByteArray::fromBase64(good);
    const struct {
        const char* label;
        QByteArray text;
        bool valid;
    } cases[] = {
        {"as printed", good, true},
        {"pasted with a newline and spaces", "  " + good + "\n", true},
        {"31 bytes", raw.left(31).toBase64(), false},
        {"33 bytes", (raw + 'x').toBase64(), false},
        {"padding missing", good.chopped(1), false},
        {"URL-safe alphabet", raw.toBase64(QByteArray::Base64UrlEncoding), false},
        {"hex", raw.toHex(), false},
        {"empty", QByteArray(), false},
        {"space inside", QByteArray(good).insert(20, ' '), false},
    };
    for (const auto& c : cases) {
        const std::optional<PublicKey> key = decodePublicKey(c.text);
        EXPECT_EQ(key.has_value(), c.valid) << c.label;
        if (key) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key->data()), 32), raw) << c.label;
        }
    }
}

TEST(Signature, GeneratedKeysAreFreshPemKeysThatSignAndVerify) {
    QString error;
    const std::optional<KeyPair> a = generateKeyPair(&error);
    const std::optional<KeyPair> b = generateKeyPair(&error);
    ASSERT_TRUE(a && b) << error.toStdString();
    EXPECT_TRUE(a->secretPem.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_NE(a->publicKey, b->publicKey);
    EXPECT_EQ(publicKeyOfSecret(a->secretPem), a->publicKey);
    const QByteArray data = "list";
    const std::optional<QByteArray> sig = sign(a->secretPem, data);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verify(a->publicKey, *sig, data));
    EXPECT_FALSE(verify(b->publicKey, *sig, data));

    // Not a usable secret key: refused with a reason, never a prompt for a pass phrase.
    const QByteArray encrypted = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIGbMFcGCSqGSIb3DQEFDTBK\n"
                                 "-----END ENCRYPTED PRIVATE KEY-----\n";
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("not a key"), encrypted, a->secretPem.left(40)}) {
        error.clear();
        EXPECT_FALSE(sign(bad, data, &error)) << bad.constData();
        EXPECT_FALSE(error.isEmpty());
    }
}
