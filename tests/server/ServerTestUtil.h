#pragma once
// Helpers of the server suites: files, digests, bzip2, and an HTTP client that builds its
// requests the way the launcher does.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <map>
#include <string>

namespace servertest {

QByteArray readBytes(const QString& path);
bool writeBytes(const QString& path, const QByteArray& data);
// Copies a folder tree (files and folders only).
bool copyTree(const QString& from, const QString& to);
// Relative paths of the regular files below `dir`, "/" separators, sorted.
QStringList filesBelow(const QString& dir);

// MD5 as 32 lower-case hex digits (Qt's implementation, not the one the tool uses).
QByteArray md5Hex(const QByteArray& data);

// Decodes the first bzip2 stream of `data`; `consumed` gets the bytes that stream took. With
// `maxOut` set, stops (false) once the output holds at least that many bytes.
bool bunzipOne(const QByteArray& data, QByteArray& out, qsizetype& consumed, qsizetype maxOut = -1);
QByteArray bzip2(const QByteArray& data);

// Writes a self-signed certificate for `commonName`, valid for `altName` ("DNS:..." or "IP:..."),
// and its key, as PEM files. Empty when that worked, otherwise openssl's error text.
QString makeSelfSignedCertificate(const QString& commonName, const QString& altName,
                                  const QString& certificate, const QString& key);

struct HttpReply {
    bool ok = false; // the transfer worked (whatever the status)
    long status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray headers; // the header lines of the answer, as sent

    // The value of the first header `name` (any case), or null.
    QByteArray header(const QByteArray& name) const;
};

struct HttpOptions {
    QByteArray caFile;  // HTTPS: trust only this certificate
    QByteArray resolve; // "host:port:address", to reach a server by name on 127.0.0.1
};

HttpReply httpGet(const QString& url, const HttpOptions& options = {});
// POST with `fields` as the whole body (libcurl's default form content type).
HttpReply httpPost(const QString& url, const QByteArray& fields);
// The launcher's batch request: the list bzip2-compressed (block size 9), percent-encoded,
// after "files=".
HttpReply postBatch(const QString& baseUrl, const QByteArray& list);
// The launcher's GET address for a manifest path: "/" separators, every other byte outside
// A-Z a-z 0-9 - . _ ~ percent-encoded, ".bz2" appended.
QString getUrl(const QString& baseUrl, const QByteArray& manifestPath);
// The same with the separators sent as "%2F", as for the launcher's own file.
QString selfGetUrl(const QString& baseUrl, const QByteArray& manifestPath);

// files.xml read back for checks: the elements after the stamp element.
struct Element {
    std::string name;
    std::string path;
    std::string hash;
    std::string size;
    bool once = false;
};
struct ParsedManifest {
    bool ok = false;
    std::string rootName;
    std::string stamp;
    std::vector<Element> elements; // in document order, "self" included
};
ParsedManifest parseManifest(const QByteArray& xml);

} // namespace servertest
