/*
 * Does the file, digest, bzip2, HTTP and raw socket work behind the server tests. Requests build
 * their address or form body with escape and bzip2, and GET and POST both end in perform, which
 * fills an HttpReply and releases the curl handle it was given. Digests run over a whole string in
 * memory and come out as hex text. The siege check joins these parts: SlowHeaderSenders keeps
 * unfinished requests open on its own descriptors while ordinary requests go to the same server.
 * Failures come back as false, an empty result or an error text.
 */
#include "ServerTestUtil.h"

#include "support/ChildProcess.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace servertest {

// A file that cannot be opened gives the same empty string as an empty file, so callers cannot
// tell the two apart.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

bool writeBytes(const std::string& path, const std::string& data) {
    std::error_code ec;
    // A bare name such as "a.txt" has no parent until it is made absolute. Errors are ignored here
    // because fopen fails anyway when the folder is missing.
    fs::create_directories(fs::absolute(path, ec).parent_path(), ec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may reach the disk only then.
    return std::fclose(f) == 0 && written;
}

bool copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    // create_directories returns false for a folder that already exists, so the test is whether
    // the folder is there now.
    if (!fs::is_directory(to, ec))
        return false;
    // The iterator names a folder before its contents, so each target folder exists before files
    // go into it. A failed increment ends the loop and leaves its error in ec, which the final
    // return reports.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        // With from "/src", the path "/src/a/b" becomes "a/b" and is placed below the target.
        const fs::path target = fs::path(to) / it->path().lexically_relative(from);
        std::error_code step;
        if (it->is_directory(step)) {
            fs::create_directories(target, step);
            if (!fs::is_directory(target, step))
                return false;
        } else if (!fs::copy_file(it->path(), target, step)) {
            // copy_file without options also fails when the target exists, so a second copy over
            // the first returns false.
            return false;
        }
    }
    return !ec;
}

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code step;
        if (it->is_regular_file(step))
            out.push_back(it->path().lexically_relative(dir).string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string findExecutable(const std::string& name, std::vector<std::string> folders) {
    if (folders.empty()) {
        const char* path = std::getenv("PATH");
        const std::string list = path ? path : "";
        // Splits at colons and keeps empty parts: "/a::/b" gives "/a", "" and "/b". After the last
        // part start is size + 1, which ends the loop.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + '/' + name;
        std::error_code ec;
        // Empty parts are skipped rather than read as the current folder. Folders need their own
        // test because they usually carry the execute permission too.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0 &&
            !fs::is_directory(candidate, ec))
            return candidate;
    }
    return {};
}

std::string percentEncoded(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // A plain char may be negative, and the shift below would then index outside digits. As
        // unsigned, byte 0xE9 gives digits 14 and 9, hence "%E9".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

namespace {

// MD5 (RFC 1321), written out here so the checks do not share the tool's implementation.
class Md5 {
public:
    // Collects bytes into a 64-byte block and compresses it as soon as it is full, so between
    // calls fill_ is 0 to 63 and data may arrive in pieces of any length.
    void add(const unsigned char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            block_[fill_++] = data[i];
            if (fill_ == 64) {
                compress();
                fill_ = 0;
            }
        }
        length_ += size;
    }
    // Usable once per object: the padding goes into the same state as the data, so a second call
    // would give a different digest.
    std::array<unsigned char, 16> finish() {
        // Taken before padding, because add counts the padding bytes in length_ as well.
        const uint64_t bits = length_ * 8;
        const unsigned char one = 0x80;
        add(&one, 1);
        const unsigned char zero = 0;
        // Leaves exactly 8 bytes for the length. A 3-byte message needs 52 zeros; a 60-byte one
        // stands at 61 after the marker, so 3 zeros finish that block and 56 more go into a
        // second.
        while (fill_ != 56)
            add(&zero, 1);
        // The length goes in low byte first. Its eighth byte fills the block, so the last compress
        // happens inside add and h_ is final after this loop.
        for (int i = 0; i < 8; ++i) {
            const auto b = static_cast<unsigned char>(bits >> (8 * i));
            add(&b, 1);
        }
        std::array<unsigned char, 16> digest{};
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                digest[static_cast<size_t>(4 * i + k)] =
                    static_cast<unsigned char>(h_[i] >> (8 * k));
        return digest;
    }

private:
    // c must be 1 to 31, since a shift by 32 is undefined; the table s stays between 4 and 23.
    static uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }
    void compress() {
        static const uint32_t s[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        uint32_t m[16];
        // Assembles each word low byte first by shifting, so the result does not depend on the
        // byte order of the machine.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(block_[4 * i]) | uint32_t(block_[4 * i + 1]) << 8 |
                   uint32_t(block_[4 * i + 2]) << 16 | uint32_t(block_[4 * i + 3]) << 24;
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
        // Four rounds of 16 steps, each with its own mixing function f and its own order g of
        // message words. The second round starts with words 1, 6, 11; the third with 5, 8, 11; the
        // fourth with 0, 7, 14.
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Saves the old d before it is overwritten. The new b still needs the old a, so a is
            // assigned last.
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + m[g], s[i]);
            a = next;
        }
        // Adds the block's result to the state it started from, which chains each block to those
        // before it.
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
    }

    uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    unsigned char block_[64] = {};
    size_t fill_ = 0;
    // Bytes added so far; finish turns it into bits.
    uint64_t length_ = 0;
};

// SHA-256 (FIPS 180-4), likewise.
std::array<unsigned char, 32> sha256(const std::string& data) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    msg += static_cast<char>(0x80);
    // Same padding rule as for MD5: 56 bytes of data become 57 with the marker, no longer fit one
    // block, and are padded to 120 before the length makes 128.
    while (msg.size() % 64 != 56)
        msg += '\0';
    // The length is written high byte first, the reverse of MD5.
    for (int i = 7; i >= 0; --i)
        msg += static_cast<char>(bits >> (8 * i));
    const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < msg.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + 4 * i);
            w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        // Each new word depends on those 2, 7, 15 and 16 places back, so the schedule has to be
        // filled in rising order.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // t1 and t2 are computed from the old values before anything moves. The shift then runs
        // from hh down to a, so each variable is read before it is overwritten, and e takes the
        // old d.
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    std::array<unsigned char, 32> digest{};
    // The digest takes each word high byte first.
    for (int i = 0; i < 8; ++i)
        for (int k2 = 0; k2 < 4; ++k2)
            digest[static_cast<size_t>(4 * i + k2)] =
                static_cast<unsigned char>(h[i] >> (24 - 8 * k2));
    return digest;
}

// Two digits for every byte keep leading zeros: 0x0a gives "0a". MD5 therefore always has 32
// characters and SHA-256 has 64.
template <size_t N> std::string hex(const std::array<unsigned char, N>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

std::string sha256Hex(const std::string& data) {
    return hex(sha256(data));
}

std::string md5Hex(const std::string& data) {
    Md5 md5;
    md5.add(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return hex(md5.finish());
}

bool bunzipOne(const std::string& data, std::string& out, int64_t& consumed, int64_t maxOut) {
    // The zeroed structure selects bzip2's default memory functions.
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    out.clear();
    std::vector<char> buf(1 << 16);
    s.next_in = const_cast<char*>(data.data());
    s.avail_in = static_cast<unsigned>(data.size());
    int r;
    // BZ_OK means the stream has not ended. Another turn is useful only while input is left or the
    // buffer came back full and more output may wait. Input cut short ends the loop with BZ_OK, so
    // it returns false instead of spinning.
    do {
        s.next_out = buf.data();
        s.avail_out = static_cast<unsigned>(buf.size());
        r = BZ2_bzDecompress(&s);
        out.append(buf.data(), buf.size() - s.avail_out);
    } while (r == BZ_OK && (s.avail_in > 0 || s.avail_out == 0) &&
             (maxOut < 0 || static_cast<int64_t>(out.size()) < maxOut));
    // avail_in counts the bytes after the stream: 100 bytes of data with 40 left give 60. It is
    // set on a decoding failure too, but not when the initialisation fails.
    consumed = static_cast<int64_t>(data.size()) - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    // A stop at maxOut returns false with the decoded part in out, which may pass the limit by up
    // to a buffer. A stream that ends in the very call reaching the limit still returns true.
    return r == BZ_STREAM_END;
}

std::string bzip2(const std::string& data) {
    // The launcher's output area for its list: L * 1.01 + 1 + 600 bytes.
    auto len = static_cast<unsigned>(static_cast<double>(data.size()) * 1.01 + 1) + 600;
    std::string out(len, '\0');
    // len goes in as the room available, 1611 for 1000 bytes of data, and comes back as the
    // compressed length, to which the string is then cut.
    if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        return {};
    out.resize(len);
    return out;
}

std::string makeSelfSignedCertificate(const std::string& commonName, const std::string& altName,
                                      const std::string& certificate, const std::string& key) {
    testsupport::ChildProcess openssl;
    if (openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=" + commonName, "-addext",
                       "subjectAltName=" + altName, "-keyout", key, "-out", certificate}) &&
        openssl.waitForFinished(30000) && openssl.exitedNormally() && openssl.exitCode() == 0)
        return {};
    // Also reached when the 30-second wait ran out, so the process may still be running.
    openssl.kill();
    const std::string error = openssl.standardError();
    // An empty text would mean success to the caller, so a silent failure gets a message of its
    // own.
    return error.empty() ? "openssl did not run" : error;
}

namespace {

// libcurl calls this for each piece of headers or body. Returning any other count than it passed
// would make it abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* target) {
    static_cast<std::string*>(target)->append(data, size * n);
    return size * n;
}

// Takes over the handle, with options a caller has already set on it, and releases it before
// returning.
HttpReply perform(CURL* curl, const std::string& url, const HttpOptions& options = {}) {
    HttpReply r;
    curl_slist* resolve = nullptr;
    if (!options.resolve.empty()) {
        // libcurl uses this list without copying it, so it is freed only after the handle is gone.
        resolve = curl_slist_append(nullptr, options.resolve.c_str());
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    }
    if (!options.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeoutSeconds);
    r.ok = curl_easy_perform(curl) == CURLE_OK;
    // Stays 0 when no answer arrived, for instance after a refused connection.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    char* type = nullptr;
    // The text belongs to the handle, so it is copied before the cleanup. It is null when the
    // answer had no Content-Type.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    return r;
}

std::string escape(const std::string& bytes) {
    CURL* curl = curl_easy_init();
    // The explicit length lets zero bytes through, as compressed data may hold them. They become
    // "%00", so the result can be sent as zero-terminated text.
    char* e = curl_easy_escape(curl, bytes.data(), static_cast<int>(bytes.size()));
    std::string out(e);
    curl_free(e);
    curl_easy_cleanup(curl);
    return out;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    // The second search cannot fail, since a non-space character was found above. "  a b " has
    // begin 2 and last 4, giving 3 characters.
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string HttpReply::header(const std::string& name) const {
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(start, end - start);
        // Only the first colon splits, so "Host: a:80" gives "a:80". A status line such as
        // "HTTP/1.1 200 OK" has none and is passed over; trimmed removes the carriage return.
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0 &&
            sameIgnoringCase(trimmed(line.substr(0, colon)), name))
            return trimmed(line.substr(colon + 1));
        start = end + 1;
    }
    return {};
}

HttpReply httpGet(const std::string& url, const HttpOptions& options) {
    return perform(curl_easy_init(), url, options);
}

HttpReply httpPost(const std::string& url, const std::string& fields, const HttpOptions& options) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Zero-terminated text: libcurl takes its length from the terminator, as the launcher's
    // request does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields.c_str());
    // CURLOPT_POSTFIELDS keeps the pointer and not a copy. That holds because perform completes
    // the transfer while fields is still alive.
    return perform(curl, url, options);
}

HttpReply postBatch(const std::string& baseUrl, const std::string& list,
                    const HttpOptions& options) {
    // Compression comes before escaping: the raw bytes may include "&", "+" or "%", which have a
    // meaning of their own in a form body.
    return httpPost(baseUrl + "download.php", "files=" + escape(bzip2(list)), options);
}

SlowHeaderSenders::SlowHeaderSenders(uint16_t port, int count) : port_(port) {
    rlimit files{};
    // The 256 extra descriptors leave room for everything else the process opens: 800 connections
    // ask for 1056.
    const rlim_t needed = static_cast<rlim_t>(count) + 256;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < needed) {
        // A process may raise its soft limit only up to the hard one. If that is still too low,
        // fewer connections succeed and connected() shows it.
        files.rlim_cur = std::min(needed, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Every slot starts as closed, so the first connection and later reconnections share one path.
    fds_.assign(static_cast<size_t>(count), -1);
    connectClosed();
}

void SlowHeaderSenders::connectClosed() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // pending[i] is the connection meant for fds_[slots[i]], so entries are added to and erased
    // from both vectors together.
    std::vector<pollfd> pending;
    std::vector<size_t> slots;
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] >= 0)
            continue;
        // Non-blocking sockets let all connections proceed at once under a single deadline,
        // instead of waiting for each in turn.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Probably out of descriptors: no more are tried, but those already pending are still
        // completed.
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            errno == EINPROGRESS) {
            pending.push_back({fd, POLLOUT, 0});
            slots.push_back(i);
        } else {
            ::close(fd);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        // The 100 ms limit brings control back to the deadline test even when nothing happens.
        if (::poll(pending.data(), pending.size(), 100) <= 0)
            continue;
        // Runs from the back so that erasing an entry does not shift those still to be visited.
        for (size_t i = pending.size(); i-- > 0;) {
            if (pending[i].revents == 0)
                continue;
            // poll also reports a connection that failed, so the socket's own error decides
            // whether it is usable.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &length);
            // No blank line ends this header, so the server goes on waiting for the rest. The size
            // minus one leaves out the terminating zero.
            static const char start[] = "GET /files.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            if (error == 0 && ::send(pending[i].fd, start, sizeof start - 1, MSG_NOSIGNAL) > 0)
                fds_[slots[i]] = pending[i].fd;
            else
                ::close(pending[i].fd);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Connections that missed the deadline are closed; their slots stay -1 for the next call to
    // try.
    for (const pollfd& p : pending)
        ::close(p.fd);
}

// Counts slots still held here. A connection the server has dropped is noticed only by the next
// trickle.
int SlowHeaderSenders::connected() const {
    return static_cast<int>(
        std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
}

SlowHeaderSenders::~SlowHeaderSenders() {
    for (const int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

int SlowHeaderSenders::trickle() {
    // The number rises with each call, so a connection never sends the same header name twice.
    const std::string line = "X-Slow-" + std::to_string(++lines_) + ": 1\r\n";
    int held = 0;
    for (int& fd : fds_) {
        if (fd < 0)
            continue;
        // Anything to read is the server closing the connection or answering it (408, 400).
        char byte = 0;
        // Peeking leaves any byte in place. 0 means the server closed and 1 that it answered; only
        // "nothing to read yet" counts as quiet, and errno has a meaning only for a negative
        // result.
        const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const bool quiet = peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (quiet && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
            ++held;
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    return held;
}

std::string slowHeaderSiege(const std::string& baseUrl, int count, int headerSeconds) {
    const size_t colon = baseUrl.rfind(':');
    // atoi stops at the slash, so ":8080/" gives 8080. Without a port the last colon is the one
    // after the scheme, which gives 0 and ends in the error below.
    const int port = colon == std::string::npos ? 0 : std::atoi(baseUrl.c_str() + colon + 1);
    if (port <= 0 || port > 65535)
        return "no port in " + baseUrl;
    SlowHeaderSenders slow(static_cast<uint16_t>(port), count);
    // One in ten may be missing: 200 connections require 180.
    const int least = count * 9 / 10;
    if (slow.connected() < least)
        return "only " + std::to_string(slow.connected()) + " slow senders connected";
    HttpOptions quick;
    quick.timeoutSeconds = 10;
    for (int round = 0; round < 3; ++round) {
        // An attacker connects again whenever the server drops one of its connections.
        slow.trickle();
        // The trickle before this marks dropped connections as -1, and those are the slots
        // refilled here. In the other order they would stay unnoticed until later in the round.
        slow.connectClosed();
        const std::string when = " (round " + std::to_string(round) + ")";
        const HttpReply list = httpGet(baseUrl + "files.xml", quick);
        if (!list.ok || list.status != 200 || list.body != "<files/>")
            return "files.xml not served" + when + ": status " + std::to_string(list.status);
        const HttpReply batch = postBatch(baseUrl, "a.bz2*sub\\b.bz2", quick);
        // The comparison is byte for byte, so the served streams must match what bzip2 gives here
        // with block size 9, in the order asked for.
        if (!batch.ok || batch.status != 200 || batch.body != bzip2("first") + bzip2("second"))
            return "batch not served" + when + ": status " + std::to_string(batch.status);
        // Served while the slow senders were held, not after they had been let go.
        if (const int held = slow.trickle(); held < least)
            return "only " + std::to_string(held) + " slow senders held" + when;
    }
    // From here nothing reconnects, so the number can only fall. With headerSeconds 10 the server
    // has 25 seconds to drop them all.
    int held = count;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(headerSeconds + 15);
    while (held > 0 && std::chrono::steady_clock::now() < deadline) {
        // A line every half second: slow, and far below nginx's header size limits.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held = slow.trickle();
    }
    return held == 0 ? std::string()
                     : std::to_string(held) + " slow senders still held after " +
                           std::to_string(headerSeconds + 15) + " s";
}

std::string getUrl(const std::string& baseUrl, const std::string& manifestPath) {
    std::string p = manifestPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    // The path sub\b.txt is escaped as "sub%2Fb.txt" and then gets its slash back. A percent sign
    // in a name has become "%25" by then, so it cannot be taken for a separator.
    std::string url = baseUrl + escape(p) + ".bz2";
    replaceAll(url, "%2F", "/");
    return url;
}

std::string selfGetUrl(const std::string& baseUrl, const std::string& manifestPath) {
    std::string p = manifestPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    // The suffix can be escaped along with the path because its characters pass through unchanged.
    return baseUrl + escape(p + ".bz2");
}

ParsedManifest parseManifest(const std::string& xml) {
    ParsedManifest m;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return m;
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node first = root.first_child();
    // Text that does not parse and a root without children both return with ok still false.
    if (!first)
        return m;
    m.ok = true;
    m.rootName = root.name();
    // The first child is taken as the stamp whatever its name. A missing attribute reads as empty
    // text.
    m.stamp = first.attribute("timestamp").value();
    // once records that the attribute is present, whatever its value, so once="0" counts as well.
    for (pugi::xml_node n = first.next_sibling(); n; n = n.next_sibling())
        m.elements.push_back({n.name(), n.attribute("path").value(), n.attribute("hash").value(),
                              n.attribute("size").value(), !n.attribute("once").empty()});
    return m;
}

} // namespace servertest
