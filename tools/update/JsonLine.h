#pragma once
// One compact JSON object, as qm-update's --json lines have always been written: members in
// the order of their names, texts as UTF-8 with only '"', '\\' and control characters escaped,
// whole numbers without a fraction, other numbers in their shortest form.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace update {

class JsonObject {
public:
    JsonObject& text(const std::string& name, const std::string& value);
    JsonObject& integer(const std::string& name, int64_t value);
    JsonObject& real(const std::string& name, double value);

    // The object without a line end.
    std::string compact() const;

private:
    std::map<std::string, std::string> members_; // name -> the value's JSON text
};

// `time` in UTC to the millisecond, "2025-01-31T12:00:00.000Z", as every line's "time".
std::string jsonTime(std::chrono::system_clock::time_point time);

// The value's JSON text: a quoted, escaped string (ill-formed UTF-8 becomes U+FFFD).
std::string jsonString(const std::string& value);
// The number's JSON text: an integer when it is a whole number within 2^53, "null" when it is
// not finite, else the shortest text that reads back as the same double.
std::string jsonNumber(double value);

} // namespace update
