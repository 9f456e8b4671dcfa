#include "Url.h"

#include "platform/Network.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool validScheme(const std::string& s) {
    if (s.empty() || !isAlpha(s[0]))
        return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

enum class Section { UserInfo, Path, Query, Fragment };

// Characters that must always appear encoded, and percent signs that start no escape.
// Bytes from 0x80 up (international text) are taken as they are.
bool validComponent(const std::string& s, size_t begin, size_t end, Section section) {
    static const char forbidden[] = "\"<>\\^`{|}\x7f";
    static const char forbiddenUserInfo[] = "/?#[]@";
    for (size_t i = begin; i < end; ++i) {
        const auto uc = static_cast<unsigned char>(s[i]);
        if (uc >= 0x80)
            continue;
        if (uc == '%' && (end < i + 3 || !isHex(s[i + 1]) || !isHex(s[i + 2])))
            return false;
        if (uc <= 0x20 || std::strchr(forbidden, uc))
            return false;
        if (section == Section::UserInfo && std::strchr(forbiddenUserInfo, uc))
            return false;
    }
    return true;
}

// [ "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ) ]
bool validIpFuture(const std::string& inside) {
    if (inside.size() < 4 || (inside[0] != 'v' && inside[0] != 'V'))
        return false;
    size_t i = 1;
    while (i < inside.size() && isHex(inside[i]))
        ++i;
    if (i == 1 || i >= inside.size() || inside[i] != '.' || i + 1 == inside.size())
        return false;
    for (++i; i < inside.size(); ++i) {
        const char c = inside[i];
        if (!(isAlpha(c) || isDigit(c) || std::strchr("-._~!$&'()*+,;=:", c)))
            return false;
    }
    return true;
}

// A label in another script: well-formed UTF-8 whose ASCII characters are letters, digits, "-"
// and "_"; it travels in its ASCII-compatible form, so its hyphens may stand anywhere.
bool validInternationalLabel(const std::string& label) {
    for (size_t i = 0; i < label.size();) {
        const auto c = static_cast<unsigned char>(label[i]);
        if (c < 0x80) {
            if (!(isAlpha(char(c)) || isDigit(char(c)) || c == '-' || c == '_'))
                return false;
            ++i;
            continue;
        }
        const size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        if (n == 0 || i + n > label.size())
            return false;
        char32_t cp = c & (0x7f >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(label[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffd)
            return false;
        i += n;
    }
    return true;
}

// A registered name: labels of letters, digits, "-" (not at a label's ends) and "_", at most
// 63 long, none empty but a last one after a final dot. Names in other scripts are taken.
bool validRegName(std::string name) {
    // Other full stops separate labels too; invisible characters are dropped.
    static const char* const kStops[] = {"\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbd\xa1"};
    static const char* const kIgnored[] = {"\xe2\x80\x8b", "\xc2\xad", "\xe2\x81\xa0",
                                           "\xef\xbb\xbf"};
    std::string mapped;
    for (size_t i = 0; i < name.size();) {
        const auto startsWith = [&](const char* s) {
            return name.compare(i, std::strlen(s), s) == 0;
        };
        bool done = false;
        for (const char* stop : kStops) {
            if (!done && startsWith(stop)) {
                mapped += '.';
                i += std::strlen(stop);
                done = true;
            }
        }
        for (const char* ignored : kIgnored) {
            if (!done && startsWith(ignored)) {
                i += std::strlen(ignored);
                done = true;
            }
        }
        if (!done)
            mapped += name[i++];
    }
    name = std::move(mapped);
    if (name.empty() || name.front() == '.')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const std::string label =
            name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool last = dot == std::string::npos || dot + 1 == name.size();
        if (label.empty()) {
            if (!last || dot != std::string::npos)
                return false;
        } else {
            const bool ascii = std::all_of(label.begin(), label.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            });
            if (ascii) {
                if (label.size() > 63 || label.front() == '-' || label.back() == '-')
                    return false;
                for (const char c : label) {
                    if (!(isAlpha(c) || isDigit(c) || c == '-' || c == '_'))
                        return false;
                }
            } else if (!validInternationalLabel(label)) {
                return false;
            }
        }
        if (dot == std::string::npos || dot + 1 == name.size())
            return true;
        start = dot + 1;
    }
}

bool validHost(const std::string& host) {
    if (host.empty())
        return true;
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            return false;
        const std::string inside = host.substr(1, host.size() - 2);
        if (inside[0] == 'v' || inside[0] == 'V')
            return validIpFuture(inside);
        // An optional zone after "%25": "[fe80::1%25eth0]".
        const size_t zone = inside.find("%25");
        if (zone != std::string::npos) {
            const std::string id = inside.substr(zone + 3);
            if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
                    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
                }))
                return false;
        }
        return platform::isIpv6Address(inside.substr(0, zone));
    }
    return validRegName(host);
}

} // namespace

Url parseUrl(const std::string& text) {
    Url url;
    if (text.empty())
        return url;
    const size_t len = text.size();
    size_t colon = std::string::npos;
    size_t question = std::string::npos;
    size_t hash = std::string::npos;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '#') {
            hash = i;
            break;
        }
        if (question == std::string::npos) {
            if (c == ':' && colon == std::string::npos)
                colon = i;
            else if (c == '?')
                question = i;
        }
    }

    size_t hierStart = 0;
    if (colon != std::string::npos && validScheme(text.substr(0, colon))) {
        url.scheme = text.substr(0, colon);
        std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        hierStart = colon + 1;
    }

    bool valid = true;
    bool hostPresent = false;
    size_t pathStart = hierStart;
    const size_t hierEnd = std::min({question, hash, len});
    if (hierEnd >= hierStart + 2 && text[hierStart] == '/' && text[hierStart + 1] == '/') {
        hostPresent = true;
        size_t authorityEnd = hierEnd;
        for (size_t i = hierStart + 2; i < authorityEnd; ++i) {
            if (text[i] == '/') {
                authorityEnd = i;
                break;
            }
        }
        size_t from = hierStart + 2;
        const size_t end = authorityEnd;
        if (from != end) {
            const size_t at = text.find('@', from);
            if (at < end) {
                if (!validComponent(text, from, at, Section::UserInfo))
                    valid = false;
                from = at + 1;
            }
            size_t portColon = text.rfind(':', end - 1);
            if (portColon == std::string::npos || portColon < from)
                portColon = std::string::npos;
            if (portColon != std::string::npos && from < end && text[from] == '[') {
                const size_t closing = text.find(']', from);
                if (closing == std::string::npos || closing > portColon)
                    portColon = std::string::npos;
            }
            if (valid && portColon != std::string::npos && portColon + 1 < end) {
                unsigned long port = 0;
                for (size_t i = portColon + 1; i < end && valid; ++i) {
                    if (!isDigit(text[i]) || (port = port * 10 + unsigned(text[i] - '0')) > 65535)
                        valid = false;
                }
            }
            if (valid) {
                url.host = text.substr(from, std::min(end, portColon) - from);
                if (!validHost(url.host))
                    valid = false;
            }
            if (!valid)
                url.host.clear();
        }
        pathStart = authorityEnd;
    }

    url.hasQuery = question != std::string::npos && question < hash;
    url.hasFragment = hash != std::string::npos;
    if (!valid)
        return url;
    if (!validComponent(text, pathStart, hierEnd, Section::Path) ||
        (url.hasQuery &&
         !validComponent(text, question + 1, std::min(hash, len), Section::Query)) ||
        (url.hasFragment && !validComponent(text, hash + 1, len, Section::Fragment)))
        return url;

    // A path after an authority starts with "/"; one without may not start with "//", and a
    // relative one may not hold a ":" before its first "/" (it would read as a scheme).
    const std::string path = text.substr(pathStart, hierEnd - pathStart);
    if (!path.empty() && path[0] == '/') {
        if (!hostPresent && path.size() > 1 && path[1] == '/')
            return url;
    } else if (!path.empty() && hostPresent) {
        return url;
    } else if (!path.empty() && url.scheme.empty()) {
        const size_t slash = path.find('/');
        const size_t pathColon = path.find(':');
        if (pathColon != std::string::npos && pathColon < slash)
            return url;
    }
    url.valid = true;
    return url;
}

} // namespace cli
