#pragma once
// What tallowin refuses to write (unless --force) and what it warns about: settings a launcher
// copy could start with but that would not work for the players.
#include "settings/SettingsResource.h"

#include <string>
#include <vector>

struct SettingsProblems {
    std::vector<std::string> refused;  // written only with --force
    std::vector<std::string> warnings; // written, with a warning
};

// The problems of `t`; an invalid public key is reported apart (see publicKeyProblem) because
// --force never writes one.
SettingsProblems checkSettings(const SettingsTexts& t);

// `text` in double quotes with C-style escapes, for messages and --show.
std::string quoted(const std::string& text);

// Empty when `keys` is empty or the base64 texts of 32-byte Ed25519 public keys, separated by
// spaces.
std::string publicKeyProblem(const std::string& keys);
