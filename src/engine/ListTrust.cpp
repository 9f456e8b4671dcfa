#include "ListTrust.h"

#include "transfer/File.h"
#include "transfer/Signature.h"

#include <QDateTime>

QString SignatureProblem(const QString& keyText, const QByteArray& signatureFile,
                         const QByteArray& list) {
    const std::optional<signature::PublicKey> key = signature::decodePublicKey(keyText.toLatin1());
    if (!key)
        return QStringLiteral("The launcher's public key is not usable, so the update list "
                              "cannot be checked.");
    if (!signature::verify(*key, signatureFile, list))
        return QStringLiteral("The update list's signature is wrong or missing: the list was "
                              "not published by the game's owner or was changed on the way.");
    return QString();
}

QString AgeProblem(const pugi::xml_node& stamp, int64_t listStamp, int64_t storedStamp,
                   int64_t now) {
    int64_t expires = 0;
    if (!ParseLength(stamp.attribute("expires").value(), expires))
        return QStringLiteral("The update list carries no valid expiry date.");
    if (now > expires)
        return QStringLiteral("The update list expired on %1 UTC: the server offers an old "
                              "list.")
            .arg(QDateTime::fromSecsSinceEpoch(expires, Qt::UTC)
                     .toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    if (listStamp < storedStamp)
        return QStringLiteral("The update list is older than the installed files: the server "
                              "offers an old list.");
    return QString();
}
