#include "FaultServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <bzlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QByteArray kNotFoundPage = "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
                                 "<center><h1>404 Not Found</h1></center>\r\n<hr><center>fault"
                                 "</center>\r\n</body>\r\n</html>\r\n";
const QByteArray kBrokenStream = "<b>Error</b>: stream not available\n";

QByteArray percentDecode(const QByteArray& text) {
    return QByteArray::fromPercentEncoding(text);
}

QByteArray bz2Decompress(const QByteArray& data) {
    for (unsigned int capacity = 4096; capacity < (1u << 28); capacity *= 4) {
        QByteArray out(static_cast<qsizetype>(capacity), '\0');
        unsigned int length = capacity;
        const int result =
            BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(data.constData()),
                                       static_cast<unsigned int>(data.size()), 0, 0);
        if (result == BZ_OK) {
            out.truncate(static_cast<qsizetype>(length));
            return out;
        }
        if (result != BZ_OUTBUFF_FULL)
            return QByteArray();
    }
    return QByteArray();
}

} // namespace

FaultServer::FaultServer(QString root, int lifetimeMs)
    : root_(std::move(root)), loopback_(lifetimeMs, [this](int connection) { serve(connection); }) {
}

void FaultServer::setFault(const QByteArray& target, Fault fault, int times) {
    std::lock_guard lock(mutex_);
    faults_[target] = Rule{fault, times};
}

void FaultServer::breakBatchAt(const QByteArray& name, int times) {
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

std::optional<FaultServer::Fault> FaultServer::takeFault(const QByteArray& target) {
    std::lock_guard lock(mutex_);
    const auto it = faults_.find(target);
    if (it == faults_.end() || it->second.times == 0)
        return std::nullopt;
    if (it->second.times > 0)
        --it->second.times;
    return it->second.fault;
}

bool FaultServer::takeBatchBreak(const QByteArray& name, int index) {
    std::lock_guard lock(mutex_);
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
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    handle(connection);
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

void FaultServer::handle(int connection) {
    // The request head.
    QByteArray data;
    qsizetype headEnd = -1;
    char chunk[16384];
    while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0 || data.size() > (1 << 20))
            return;
        data.append(chunk, got);
    }
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    QByteArray target = requestLine.value(1);
    if (target.startsWith('/'))
        target.remove(0, 1);
    request.target =
        percentDecode(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    qsizetype contentLength = 0;
    bool expectContinue = false;
    for (const QByteArray& line : lines.mid(1)) {
        const QByteArray lower = line.trimmed().toLower();
        if (lower.startsWith("content-length:"))
            contentLength = lower.mid(15).trimmed().toLongLong();
        if (lower.startsWith("expect:") && lower.contains("100-continue"))
            expectContinue = true;
        if (lower.startsWith("user-agent:"))
            request.userAgent = line.trimmed().mid(11).trimmed();
    }
    if (expectContinue)
        sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    QByteArray body = data.mid(headEnd + 4);
    while (body.size() < contentLength) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return;
        body.append(chunk, got);
    }

    // The answer.
    QByteArray answer;
    bool found = true;
    if (request.method == "POST" && request.target == "download.php") {
        QByteArray list = body.startsWith("files=") ? body.mid(6) : QByteArray();
        list = bz2Decompress(percentDecode(list));
        request.list = list.isEmpty() ? QList<QByteArray>() : list.split('*');
        for (int i = 0; i < request.list.size(); ++i) {
            const QByteArray& name = request.list[i];
            if (takeBatchBreak(name, i)) {
                answer += kBrokenStream;
                break;
            }
            QByteArray local = name;
            local.replace('\\', '/');
            QFile file(root_ + QLatin1Char('/') + QString::fromUtf8(local));
            if (file.open(QIODevice::ReadOnly))
                answer += file.readAll();
        }
    } else {
        QFile file(root_ + QLatin1Char('/') + QString::fromUtf8(request.target));
        found = !request.target.contains("..") && QFileInfo(file).isFile() &&
                file.open(QIODevice::ReadOnly);
        if (found)
            answer = file.readAll();
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    const std::optional<Fault> fault = takeFault(request.target);
    QByteArray status = "200 OK";
    bool withLength = true;
    qsizetype sendBytes = -1;
    if (!found || fault == Fault::NotFound) {
        status = "404 Not Found";
        answer = kNotFoundPage;
    } else if (fault == Fault::NoContentLength) {
        withLength = false;
    } else if (fault == Fault::EmptyBody) {
        answer.clear();
    } else if (fault == Fault::DropMidBody) {
        sendBytes = answer.size() / 2;
    } else if (fault == Fault::AppendGarbage) {
        answer += "GARBAGE after the last stream\n";
    }
    QByteArray head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
    if (withLength)
        head += "Content-Length: " + QByteArray::number(answer.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n\r\n";
    if (!sendAll(connection, head.constData(), static_cast<size_t>(head.size())))
        return;
    const qsizetype length = sendBytes < 0 ? answer.size() : sendBytes;
    sendAll(connection, answer.constData(), static_cast<size_t>(length));
}

QByteArray Bz2Compress(const QByteArray& data) {
    auto capacity = static_cast<unsigned int>(static_cast<double>(data.size()) * 1.01 + 600);
    QByteArray out(static_cast<qsizetype>(capacity), '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &capacity, const_cast<char*>(data.constData()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
        return QByteArray();
    out.truncate(static_cast<qsizetype>(capacity));
    return out;
}

QByteArray Md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Publish(const QString& root, const QByteArray& stamp,
                   const std::vector<GameFile>& files) {
    auto attribute = [](const QString& text) { return text.toHtmlEscaped().toUtf8(); };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
                     "  <version timestamp=\"" +
                     stamp + "\"/>\n";
    for (const GameFile& game : files) {
        const QByteArray packed = Bz2Compress(game.content);
        QString local = game.path;
        local.replace(QLatin1Char('\\'), QLatin1Char('/'));
        WriteFile(root + QLatin1Char('/') + local + QStringLiteral(".bz2"), packed);
        xml += QByteArray("  <") + (game.critical ? "critical" : "file") + " path=\"" +
               attribute(game.path) + "\" hash=\"" + Md5Hex(game.content) + "\" size=\"" +
               QByteArray::number(game.size ? *game.size : packed.size()) + "\"" +
               (game.once ? " once=\"1\"" : "") + (game.exec ? " exec=\"1\"" : "") + "/>\n";
    }
    xml += "</files>\n";
    WriteFile(root + QStringLiteral("/files.xml"), xml);
    return xml;
}

} // namespace testsupport
