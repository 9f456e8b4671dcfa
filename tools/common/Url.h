#pragma once
// A strict reading of an address ("scheme://user@host:port/path?query#fragment"), enough for
// the tools to judge what the launcher will be given: whether it is a well-formed address at
// all, its scheme (lower case), its host, and whether it carries a query or fragment.
// Percent signs must start an escape; spaces, control characters and "\"<>\\^`{|}" are not
// allowed anywhere; the host is an IP address in brackets, an IPv4 address or a name of
// letters, digits, "-" and "_" labels.
#include <string>

namespace cli {

struct Url {
    bool valid = false;
    std::string scheme; // lower case; empty: none
    std::string host;   // empty: none
    bool hasQuery = false;
    bool hasFragment = false;
};

Url parseUrl(const std::string& text);

} // namespace cli
