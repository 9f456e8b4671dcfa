/*
 * Turns manifest text into typed values and does the small file operations an entry needs: MD5
 * hashing, path conversion and checks, and execute bits. The two digest parsers share one
 * template, and like the length parser they write their output only on success, so a rejected text
 * leaves the caller's value alone. FileExists builds on FsPath and that on LocalPath, so
 * backslashes are converted in one place.
 */
#include "File.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int hexValue(char ch) {
    // Lower-case first, then only 0-9 and a-f are digits.
    if (ch >= 'A' && ch <= 'Z')
        ch = static_cast<char>(ch - 'A' + 'a');
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Lets a unique_ptr own the digest context, so each early return in HashFile frees it.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Exactly twice as many hexadecimal digits as the digest has bytes, either case.
template <size_t N> bool parseHex(std::string_view text, std::array<uint8_t, N>& out) {
    if (text.size() != 2 * N)
        return false;
    std::array<uint8_t, N> digest{};
    for (size_t i = 0; i < N; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The digits "a7" give 10 << 4 | 7, which is 0xa7.
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    out = digest;
    return true;
}

} // namespace

File::File(bool critical_, bool once_, QString path_, std::string_view digestText, int64_t size_)
    : critical(critical_), once(once_), path(std::move(path_)), size(size_) {
    if (!ParseDigest(digestText, hash))
        hash = Digest{};
}

File File::End() {
    File end;
    end.size = kNoTransfer;
    return end;
}

bool ParseDigest(std::string_view text, Digest& out) {
    return parseHex(text, out);
}

bool ParseStrongDigest(std::string_view text, StrongDigest& out) {
    return parseHex(text, out);
}

bool ParseLength(std::string_view text, int64_t& out) {
    // 18 digits stay below the 64-bit limit.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        // For "120" the value goes 1, 12, 120. Leading zeros count towards the 18 digits.
        value = value * 10 + (ch - '0');
    }
    out = value;
    return true;
}

QByteArray DigestToText(const Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    QByteArray text(32, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        // The byte 0xa7 becomes "a7", the high half first, so parseHex reads the text back to the
        // same digest.
        text[static_cast<qsizetype>(2 * i)] = digits[digest[i] >> 4];
        text[static_cast<qsizetype>(2 * i + 1)] = digits[digest[i] & 15];
    }
    return text;
}

bool HashFile(const QString& path, Digest& result) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A folder opens for reading here; it is not a file to hash.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            // Taken before the close, which may overwrite errno. When fstat itself failed, st is
            // still zeroed and does not look like a folder, so its own error is kept.
            const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            fd = -1;
            // The box below asks for the last error, so the saved one is put back; fd at -1 sends
            // a folder down the same path as a failed open.
            errno = err;
        }
    }
    if (fd < 0) {
        platform::showMessage(path, platform::lastErrorCode(), platform::MsgIcon::None,
                              platform::MsgButtons::Ok);
        return false;
    }
    // Read once, front to back: the kernel may read further ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        ::close(fd);
        return false;
    }
    static constexpr size_t kBlock = 65536;
    auto block = std::make_unique<unsigned char[]>(kBlock);
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), kBlock);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file; a read error other than an interruption leaves the loop
        // here as well, and the digest then covers only the bytes read so far.
        if (got <= 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<size_t>(got)) != 1) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    unsigned int length = 0;
    return EVP_DigestFinal_ex(ctx.get(), result.data(), &length) == 1 && length == result.size();
}

QString LocalPath(const QString& manifestPath) {
    QString path = manifestPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QByteArray FsPath(const QString& manifestPath) {
    return QFile::encodeName(LocalPath(manifestPath));
}

bool FileExists(const QString& manifestPath) {
    struct stat st {};
    return ::stat(FsPath(manifestPath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSafeEntryPath(const QString& path) {
    if (path.isEmpty())
        return false;
    // Refuses "C:" and also "C:name", which has no separator after the colon.
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        return false;
    for (const QChar ch : path) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == '*')
            return false;
    }
    // Leading, trailing or doubled separators show up as empty components.
    qsizetype start = 0;
    // Runs one step past the last character so that the final component is checked too. For
    // "data\..\x" the parts are "data" and then "..", which is refused. A path ending in a
    // separator yields an empty last part.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != QLatin1Char('\\') && path[i] != QLatin1Char('/'))
            continue;
        const QStringView part = QStringView(path).mid(start, i - start);
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
        start = i + 1;
    }
    return true;
}

bool MarkExecutable(int fd) {
    struct stat st {};
    // Shifting the read bits right by two puts them on the execute bits of the same class: 0640
    // gives 0440 >> 2 = 0110 and so 0750. The mask 07777 drops the file type bits from st_mode.
    return ::fstat(fd, &st) == 0 &&
           ::fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) == 0;
}
