/*
 * Routes each message box to one process-wide sink: showMessage() packs its arguments into a
 * request, and the sink's show() returns the answer. The installed pointer is atomic, and null
 * stands for the built-in sink, which prints an escaped line to standard error. The recording sink
 * guards its records, prepared answers and observer with one mutex, so some threads can show boxes
 * while another waits for them. Sinks are not owned and must outlive their installation.
 */
#include "MessageBox.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace platform {

namespace {

class StderrMessageSink : public MessageSink {
public:
    MsgResult show(const MessageRequest& request) override {
        // Both texts are escaped, so a box stays one line; it goes out in a single fwrite so that
        // lines from several threads do not mix.
        const std::string line = std::string("[") + iconName(request.icon) + "] " +
                                 escapeForLine(request.caption) + ": " +
                                 escapeForLine(request.text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return defaultAnswer(request.buttons);
    }
};

StderrMessageSink& stderrSink() {
    static StderrMessageSink sink;
    return sink;
}

std::atomic<MessageSink*> installedSink{nullptr};

// Length of the well-formed UTF-8 sequence at `pos`, 0 when the byte there starts none.
size_t sequenceLength(std::string_view s, size_t pos) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = at(pos);
    size_t length = 0;
    // Only the second byte can have a narrower range: after e0 and f0 it rules out overlong forms,
    // after ed the surrogates (U+D800 to U+DFFF), after f4 anything above U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (s.size() - pos < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = at(pos + i);
        if (c < low || c > high)
            return 0;
        low = 0x80;
        high = 0xbf;
    }
    return length;
}

// The code point of one well-formed sequence.
char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead;
    // The shift leaves the lead byte's payload bits. For c3 a9: c3 & 1f = 3, then 3 << 6 | 29 =
    // e9, which is U+00E9.
    char32_t cp = lead & (0x7f >> sequence.size());
    for (size_t i = 1; i < sequence.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3f);
    return cp;
}

// Unicode's format characters (category Cf) of the basic plane: invisible, and some (the bidi
// overrides) reorder what follows them on a terminal.
bool isFormat(char32_t u) {
    static constexpr struct {
        char32_t first, last;
    } ranges[] = {{0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd},
                  {0x070f, 0x070f}, {0x0890, 0x0891}, {0x08e2, 0x08e2}, {0x180e, 0x180e},
                  {0x200b, 0x200f}, {0x202a, 0x202e}, {0x2060, 0x2064}, {0x2066, 0x206f},
                  {0xfeff, 0xfeff}, {0xfff9, 0xfffb}};
    for (const auto& range : ranges)
        if (u >= range.first && u <= range.last)
            return true;
    return false;
}

} // namespace

MsgResult defaultAnswer(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::YesNo:
        return MsgResult::Yes;
    case MsgButtons::Ok:
    case MsgButtons::OkCancel:
        break;
    }
    return MsgResult::Ok;
}

void setMessageSink(MessageSink* sink) {
    installedSink.store(sink);
}

MessageSink* messageSink() {
    // Loaded once, so that a concurrent reset cannot turn a checked pointer into null.
    MessageSink* sink = installedSink.load();
    return sink ? sink : &stderrSink();
}

MsgResult showMessage(const std::string& text, const std::string& caption, MsgIcon icon,
                      MsgButtons buttons) {
    return messageSink()->show(MessageRequest{text, caption, icon, buttons});
}

MsgResult RecordingMessageSink::show(const MessageRequest& request) {
    // The observer is copied under the lock but called after it is released, so it may itself call
    // this sink's methods. The answer is already taken by then: one queued from the observer
    // serves a later box.
    std::function<void(const MessageRequest&)> observer;
    MsgResult answer = defaultAnswer(request.buttons);
    {
        std::lock_guard lock(mutex_);
        records_.push_back(request);
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        observer = observer_;
    }
    changed_.notify_all();
    if (observer)
        observer(request);
    return answer;
}

void RecordingMessageSink::setNextAnswer(MsgResult answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

void RecordingMessageSink::setObserver(std::function<void(const MessageRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<MessageRequest> RecordingMessageSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

// The observer stays installed; waitForCount() counts from zero again.
void RecordingMessageSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    answers_.clear();
}

bool RecordingMessageSink::waitForCount(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so boxes already recorded count at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return records_.size() >= count; });
}

// Reads the raw pointer rather than messageSink(), so that a null is restored as null. Nested
// scopes must end in reverse order, or an older sink comes back.
ScopedMessageSink::ScopedMessageSink(MessageSink* sink) : previous_(installedSink.load()) {
    setMessageSink(sink);
}

ScopedMessageSink::~ScopedMessageSink() {
    setMessageSink(previous_);
}

std::string escapeForLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = sequenceLength(text, pos);
        if (length == 0) {
            // One bad byte is escaped and the next one tried afresh: e2 82 41 becomes \xe2\x82A.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[pos]));
            out += escape;
            ++pos;
            continue;
        }
        const char32_t u = decode(text.substr(pos, length));
        // Doubling the backslash keeps a backslash and "n" in the text apart from a real line
        // break.
        if (u == '\\') {
            out += "\\\\";
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\r') {
            out += "\\r";
        } else if (u == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 ||
                   isFormat(u)) {
            // The code points that get here are all below U+10000, so four digits suffice.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u));
            out += escape;
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

const char* iconName(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Error:
        return "error";
    case MsgIcon::Warning:
        return "warning";
    case MsgIcon::Information:
        return "information";
    case MsgIcon::None:
        break;
    }
    return "message";
}

} // namespace platform
