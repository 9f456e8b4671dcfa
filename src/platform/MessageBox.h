#pragma once
// Message boxes without an owner window, usable from any thread. The launcher installs a
// widget sink; tools print; tests record and answer. Texts are UTF-8.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class MsgIcon { None, Error, Warning, Information };
enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageRequest {
    std::string text;
    std::string caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Blocks the calling thread until the box is answered.
    virtual MsgResult show(const MessageRequest& request) = 0;
};

// The button a box answers with when nobody chooses one.
MsgResult defaultAnswer(MsgButtons buttons);

// Installs the process-wide sink (not owned); nullptr restores the default one, which writes
// each box as a line to standard error and answers with the default button.
void setMessageSink(MessageSink* sink);
MessageSink* messageSink();

MsgResult showMessage(const std::string& text, const std::string& caption,
                      MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok);

// Records every box; answers from a queue of prepared answers, then with the default button.
class RecordingMessageSink : public MessageSink {
public:
    MsgResult show(const MessageRequest& request) override;

    void setNextAnswer(MsgResult answer);
    // Called (on the showing thread) for every box before it is answered.
    void setObserver(std::function<void(const MessageRequest&)> observer);
    std::vector<MessageRequest> records() const;
    void clear();
    // Waits until at least `count` boxes were shown; false on time-out.
    bool waitForCount(size_t count, int timeoutMs) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<MessageRequest> records_;
    std::deque<MsgResult> answers_;
    std::function<void(const MessageRequest&)> observer_;
};

// Installs a sink for the lifetime of the object (tests).
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink* sink);
    ~ScopedMessageSink();
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink* previous_;
};

// Printable form of a box's UTF-8 text for line-based output: control and non-printable
// characters (C0, DEL, C1, U+2028/9, format characters such as bidi overrides) become escapes
// (\\, \n, \r, \t, \uXXXX) so that hostile text cannot move a terminal's cursor. Bytes that are
// not UTF-8 become \xNN.
std::string escapeForLine(std::string_view text);

// "error", "warning", "information" or "message": how line-based output names a box's icon.
const char* iconName(MsgIcon icon);

} // namespace platform
