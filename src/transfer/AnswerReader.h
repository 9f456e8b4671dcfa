#pragma once
// How the bytes of an answer reach the walk over its streams: in order as they come, or with
// its complete streams decoded ahead on other cores.
#include <cstddef>

class AnswerReader {
public:
    virtual ~AnswerReader() = default;
    // The answer's next `n` bytes. Returns n, or 0 to abort the request.
    virtual size_t Take(const char* data, size_t n) = 0;
    // The request has ended: what was received and not yet taken is taken now. False when that
    // failed as Take would have (the request then counts as aborted by the write callback).
    virtual bool End() = 0;
};
