/*
 * Judges the settings texts before they go into a launcher copy and words each objection as one
 * line for the user. One helper per text returns the first problem it finds, or an empty string
 * when there is none, and checkSettings sorts the results into refusals and warnings without
 * printing anything. Texts echoed in a message pass through quoted; key texts are not echoed.
 */
#include "Checks.h"

#include "Url.h"
#include "platform/MessageBox.h"
#include "transfer/Signature.h"

#include <algorithm>
#include <strings.h>

namespace {

bool isWebAddress(const cli::Url& url) {
    return url.valid && !url.host.empty() && (url.scheme == "http" || url.scheme == "https");
}

// Why the launcher could not fetch "<address>files.xml", or empty.
std::string baseUrlProblem(const std::string& address) {
    // The empty test comes first because back() on an empty string is undefined; an empty address
    // is thus reported as one without the final "/".
    if (address.empty() || address.back() != '/')
        return "the base address " + quoted(address) +
               " does not end with \"/\": the launcher would refuse to start";
    const cli::Url url = cli::parseUrl(address);
    if (!isWebAddress(url))
        return "the base address " + quoted(address) +
               " is not an http:// or https:// address with a host";
    if (url.hasQuery || url.hasFragment)
        return "the base address " + quoted(address) +
               " has a query or fragment: file names would be appended to it";
    return {};
}

std::string newsUrlProblem(const std::string& address) {
    if (address.empty() || isWebAddress(cli::parseUrl(address)))
        return {};
    return "the news address " + quoted(address) +
           " is not an http:// or https:// address with a host: the launcher would not show it";
}

// The game path must name a file inside the launcher's folder.
std::string gamePathProblem(const std::string& path) {
    if (path.empty())
        return "the game path is empty: Start would have nothing to run";
    // A drive letter: any one character of the Basic Multilingual Plane, then ":".
    const auto lead = static_cast<unsigned char>(path[0]);
    // Length in bytes of the first UTF-8 character, read from its lead byte. "C:x" gives 1 and
    // finds ':' at index 1; a four-byte character lies outside the plane and is not taken for a
    // drive.
    const size_t first = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    const bool drive = first < 4 && path.size() > first && path[first] == ':';
    if (path[0] == '/' || path[0] == '\\' || drive)
        return "the game path " + quoted(path) + " is not relative to the launcher's folder";
    // Starts with one empty part, so back() is valid from the first character. "bin/game" gives
    // "bin" and "game"; "bin/" gives "bin" and an empty last part, which is refused below as a
    // folder.
    std::vector<std::string> parts(1);
    for (const char c : path) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // Compares whole parts, so a name such as "a..b" passes.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return "the game path " + quoted(path) + " leaves the launcher's folder (\"..\")";
    if (parts.back().empty() || parts.back() == ".")
        return "the game path " + quoted(path) + " names a folder, not a file";
    return {};
}

} // namespace

SettingsProblems checkSettings(const SettingsTexts& t) {
    SettingsProblems p;
    for (const std::string& problem :
         {baseUrlProblem(t.baseUrl), newsUrlProblem(t.newsUrl), gamePathProblem(t.gamePath)})
        if (!problem.empty())
            p.refused.push_back(problem);
    if (t.shortcutSwitch == "0" && t.shortcutName.empty())
        p.warnings.push_back("the shortcut is on but has no name: none will be written");
    if (::strncasecmp(t.baseUrl.c_str(), "http://", 7) == 0 && t.publicKey.empty())
        p.warnings.push_back(
            "the base address is plain http:// and no public key is set: anyone on the way can "
            "change the game's files (sign the list and give --public-key, or use https://)");
    if (const std::string key = publicKeyProblem(t.publicKey); !key.empty())
        p.refused.push_back(key);
    return p;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // The escaping runs first, so the backslash put before a quote here is not escaped again.
    for (const char c : platform::escapeForLine(text)) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string publicKeyProblem(const std::string& keys) {
    if (keys.empty() || signature::decodePublicKeys(keys))
        return {};
    // Not echoed: what was pasted by mistake may be a secret key.
    return "a public key is not the base64 text of 32 bytes (the line qm-publish --generate-key "
           "printed)";
}
