/*
 * Creates and reads the secret key that signs a release. One entry point writes a fresh key,
 * another prints the public half of an existing one, and both print it in the same encoding on
 * standard output while messages go to standard error. Printing goes through the reader that a
 * publish also uses, so both apply the same checks to a key file.
 */
#include "Keys.h"

#include "Names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace publish {

int generateKeyFile(const std::filesystem::path& file) {
    std::string why;
    const std::optional<signature::KeyPair> pair = signature::generateKeyPair(&why);
    if (!pair) {
        std::fprintf(stderr, "qm-publish: %s\n", why.c_str());
        return 1;
    }
    const std::string shown = printableName(file.string());
    // O_EXCL: an existing key is never replaced, whatever the file is.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "qm-publish: cannot create %s: %s%s\n", shown.c_str(),
                     std::strerror(errno),
                     errno == EEXIST ? " (a key is never overwritten; choose another name)" : "");
        return 1;
    }
    ::fchmod(fd, 0600);
    const std::string& pem = pair->secretPem;
    // One write must take the whole text, and the data must reach the disk before the public key
    // is printed: a public key whose secret was lost would be useless.
    const bool ok =
        ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
    const int saved = errno;
    // close() stands first so that it runs even after a failed write; `saved` keeps the write's
    // errno, which close() could replace.
    if (::close(fd) != 0 || !ok) {
        std::fprintf(stderr, "qm-publish: cannot write %s: %s\n", shown.c_str(),
                     std::strerror(ok ? errno : saved));
        ::unlink(file.c_str());
        return 1;
    }
    std::printf("%s\n", signature::encodePublicKey(pair->publicKey).c_str());
    return 0;
}

int printPublicKey(const std::filesystem::path& file) {
    std::string error;
    const std::optional<SigningKey> key = readSigningKey(file, error);
    if (!key) {
        std::fprintf(stderr, "qm-publish: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", signature::encodePublicKey(key->publicKey).c_str());
    return 0;
}

std::optional<SigningKey> readSigningKey(const std::filesystem::path& file, std::string& error) {
    const std::string shown = printableName(file.string());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The checks use the open descriptor, so they concern the same file that is read below. A file
    // of 65536 bytes still passes, one byte more does not.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
        error = "cannot read the key " + shown + ": " +
                (fd < 0 ? std::strerror(errno) : "not a key file");
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    std::string pem(static_cast<size_t>(st.st_size), '\0');
    const bool read = ::read(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    ::close(fd);
    if (!read) {
        error = "cannot read the key " + shown;
        return std::nullopt;
    }
    // 0640 & 077 leaves 040 and warns, 0600 leaves 0. The key is used either way.
    if (st.st_mode & 077)
        std::fprintf(stderr,
                     "qm-publish: warning: the secret key %s can be read by others "
                     "(chmod 600 it)\n",
                     shown.c_str());
    std::string why;
    const std::optional<signature::PublicKey> pub = signature::publicKeyOfSecret(pem, &why);
    if (!pub) {
        error = "the key " + shown + " is " + why;
        return std::nullopt;
    }
    return SigningKey{pem, *pub};
}

} // namespace publish
