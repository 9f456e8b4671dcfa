#include "MessageBox.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace platform {

namespace {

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

class StderrMessageSink : public MessageSink {
public:
    MsgResult show(const MessageRequest& request) override {
        const QByteArray line =
            QStringLiteral("[%1] %2: %3\n")
                .arg(QString::fromLatin1(iconName(request.icon)), escapeForLine(request.caption),
                     escapeForLine(request.text))
                .toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
        return defaultAnswer(request.buttons);
    }
};

StderrMessageSink& stderrSink() {
    static StderrMessageSink sink;
    return sink;
}

std::atomic<MessageSink*> installedSink{nullptr};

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
    MessageSink* sink = installedSink.load();
    return sink ? sink : &stderrSink();
}

MsgResult showMessage(const QString& text, const QString& caption, MsgIcon icon,
                      MsgButtons buttons) {
    return messageSink()->show(MessageRequest{text, caption, icon, buttons});
}

MsgResult RecordingMessageSink::show(const MessageRequest& request) {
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

void RecordingMessageSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    answers_.clear();
}

bool RecordingMessageSink::waitForCount(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return records_.size() >= count; });
}

ScopedMessageSink::ScopedMessageSink(MessageSink* sink) : previous_(installedSink.load()) {
    setMessageSink(sink);
}

ScopedMessageSink::~ScopedMessageSink() {
    setMessageSink(previous_);
}

QString escapeForLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '\\') {
            out += QStringLiteral("\\\\");
        } else if (u == '\n') {
            out += QStringLiteral("\\n");
        } else if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 ||
                   (ch.category() == QChar::Other_Format)) {
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace platform
