#pragma once
// The run-time error of an update run: caught at the top of the run and shown in the
// application's standard error box (a critical box titled with the application's name).
#include <stdexcept>
#include <string>

class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& message)
        : std::runtime_error(message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};
