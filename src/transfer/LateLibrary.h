#pragma once
// A system library bound at its first use instead of when the program starts, for the
// forwarding functions of CurlLibrary.cpp and CryptoLibrary.cpp. A library or function that is
// missing then is reported in the "Error" box, and the process ends with exit code 1.

// Opens the library `soname`.
void* openLateLibrary(const char* soname);
// Function `name` of `library`.
void* lateSymbol(void* library, const char* name);

template <typename F> void bindLate(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(lateSymbol(library, name));
}
