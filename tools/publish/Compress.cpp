/*
 * Reads files in blocks through caller-supplied buffers, feeding each block to an MD5 and a
 * SHA-256 digest and, when compressing, to libbz2 as well, so one pass over the source yields
 * both. The decoding path runs the other way: it hashes what a bzip2 file expands to, so the
 * result can be compared with the digests of the source. Descriptors are closed on scope exit by a
 * small owner class, and digests are handed out only after a whole file has gone through.
 */
#include "Compress.h"

#include "platform/Digest.h"
#include "platform/Utf.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace publish {

namespace {

// `text` as well-formed UTF-8: what cannot be read as such becomes U+FFFD.
std::string wellFormed(const std::string& text) {
    return platform::isValidUtf8(text) ? text
                                       : platform::utf8FromUtf16(platform::utf16FromUtf8(text));
}

std::string sysError(const char* what, const std::filesystem::path& path) {
    // The reason is taken first because the string and path work below may change errno. For the
    // same reason callers must get here straight after the failing call.
    const std::string reason = std::strerror(errno);
    return std::string(what) + " " + wellFormed(path.string()) + ": " + wellFormed(reason);
}

// Sole owner of a descriptor; a negative value means there is nothing to close. Copying is deleted
// because two owners would close the same number twice, and by then it could belong to another
// file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor does nothing and the caller must close the descriptor
    // itself.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The digests of one file, fed block by block.
class Hasher {
public:
    void add(const char* data, std::size_t size) {
        md5_.update(data, size);
        sha256_.update(data, size);
        length_ += static_cast<std::int64_t>(size);
    }
    // Both sizes are checked before anything is written, so a failure leaves `digests` untouched
    // and the copy cannot run past the 16-byte array.
    bool finish(Digests& digests) {
        const std::string md5 = md5_.finish();
        const std::string sha = sha256_.finish();
        if (md5.size() != digests.md5.size() || sha.empty())
            return false;
        std::copy(md5.begin(), md5.end(), digests.md5.begin());
        static const char digits[] = "0123456789abcdef";
        digests.sha256.clear();
        // The bytes are taken as unsigned: a negative char would give a negative index into
        // `digits`. 0xaf becomes "af".
        for (const unsigned char b : sha) {
            digests.sha256 += digits[b >> 4];
            digests.sha256 += digits[b & 15];
        }
        digests.length = length_;
        return true;
    }

private:
    platform::Digest md5_{platform::DigestKind::Md5};
    platform::Digest sha256_{platform::DigestKind::Sha256};
    std::int64_t length_ = 0;
};

// Returns a descriptor the caller must close, or -1 with `error` set. The type is checked on the
// open descriptor rather than the path, so it describes the very file that will be read.
int openSource(const std::filesystem::path& source, std::string& error) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = sysError("cannot open", source);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file: " + wellFormed(source.string());
        ::close(fd);
        return -1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Retries reads interrupted by a signal. The result may be less than `size`; 0 means end of file.
ssize_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// A write may take only part of the data: if 600 of 1000 bytes go out, the next turn sends 400
// from offset 600. On false, errno still holds the reason for sysError.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string digestHex(const Md5& d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(32);
    for (std::uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool hashFile(const std::filesystem::path& source, Buffers& buf, Digests& digests,
              std::string& error) {
    Fd in(openSource(source, error));
    if (in.get() < 0)
        return false;
    Hasher hasher;
    for (;;) {
        const ssize_t n = readSome(in.get(), buf.in.data(), buf.in.size());
        if (n < 0) {
            error = sysError("cannot read", source);
            return false;
        }
        if (n == 0)
            break;
        hasher.add(buf.in.data(), static_cast<std::size_t>(n));
    }
    if (!hasher.finish(digests)) {
        error = "MD5 failed";
        return false;
    }
    return true;
}

bool decodedDigests(const std::filesystem::path& compressed, std::int64_t maxLength, Buffers& buf,
                    Digests& digests) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    Fd in(::open(compressed.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Hasher hasher;
    // Zeroed so that the allocator pointers are null, which makes libbz2 use malloc and free.
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    std::int64_t decoded = 0;
    bool ended = false;
    bool ok = true;
    while (ok && !ended) {
        const ssize_t n = readSome(in.get(), buf.in.data(), buf.in.size());
        // The end of the file before the end of the stream means it was cut short, so 0 counts as
        // failure here just like a read error.
        if (n <= 0) {
            ok = false;
            break;
        }
        bz.next_in = buf.in.data();
        bz.avail_in = static_cast<unsigned>(n);
        // One input block can expand to many output blocks, so the output buffer is reused until
        // this input is used up.
        while (ok && !ended && bz.avail_in > 0) {
            bz.next_out = buf.out.data();
            bz.avail_out = static_cast<unsigned>(buf.out.size());
            const int r = BZ2_bzDecompress(&bz);
            const std::size_t have = buf.out.size() - bz.avail_out;
            decoded += static_cast<std::int64_t>(have);
            hasher.add(buf.out.data(), have);
            // Checked after every output block, so a small file that expands enormously is given
            // up at most one buffer past `maxLength`.
            ok = (r == BZ_OK || r == BZ_STREAM_END) && decoded <= maxLength;
            ended = r == BZ_STREAM_END;
        }
    }
    // Bytes after the stream, in this block or the next read, are not a file this tool wrote.
    const bool trailing = bz.avail_in > 0 || (ok && readSome(in.get(), buf.in.data(), 1) != 0);
    BZ2_bzDecompressEnd(&bz);
    return ok && ended && !trailing && hasher.finish(digests);
}

bool compressFile(const std::filesystem::path& source, const std::filesystem::path& target,
                  Buffers& buf, Digests& digests, std::int64_t& compressedSize,
                  std::string& error) {
    Fd in(openSource(source, error));
    if (in.get() < 0)
        return false;
    Hasher hasher;
    // O_EXCL refuses an existing target, and that return comes before any unlink. The removals
    // further down therefore only concern a file created by this call.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        error = sysError("cannot create", target);
        return false;
    }
    // Served by a web server under another user: readable by all whatever the umask.
    ::fchmod(out.get(), 0644);

    bz_stream bz{};
    if (BZ2_bzCompressInit(&bz, 9, 0, 0) != BZ_OK) {
        error = "bzip2 initialisation failed";
        ::unlink(target.c_str());
        return false;
    }
    compressedSize = 0;
    bool ok = true;
    bool eof = false;
    // Drains bzip2's output buffer into the file after each step.
    auto flushOut = [&]() {
        // What libbz2 has produced is the buffer's capacity minus the room left. Resetting both
        // fields afterwards gives the next step a whole empty buffer.
        const std::size_t have = buf.out.size() - bz.avail_out;
        if (have > 0) {
            if (!writeAll(out.get(), buf.out.data(), have)) {
                error = sysError("cannot write", target);
                return false;
            }
            compressedSize += static_cast<std::int64_t>(have);
        }
        bz.next_out = buf.out.data();
        bz.avail_out = static_cast<unsigned>(buf.out.size());
        return true;
    };
    // The output space must be set before the first step: with `avail_out` still 0, flushOut would
    // take the buffer for full and write out stale bytes.
    bz.next_out = buf.out.data();
    bz.avail_out = static_cast<unsigned>(buf.out.size());
    while (ok && !eof) {
        const ssize_t n = readSome(in.get(), buf.in.data(), buf.in.size());
        if (n < 0) {
            error = sysError("cannot read", source);
            ok = false;
            break;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        hasher.add(buf.in.data(), static_cast<std::size_t>(n));
        bz.next_in = buf.in.data();
        bz.avail_in = static_cast<unsigned>(n);
        // BZ_RUN may stop with input left over when the output buffer fills, so it is repeated
        // until the block is consumed. Flushing only a full buffer keeps the writes large.
        while (ok && bz.avail_in > 0) {
            if (BZ2_bzCompress(&bz, BZ_RUN) != BZ_RUN_OK) {
                error = "bzip2 compression failed";
                ok = false;
            } else if (bz.avail_out == 0) {
                ok = flushOut();
            }
        }
    }
    // BZ_FINISH is repeated until libbz2 reports the end of the stream, and each step is flushed
    // before that test so the last bytes are not lost. An empty source skips the loop above and
    // still gets a valid stream here.
    while (ok) {
        const int r = BZ2_bzCompress(&bz, BZ_FINISH);
        if (r != BZ_FINISH_OK && r != BZ_STREAM_END) {
            error = "bzip2 compression failed";
            ok = false;
            break;
        }
        ok = flushOut();
        if (r == BZ_STREAM_END)
            break;
    }
    BZ2_bzCompressEnd(&bz);
    // Some file systems report a failed write only at close, so the result counts. The descriptor
    // is released first to keep the destructor from closing it again.
    if (ok && ::close(out.release()) != 0) {
        error = sysError("cannot write", target);
        ok = false;
    }
    if (ok && !hasher.finish(digests)) {
        error = "MD5 failed";
        ok = false;
    }
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

} // namespace publish
