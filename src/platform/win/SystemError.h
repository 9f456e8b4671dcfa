#pragma once
// Windows' error codes as the platform layer reports them. Inside src/platform/win only.
#include <string>

namespace platform::win {

// The text for a Win32 error code: the C library's words for the codes that mean the same as
// an errno ("No such file or directory", "Permission denied"), so that callers and their
// tests read alike on both systems; a sharing violation reads as a file in use; others as the
// system's message.
std::string errorText(unsigned long code);
// Sets errno to the C library's nearest code for `code` (EIO when none is near), leaving the
// thread's last error as it is; returns false for the callers' convenience.
bool failWithErrno(unsigned long code);

} // namespace platform::win
