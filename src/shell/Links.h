#pragma once
// The addresses the link buttons open; build constants kept in one place.
#include <QString>

namespace links {

inline const QString Website = QStringLiteral("https://quellmarch.example/");
inline const QString Forum = QStringLiteral("https://forum.quellmarch.example/");
inline const QString ChatInvite =
    QStringLiteral("https://chat.quellmarch.example/invite/quellmarch");
inline const QString Register = QStringLiteral("https://quellmarch.example/?page=register");
inline const QString Library = QStringLiteral("https://lore.example.org/library/");

} // namespace links
