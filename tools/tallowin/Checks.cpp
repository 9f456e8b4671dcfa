#include "Checks.h"

#include "platform/MessageBox.h"
#include "transfer/Signature.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Why the launcher could not fetch "<address>files.xml", or empty.
QString baseUrlProblem(const QString& address) {
    if (!address.endsWith(QLatin1Char('/')))
        return QStringLiteral("the base address %1 does not end with \"/\": the launcher would "
                              "refuse to start")
            .arg(quoted(address));
    const QUrl url(address, QUrl::StrictMode);
    if (!isWebAddress(url))
        return QStringLiteral("the base address %1 is not an http:// or https:// address with a "
                              "host")
            .arg(quoted(address));
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("the base address %1 has a query or fragment: file names would be "
                              "appended to it")
            .arg(quoted(address));
    return {};
}

QString newsUrlProblem(const QString& address) {
    if (address.isEmpty() || isWebAddress(QUrl(address, QUrl::StrictMode)))
        return {};
    return QStringLiteral("the news address %1 is not an http:// or https:// address with a "
                          "host: the launcher would not show it")
        .arg(quoted(address));
}

// The game path must name a file inside the launcher's folder.
QString gamePathProblem(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("the game path is empty: Start would have nothing to run");
    const bool drive = path.size() >= 2 && path[1] == QLatin1Char(':');
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) || drive)
        return QStringLiteral("the game path %1 is not relative to the launcher's folder")
            .arg(quoted(path));
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators);
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("the game path %1 leaves the launcher's folder (\"..\")")
            .arg(quoted(path));
    if (parts.last().isEmpty() || parts.last() == QLatin1String("."))
        return QStringLiteral("the game path %1 names a folder, not a file").arg(quoted(path));
    return {};
}

} // namespace

SettingsProblems checkSettings(const SettingsTexts& t) {
    SettingsProblems p;
    for (const QString& problem :
         {baseUrlProblem(t.baseUrl), newsUrlProblem(t.newsUrl), gamePathProblem(t.gamePath)})
        if (!problem.isEmpty())
            p.refused << problem;
    if (t.shortcutSwitch == QLatin1String("0") && t.shortcutName.isEmpty())
        p.warnings << QStringLiteral("the shortcut is on but has no name: none will be written");
    if (t.baseUrl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        t.publicKey.isEmpty())
        p.warnings << QStringLiteral(
            "the base address is plain http:// and no public key is set: anyone on the way can "
            "change the game's files (sign the list and give --public-key, or use https://)");
    if (const QString key = publicKeyProblem(t.publicKey); !key.isEmpty())
        p.refused << key;
    return p;
}

QString quoted(const QString& text) {
    QString escaped = platform::escapeForLine(text);
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString publicKeyProblem(const QString& key) {
    if (key.isEmpty() || signature::decodePublicKey(key.toLatin1()))
        return {};
    return QStringLiteral("the public key %1 is not the base64 text of 32 bytes (the line "
                          "qm-publish --generate-key printed)")
        .arg(quoted(key));
}
