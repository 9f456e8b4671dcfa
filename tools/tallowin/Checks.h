#pragma once
// What tallowin refuses to write (unless --force) and what it warns about: settings a launcher
// copy could start with but that would not work for the players.
#include "settings/SettingsResource.h"

#include <QStringList>

struct SettingsProblems {
    QStringList refused;  // written only with --force
    QStringList warnings; // written, with a warning
};

// The problems of `t`; an invalid public key is reported apart (see publicKeyProblem) because
// --force never writes one.
SettingsProblems checkSettings(const SettingsTexts& t);

// `text` in double quotes with C-style escapes, for messages and --show.
QString quoted(const QString& text);

// Empty when `key` is empty or the base64 text of a 32-byte Ed25519 public key.
QString publicKeyProblem(const QString& key);
