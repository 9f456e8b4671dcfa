#pragma once
// The checks a launcher with a public key makes on an update list before it uses it: the
// signature over the list's exact bytes, then its expiry and stamp. Each returns why the list
// is refused, or an empty text when it is accepted.
#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <cstdint>

// `keyText` is the settings' base64 key; `signatureFile` what the server sent as files.xml.sig.
QString SignatureProblem(const QString& keyText, const QByteArray& signatureFile,
                         const QByteArray& list);

// `stamp` is the list's stamp element; `expires` on it is required (decimal Unix seconds, not
// before `now`), and the list's stamp must not be lower than the folder's.
QString AgeProblem(const pugi::xml_node& stamp, int64_t listStamp, int64_t storedStamp,
                   int64_t now);
