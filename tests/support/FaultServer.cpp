/*
 * Answers HTTP requests on a loopback connection from a folder on disk and spoils chosen answers
 * on request, and holds the helpers that fill such a folder. The listener's thread runs serve()
 * for one connection at a time; handle() reads the request, builds the full answer in memory,
 * records the request, then applies a fault and sends. Tests set faults and read the request log
 * from their own thread, so both sides take mutex_ for that shared state. Publish() packs files
 * into the layout that handle() reads back.
 */
#include "FaultServer.h"

#include "platform/Digest.h"
#include "platform/Files.h"

#include <bzlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace testsupport {

namespace {

const std::string kNotFoundPage =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
    "<center><h1>404 Not Found</h1></center>\r\n<hr><center>fault"
    "</center>\r\n</body>\r\n</html>\r\n";
const std::string kBrokenStream = "<b>Error</b>: stream not available\n";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; everything else ("+" too) stays as it is.
std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters after the "%", so "%4" at the end of the text, or
        // "%zz", is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string toLower(std::string text) {
    // tolower() is undefined for negative values, which a plain char above 0x7f can be, hence the
    // cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every part, empty ones too.
std::vector<std::string> split(const std::string& text, char separator) {
    // "a*b*" gives "a", "b" and "", and an empty text gives one empty part, so a caller that wants
    // no parts for no text has to test for that first.
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare() clamps to the text's length, so a text shorter than the prefix simply doesn't
    // match.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The part at `index`, empty when there is none.
std::string partAt(const std::vector<std::string>& parts, size_t index) {
    return index < parts.size() ? parts[index] : std::string();
}

std::string bz2Decompress(const std::string& data) {
    // The unpacked size isn't known beforehand, so each try starts over with a buffer four times
    // larger, from 4 KiB up to 64 MiB. Only a full buffer leads to another try; any other error
    // ends in an empty string, which looks the same as an empty original.
    for (unsigned int capacity = 4096; capacity < (1u << 28); capacity *= 4) {
        std::string out(capacity, '\0');
        unsigned int length = capacity;
        const int result =
            BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned int>(data.size()), 0, 0);
        if (result == BZ_OK) {
            out.resize(length);
            return out;
        }
        if (result != BZ_OUTBUFF_FULL)
            return std::string();
    }
    return std::string();
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path false instead of an exception on
    // the server thread.
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// Lower-case hex of raw bytes.
std::string hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned so that the shift and the table index can't go negative:
    // 0x0a becomes "0a".
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
    }
    return out;
}

} // namespace

FaultServer::FaultServer(std::string root, int lifetimeMs)
    : root_(std::move(root)), loopback_(lifetimeMs, [this](int connection) { serve(connection); }) {
}

void FaultServer::setFault(const std::string& target, Fault fault, int times) {
    std::lock_guard lock(mutex_);
    // A second call for the same target replaces its rule and its remaining count; `times` 0
    // switches the fault off.
    faults_[target] = Rule{fault, times};
}

void FaultServer::breakBatchAt(const std::string& name, int times) {
    std::lock_guard lock(mutex_);
    breakAt_[name] = times;
}

void FaultServer::breakBatchAfter(int streams, int times) {
    std::lock_guard lock(mutex_);
    breakAfterStreams_ = streams;
    breakAfterTimes_ = times;
}

std::vector<FaultServer::Request> FaultServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Uses up one occurrence of the target's fault. With `times` 1 the first call returns the fault
// and leaves 0, and the next returns nullopt; a negative count is never lowered, so it lasts.
std::optional<FaultServer::Fault> FaultServer::takeFault(const std::string& target) {
    std::lock_guard lock(mutex_);
    const auto it = faults_.find(target);
    if (it == faults_.end() || it->second.times == 0)
        return std::nullopt;
    if (it->second.times > 0)
        --it->second.times;
    return it->second.fault;
}

bool FaultServer::takeBatchBreak(const std::string& name, int index) {
    std::lock_guard lock(mutex_);
    // `index` equals the number of streams already in the answer: breakBatchAfter(2) hits index 2,
    // the third name. The initial -1 matches no index. This rule is tested before the one by name,
    // whose count stays untouched when this one fires.
    if (index == breakAfterStreams_ && breakAfterTimes_ != 0) {
        if (breakAfterTimes_ > 0)
            --breakAfterTimes_;
        return true;
    }
    const auto it = breakAt_.find(name);
    if (it == breakAt_.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

void FaultServer::serve(int connection) {
    // Connections are handled one after another, so a client that goes silent would hold up all
    // later ones. After five seconds recv() fails and handle() gives up without an answer.
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // handle() returns early in several places; shutting down and closing here covers them all.
    handle(connection);
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

void FaultServer::handle(int connection) {
    // The request head.
    std::string data;
    size_t headEnd = std::string::npos;
    char chunk[16384];
    // The head may arrive in pieces, so the search for the blank line is repeated after each
    // receive. A closed connection, a timeout or more than 1 MiB without that line drops the
    // request unrecorded.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0 || data.size() > (1 << 20))
            return;
        data.append(chunk, static_cast<size_t>(got));
    }
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes below.
    const std::vector<std::string> lines = split(data.substr(0, headEnd), '\n');
    const std::vector<std::string> requestLine = split(trimmed(partAt(lines, 0)), ' ');
    Request request;
    request.method = partAt(requestLine, 0);
    std::string target = partAt(requestLine, 1);
    if (startsWith(target, "/"))
        target.erase(0, 1);
    // The query is cut off before decoding, so an encoded "%3F" stays part of the name. Without a
    // "?" find() gives npos and the whole target is kept.
    request.target = percentDecode(target.substr(0, target.find('?')));
    int64_t contentLength = 0;
    bool expectContinue = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string lower = toLower(trimmed(lines[i]));
        if (startsWith(lower, "content-length:")) {
            // Like a failed number conversion elsewhere: 0 when it is not a number.
            const std::string number = trimmed(lower.substr(15));
            char* end = nullptr;
            const long long value = std::strtoll(number.c_str(), &end, 10);
            contentLength = !number.empty() && end && *end == '\0' ? value : 0;
        }
        if (startsWith(lower, "expect:") && lower.find("100-continue") != std::string::npos)
            expectContinue = true;
        // The value comes from the line as sent, not from the lower-case copy, to keep its letter
        // case.
        if (startsWith(lower, "user-agent:"))
            request.userAgent = trimmed(trimmed(lines[i]).substr(11));
    }
    // Such a client may hold its body back until this interim reply, while the loop below waits
    // for that body.
    if (expectContinue)
        sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    // Receives don't stop at the blank line, so the start of the body may already be in `data`;
    // the 4 skips "\r\n\r\n".
    std::string body = data.substr(headEnd + 4);
    while (static_cast<int64_t>(body.size()) < contentLength) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return;
        body.append(chunk, static_cast<size_t>(got));
    }

    // The answer.
    std::string answer;
    bool found = true;
    if (request.method == "POST" && request.target == "download.php") {
        std::string list = startsWith(body, "files=") ? body.substr(6) : std::string();
        list = bz2Decompress(percentDecode(list));
        if (!list.empty())
            request.list = split(list, '*');
        for (size_t i = 0; i < request.list.size(); ++i) {
            const std::string& name = request.list[i];
            // For names a, b, c with a break at b, the answer is a's stream followed by the text;
            // c is left out. A listed file that can't be read adds nothing, and the status stays
            // 200.
            if (takeBatchBreak(name, static_cast<int>(i))) {
                answer += kBrokenStream;
                break;
            }
            std::string local = name;
            for (char& c : local) {
                if (c == '\\')
                    c = '/';
            }
            if (const auto bytes = platform::readFile(root_ + "/" + local))
                answer += *bytes;
        }
    } else {
        const std::string path = root_ + "/" + request.target;
        std::optional<std::string> bytes;
        // The order matters: the file is read only after the earlier tests pass, and `bytes` holds
        // a value whenever `found` is true.
        found = request.target.find("..") == std::string::npos && isRegularFile(path) &&
                (bytes = platform::readFile(path)).has_value();
        if (found)
            answer = *bytes;
    }
    {
        // Recorded before anything is sent, so a test that has its answer also finds the request
        // in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    // Taken even when the file is missing, so a 404 uses up a counted fault too. A batch request
    // looks up "download.php", and its fault comes on top of a broken stream.
    const std::optional<Fault> fault = takeFault(request.target);
    std::string status = "200 OK";
    bool withLength = true;
    int64_t sendBytes = -1;
    if (!found || fault == Fault::NotFound) {
        status = "404 Not Found";
        answer = kNotFoundPage;
    } else if (fault == Fault::NoContentLength) {
        withLength = false;
    } else if (fault == Fault::EmptyBody) {
        answer.clear();
    } else if (fault == Fault::DropMidBody) {
        // Only the sent part shrinks; the header below still announces the full size. An answer of
        // 101 bytes is cut after 50.
        sendBytes = static_cast<int64_t>(answer.size()) / 2;
    } else if (fault == Fault::AppendGarbage) {
        answer += "GARBAGE after the last stream\n";
    }
    std::string head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
    // Computed after the fault has changed the answer, so appended garbage is counted in the
    // length and the client reads it as part of the body.
    if (withLength)
        head += "Content-Length: " + std::to_string(answer.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n\r\n";
    if (!sendAll(connection, head.data(), head.size()))
        return;
    const size_t length = sendBytes < 0 ? answer.size() : static_cast<size_t>(sendBytes);
    sendAll(connection, answer.data(), length);
}

std::string Bz2Compress(const std::string& data) {
    // One percent plus 600 bytes is the room bzip2 asks for in the worst case: 1000 bytes get
    // 1610. The call then overwrites `capacity` with the packed size.
    auto capacity = static_cast<unsigned int>(static_cast<double>(data.size()) * 1.01 + 600);
    std::string out(capacity, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &capacity, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
        return std::string();
    out.resize(capacity);
    return out;
}

std::string Md5Hex(const std::string& data) {
    return hex(platform::Digest::of(platform::DigestKind::Md5, data));
}

void WriteFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    // Made absolute first so that a bare file name has a parent folder to create. Errors are not
    // reported: if the file can't be opened, nothing is written.
    const std::filesystem::path target = std::filesystem::absolute(path, ec);
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::string& path) {
    // A missing file reads as empty, just like an empty one.
    return platform::readFile(path).value_or(std::string());
}

std::string Publish(const std::string& root, const std::string& stamp,
                    const std::vector<GameFile>& files) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
                      "  <version timestamp=\"" +
                      stamp + "\"/>\n";
    for (const GameFile& game : files) {
        const std::string packed = Bz2Compress(game.content);
        // The file goes to disk with "/" while the manifest keeps the backslashes: "dir\b.txt" is
        // stored as "dir/b.txt.bz2".
        std::string local = game.path;
        for (char& c : local) {
            if (c == '\\')
                c = '/';
        }
        WriteFile(root + "/" + local + ".bz2", packed);
        // The hash covers the unpacked content, but the default size is that of the packed stream.
        // Setting `size` lets a test announce a different one.
        xml += std::string("  <") + (game.critical ? "critical" : "file") + " path=\"" +
               htmlEscaped(game.path) + "\" hash=\"" + Md5Hex(game.content) + "\" size=\"" +
               std::to_string(game.size ? *game.size : static_cast<int64_t>(packed.size())) + "\"" +
               (game.once ? " once=\"1\"" : "") + (game.exec ? " exec=\"1\"" : "") + "/>\n";
    }
    xml += "</files>\n";
    WriteFile(root + "/files.xml", xml);
    return xml;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    // One pass over the input, so the "&" of an entity just written is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Sha256Hex(const std::string& data) {
    return hex(platform::Digest::of(platform::DigestKind::Sha256, data));
}

} // namespace testsupport
