/*
 * Checks IPv6 address text by letting the system's inet_pton parse it.
 */
#include "Network.h"

#include <arpa/inet.h>

namespace platform {

bool isIpv6Address(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace platform
