#pragma once
// The manifest's UTF-8 text taken into the program and handed back. Both keep the limits of a
// 4096-unit buffer with its terminating zero: text longer than 4095 UTF-16 units (for the way
// in) or 4095 UTF-8 bytes (for the way out) is cut and a "Too long" warning box is shown on
// `boxes` (a run's own; elsewhere the process-wide sink). Results are returned as values.
#include "platform/MessageBox.h"

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kConvertLimit = 4095;

// UTF-8 bytes to text; an empty input gives empty text. Ill-formed sequences become U+FFFD.
std::string Utf8ToText(std::string_view utf8,
                       platform::MessageSink& boxes = *platform::messageSink());
// Text to UTF-8, cut at a character boundary when too long.
std::string TextToUtf8(const std::string& text,
                       platform::MessageSink& boxes = *platform::messageSink());

// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view bytes);
