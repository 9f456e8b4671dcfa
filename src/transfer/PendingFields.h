#pragma once
// Changes for the window's labels and bars that wait for the next refresh. The run's thread
// writes them with the setters; the window's thread applies the raised flags in one refresh and
// lowers them.
#include <cstdint>
#include <string>

struct PendingFields {
    int64_t filePosition = 0;
    int64_t fileMax = 0;
    int64_t totalPosition = 0;
    int64_t totalMax = 0;
    std::string statusText;
    std::string sizeText;
    std::string speedText;
    bool filePositionSet = false;
    bool totalPositionSet = false;
    bool fileMaxSet = false;
    bool totalMaxSet = false;
    bool statusTextSet = false;
    bool sizeTextSet = false;
    bool speedTextSet = false;

    PendingFields& SetFilePosition(int64_t value) {
        filePosition = value;
        filePositionSet = true;
        return *this;
    }
    PendingFields& SetFileMax(int64_t value) {
        fileMax = value;
        fileMaxSet = true;
        return *this;
    }
    PendingFields& SetTotalPosition(int64_t value) {
        totalPosition = value;
        totalPositionSet = true;
        return *this;
    }
    PendingFields& SetTotalMax(int64_t value) {
        totalMax = value;
        totalMaxSet = true;
        return *this;
    }
    PendingFields& SetStatusText(const std::string& value) {
        statusText = value;
        statusTextSet = true;
        return *this;
    }
    PendingFields& SetSizeText(const std::string& value) {
        sizeText = value;
        sizeTextSet = true;
        return *this;
    }
    PendingFields& SetSpeedText(const std::string& value) {
        speedText = value;
        speedTextSet = true;
        return *this;
    }
};
