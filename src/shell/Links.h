#pragma once
// The addresses the link buttons open, as the window's text type.
#include "shell/form/LinkAddresses.h"

#include <QString>

namespace links {

inline const QString Website = QString::fromLatin1(addresses::Website);
inline const QString Forum = QString::fromLatin1(addresses::Forum);
inline const QString ChatInvite = QString::fromLatin1(addresses::ChatInvite);
inline const QString Register = QString::fromLatin1(addresses::Register);
inline const QString Library = QString::fromLatin1(addresses::Library);

} // namespace links
