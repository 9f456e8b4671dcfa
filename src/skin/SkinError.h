#pragma once
// Errors the skin raises to its callers ("No such image!", "Invalid picture!", a PNG that does
// not decode). They carry the message the player or the caller sees.
#include <QString>

#include <stdexcept>

namespace skin {

class SkinError : public std::runtime_error {
public:
    explicit SkinError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    // The message as text, without a round trip through the narrow string.
    const QString& message() const { return message_; }

private:
    QString message_;
};

} // namespace skin
