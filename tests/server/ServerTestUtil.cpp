#include "ServerTestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <bzlib.h>
#include <curl/curl.h>

#include <vector>

namespace servertest {

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool copyTree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + QLatin1Char('/') + QDir(from).relativeFilePath(src);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(dst))
                return false;
        } else if (!QFile::copy(src, dst)) {
            return false;
        }
    }
    return true;
}

QStringList filesBelow(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

QByteArray md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

bool bunzipOne(const QByteArray& data, QByteArray& out, qsizetype& consumed, qsizetype maxOut) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    out.clear();
    std::vector<char> buf(1 << 16);
    s.next_in = const_cast<char*>(data.constData());
    s.avail_in = static_cast<unsigned>(data.size());
    int r;
    do {
        s.next_out = buf.data();
        s.avail_out = static_cast<unsigned>(buf.size());
        r = BZ2_bzDecompress(&s);
        out.append(buf.data(), static_cast<qsizetype>(buf.size() - s.avail_out));
    } while (r == BZ_OK && (s.avail_in > 0 || s.avail_out == 0) &&
             (maxOut < 0 || out.size() < maxOut));
    consumed = data.size() - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    return r == BZ_STREAM_END;
}

QByteArray bzip2(const QByteArray& data) {
    // The launcher's output area for its list: L * 1.01 + 1 + 600 bytes.
    auto len = static_cast<unsigned>(data.size() * 1.01 + 1) + 600;
    QByteArray out(len, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.constData()),
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        return {};
    out.truncate(len);
    return out;
}

QString makeSelfSignedCertificate(const QString& commonName, const QString& altName,
                                  const QString& certificate, const QString& key) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + altName, QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), certificate});
    if (openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
        openssl.exitCode() == 0)
        return {};
    const QString error = QString::fromLocal8Bit(openssl.readAllStandardError());
    return error.isEmpty() ? QStringLiteral("openssl did not run") : error;
}

namespace {

size_t collect(char* data, size_t size, size_t n, void* target) {
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * n));
    return size * n;
}

HttpReply perform(CURL* curl, const QString& url, const HttpOptions& options = {}) {
    HttpReply r;
    curl_slist* resolve = nullptr;
    if (!options.resolve.isEmpty()) {
        resolve = curl_slist_append(nullptr, options.resolve.constData());
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    }
    if (!options.caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.constData());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    r.ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    return r;
}

QByteArray escape(const QByteArray& bytes) {
    CURL* curl = curl_easy_init();
    char* e = curl_easy_escape(curl, bytes.constData(), static_cast<int>(bytes.size()));
    QByteArray out(e);
    curl_free(e);
    curl_easy_cleanup(curl);
    return out;
}

} // namespace

QByteArray HttpReply::header(const QByteArray& name) const {
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpReply httpGet(const QString& url, const HttpOptions& options) {
    return perform(curl_easy_init(), url, options);
}

HttpReply httpPost(const QString& url, const QByteArray& fields) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Zero-terminated text: libcurl takes its length from the terminator, as the launcher's
    // request does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields.constData());
    return perform(curl, url);
}

HttpReply postBatch(const QString& baseUrl, const QByteArray& list) {
    return httpPost(baseUrl + QStringLiteral("download.php"), "files=" + escape(bzip2(list)));
}

QString getUrl(const QString& baseUrl, const QByteArray& manifestPath) {
    QByteArray p = manifestPath;
    p.replace('\\', '/');
    QByteArray url = baseUrl.toUtf8() + escape(p) + ".bz2";
    url.replace("%2F", "/");
    return QString::fromUtf8(url);
}

QString selfGetUrl(const QString& baseUrl, const QByteArray& manifestPath) {
    QByteArray p = manifestPath;
    p.replace('\\', '/');
    return baseUrl + QString::fromUtf8(escape(p + ".bz2"));
}

ParsedManifest parseManifest(const QByteArray& xml) {
    ParsedManifest m;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())))
        return m;
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node first = root.first_child();
    if (!first)
        return m;
    m.ok = true;
    m.rootName = root.name();
    m.stamp = first.attribute("timestamp").value();
    for (pugi::xml_node n = first.next_sibling(); n; n = n.next_sibling())
        m.elements.push_back({n.name(), n.attribute("path").value(), n.attribute("hash").value(),
                              n.attribute("size").value(), !n.attribute("once").empty()});
    return m;
}

} // namespace servertest
