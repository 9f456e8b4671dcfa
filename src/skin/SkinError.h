#pragma once
// Errors the skin raises to its callers ("No such image!", "Invalid picture!", a PNG that does
// not decode). They carry the message the player or the caller sees, in UTF-8.
#include <stdexcept>
#include <string>

namespace skin {

class SkinError : public std::runtime_error {
public:
    explicit SkinError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace skin
