#pragma once
// Network address text as the system reads it.
#include <string>

namespace platform {

// Whether `text` is an IPv6 address in its text form (no brackets, no zone).
bool isIpv6Address(const std::string& text);

} // namespace platform
