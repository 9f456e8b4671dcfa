#pragma once
// Pending changes for the window's labels and bars. The engine thread writes them with the
// setters; the window's thread applies the raised flags in one refresh and lowers them.
#include <QString>

#include <cstdint>

struct Fields {
    int64_t filePosition = 0;
    int64_t fileMax = 0;
    int64_t totalPosition = 0;
    int64_t totalMax = 0;
    QString statusText;
    QString sizeText;
    QString speedText;
    bool filePositionSet = false;
    bool totalPositionSet = false;
    bool fileMaxSet = false;
    bool totalMaxSet = false;
    bool statusTextSet = false;
    bool sizeTextSet = false;
    bool speedTextSet = false;

    Fields& SetFilePosition(int64_t value) {
        filePosition = value;
        filePositionSet = true;
        return *this;
    }
    Fields& SetFileMax(int64_t value) {
        fileMax = value;
        fileMaxSet = true;
        return *this;
    }
    Fields& SetTotalPosition(int64_t value) {
        totalPosition = value;
        totalPositionSet = true;
        return *this;
    }
    Fields& SetTotalMax(int64_t value) {
        totalMax = value;
        totalMaxSet = true;
        return *this;
    }
    Fields& SetStatusText(const QString& value) {
        statusText = value;
        statusTextSet = true;
        return *this;
    }
    Fields& SetSizeText(const QString& value) {
        sizeText = value;
        sizeTextSet = true;
        return *this;
    }
    Fields& SetSpeedText(const QString& value) {
        speedText = value;
        speedTextSet = true;
        return *this;
    }
};
