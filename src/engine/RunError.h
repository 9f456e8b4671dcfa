#pragma once
// The run-time error of an update run: caught at the top of the run and shown in the
// application's standard error box (a critical box titled with the application's name).
#include <QString>

#include <stdexcept>

class RunError : public std::runtime_error {
public:
    explicit RunError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};
