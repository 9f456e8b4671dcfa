#include "platform/Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

// Parsing only: no WSAStartup needed.
bool isIpv6Address(const std::string& text) {
    IN6_ADDR address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace platform
