#include "TerminalDisplay.h"

#include "transfer/ProgressText.h"

#include <QJsonDocument>
#include <QList>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>

namespace update {

namespace {

const char* iconName(platform::MsgIcon icon) {
    switch (icon) {
    case platform::MsgIcon::Error:
        return "error";
    case platform::MsgIcon::Warning:
        return "warning";
    case platform::MsgIcon::Information:
        return "information";
    case platform::MsgIcon::None:
        break;
    }
    return "message";
}

// Columns a code point takes on a terminal; unknown ones are taken as one.
int columnsOf(uint cp) {
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    return w < 0 ? 1 : w;
}

int columns(const QString& text) {
    int n = 0;
    for (const uint cp : text.toUcs4())
        n += columnsOf(cp);
    return n;
}

// The longest start of `text` that fits in `width` columns.
QString leftColumns(const QString& text, int width) {
    QString out;
    int used = 0;
    for (const uint cp : text.toUcs4()) {
        const int w = columnsOf(cp);
        if (used + w > width)
            break;
        used += w;
        const char32_t one = cp;
        out += QString::fromUcs4(&one, 1);
    }
    return out;
}

// `text` as one line, printed as it is: only characters that would break the line or steer the
// terminal are written as escapes. A backslash stays one, so paths read as the manifest has them.
QString lineText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 ||
                 ch.category() == QChar::Other_Format)
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

// "1 file", "2 files".
QString counted(int64_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

// ---- Controls --------------------------------------------------------------------------------

void TerminalLabel::setCaption(const QString& caption) {
    caption_ = caption;
    if (status_)
        display_.statusChanged(caption);
    else
        display_.progressChanged();
}

void TerminalLabel::setVisible(bool visible) {
    visible_ = visible;
    if (!status_)
        display_.progressChanged();
}

void TerminalBar::setPosition(int64_t position) {
    position_ = position;
    display_.progressChanged();
}

void TerminalBar::setMax(int64_t max) {
    max_ = max;
    display_.progressChanged();
}

int TerminalBar::percent() const {
    return static_cast<int>(std::clamp<int64_t>(Percentage(position_, max_), 0, 100));
}

void TerminalTaskbar::SetProgressState(platform::TaskbarState state) {
    state_ = state;
    display_.taskbarChanged(
        state_ == platform::TaskbarState::Normal,
        static_cast<int>(std::clamp<int64_t>(Percentage(completed_, total_), 0, 100)));
}

void TerminalTaskbar::SetProgressValue(int64_t completed, int64_t total) {
    // As on a real taskbar, a value brings the progress back when none was shown.
    completed_ = completed;
    total_ = total;
    state_ = platform::TaskbarState::Normal;
    display_.taskbarChanged(
        true, static_cast<int>(std::clamp<int64_t>(Percentage(completed, total), 0, 100)));
}

// ---- Display ---------------------------------------------------------------------------------

TerminalDisplay::TerminalDisplay(ProgressMode mode, Output output)
    : mode_(mode), output_(std::move(output)) {}

void TerminalDisplay::writeOut(const QString& text) {
    output_.out(text.toUtf8());
}

void TerminalDisplay::writeJson(const QJsonObject& object) {
    output_.out(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void TerminalDisplay::jsonProgress() {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("progress")},
                       {QStringLiteral("file"), static_cast<qint64>(fileBar.position())},
                       {QStringLiteral("fileMax"), static_cast<qint64>(fileBar.max())},
                       {QStringLiteral("total"), static_cast<qint64>(totalBar.position())},
                       {QStringLiteral("totalMax"), static_cast<qint64>(totalBar.max())}};
    if (sizeLabel.visible() && !sizeLabel.caption().isEmpty())
        object.insert(QStringLiteral("size"), sizeLabel.caption());
    if (speedLabel.visible() && !speedLabel.caption().isEmpty())
        object.insert(QStringLiteral("speed"), speedLabel.caption());
    writeJson(object);
    dirty_ = false;
    lastDraw_.start();
}

void TerminalDisplay::eraseLive() {
    if (!liveShown_)
        return;
    writeOut(QStringLiteral("\r\x1b[K"));
    liveShown_ = false;
}

void TerminalDisplay::drawLive() {
    const int width = output_.width ? output_.width() : 80;
    // The last column stays free: writing into it would wrap on some terminals.
    writeOut(QLatin1Char('\r') + liveLine(std::max(width - 1, 1)) + QStringLiteral("\x1b[K"));
    liveShown_ = true;
    dirty_ = false;
    lastDraw_.start();
}

void TerminalDisplay::commitStatus() {
    if (status_.isEmpty() || statusPrinted_)
        return;
    eraseLive();
    writeOut(lineText(status_) + QLatin1Char('\n'));
    statusPrinted_ = true;
}

QString TerminalDisplay::liveLine(int width) const {
    QString tail = QStringLiteral("  file %1%  total %2%")
                       .arg(fileBar.percent(), 3)
                       .arg(totalBar.percent(), 3);
    for (const TerminalLabel* label : {&sizeLabel, &speedLabel}) {
        if (label->visible() && !label->caption().isEmpty())
            tail += QStringLiteral("  ") + lineText(label->caption());
    }
    const QString head = lineText(status_);
    if (head.isEmpty())
        tail = tail.trimmed();
    const int tailColumns = columns(tail);
    if (columns(head) + tailColumns <= width)
        return head + tail;
    // The status gives way first, cut with an ellipsis; then the tail.
    const int room = width - tailColumns;
    if (room >= 2)
        return leftColumns(head, room - 1) + QChar(0x2026) + tail;
    return leftColumns(tail.trimmed(), width);
}

void TerminalDisplay::statusChanged(const QString& text) {
    if (text == status_)
        return;
    // "Downloading <path>" (a negative tag) gives no line of its own: refreshes skip some of
    // them, and each file has its "Fetched" line instead.
    const bool ofFile = statusLabel.tag() < 0;
    if (mode_ == ProgressMode::Quiet) {
        status_ = text;
        return;
    }
    if (mode_ == ProgressMode::Json) {
        status_ = text;
        if (!text.isEmpty())
            writeJson({{QStringLiteral("type"), QStringLiteral("status")},
                       {QStringLiteral("text"), text}});
        return;
    }
    if (mode_ == ProgressMode::Lines) {
        status_ = text;
        if (!text.isEmpty() && !ofFile)
            writeOut(lineText(text) + QLatin1Char('\n'));
        return;
    }
    commitStatus();
    status_ = text;
    statusPrinted_ = ofFile;
    drawLive();
}

void TerminalDisplay::progressChanged() {
    if (mode_ == ProgressMode::Json) {
        if (!lastDraw_.isValid() || lastDraw_.elapsed() >= kJsonProgressMs)
            jsonProgress();
        else
            dirty_ = true;
        return;
    }
    if (mode_ != ProgressMode::Live)
        return;
    if (!lastDraw_.isValid() || lastDraw_.elapsed() >= kRedrawMs)
        drawLive();
    else
        dirty_ = true;
}

void TerminalDisplay::taskbarChanged(bool showing, int percent) {
    if (mode_ != ProgressMode::Live)
        return;
    if (!showing) {
        if (titlePushed_)
            writeOut(QStringLiteral("\x1b[23;0t")); // the title the terminal had before
        titlePushed_ = false;
        titlePercent_ = -1;
        return;
    }
    if (percent == titlePercent_)
        return;
    if (!titlePushed_)
        writeOut(QStringLiteral("\x1b[22;0t"));
    titlePushed_ = true;
    titlePercent_ = percent;
    writeOut(QStringLiteral("\x1b]2;qm-update %1%\x07").arg(percent));
}

void TerminalDisplay::message(const platform::MessageRequest& request) {
    if (mode_ == ProgressMode::Json) {
        writeJson({{QStringLiteral("type"), QStringLiteral("box")},
                   {QStringLiteral("icon"), QLatin1String(iconName(request.icon))},
                   {QStringLiteral("caption"), request.caption},
                   {QStringLiteral("text"), request.text}});
        return;
    }
    QString line = QLatin1Char('[') + QLatin1String(iconName(request.icon)) + QStringLiteral("] ") +
                   lineText(request.caption);
    if (!request.text.isEmpty())
        line += QStringLiteral(": ") + lineText(request.text);
    errorLine(line + QLatin1Char('\n'));
}

void TerminalDisplay::cause(const QString& text) {
    if (mode_ == ProgressMode::Json) {
        writeJson(
            {{QStringLiteral("type"), QStringLiteral("cause")}, {QStringLiteral("text"), text}});
        return;
    }
    errorLine(QStringLiteral("  cause: ") + lineText(text) + QLatin1Char('\n'));
}

void TerminalDisplay::errorLine(const QString& line) {
    if (mode_ != ProgressMode::Live) {
        output_.err(line.toUtf8());
        return;
    }
    commitStatus();
    eraseLive();
    output_.err(line.toUtf8());
    drawLive();
}

void TerminalDisplay::outLine(const QString& line) {
    if (mode_ == ProgressMode::Lines) {
        writeOut(line);
        return;
    }
    commitStatus();
    eraseLive();
    writeOut(line);
    drawLive();
}

void TerminalDisplay::note(const QString& text) {
    if (mode_ == ProgressMode::Quiet)
        return;
    if (mode_ == ProgressMode::Json) {
        writeJson(
            {{QStringLiteral("type"), QStringLiteral("note")}, {QStringLiteral("text"), text}});
        return;
    }
    outLine(lineText(text) + QLatin1Char('\n'));
}

void TerminalDisplay::fileFetched(const QString& path, int64_t bytes) {
    ++filesFetched_;
    bytesFetched_ += bytes;
    if (mode_ == ProgressMode::Quiet)
        return;
    if (mode_ == ProgressMode::Json) {
        writeJson({{QStringLiteral("type"), QStringLiteral("file")},
                   {QStringLiteral("path"), path},
                   {QStringLiteral("bytes"), static_cast<qint64>(bytes)}});
        return;
    }
    outLine(
        QStringLiteral("Fetched %1 (%2)\n").arg(lineText(path), counted(bytes, "byte", "bytes")));
}

void TerminalDisplay::tick() {
    if (mode_ == ProgressMode::Live && dirty_)
        drawLive();
    else if (mode_ == ProgressMode::Json && dirty_ && lastDraw_.elapsed() >= kJsonProgressMs)
        jsonProgress();
}

void TerminalDisplay::finish() {
    if (mode_ == ProgressMode::Json && dirty_)
        jsonProgress();
    if (mode_ != ProgressMode::Live)
        return;
    commitStatus();
    eraseLive();
    taskbarChanged(false, 0);
}

void TerminalDisplay::summary(int exitCode, const QString& result, double seconds) {
    const double bytesPerSecond = seconds > 0 ? static_cast<double>(bytesFetched_) / seconds : 0.0;
    if (mode_ == ProgressMode::Json) {
        writeJson({{QStringLiteral("type"), QStringLiteral("summary")},
                   {QStringLiteral("result"), result},
                   {QStringLiteral("exit"), exitCode},
                   {QStringLiteral("files"), static_cast<qint64>(filesFetched_)},
                   {QStringLiteral("bytes"), static_cast<qint64>(bytesFetched_)},
                   {QStringLiteral("seconds"), seconds},
                   {QStringLiteral("bytesPerSecond"), bytesPerSecond}});
        return;
    }
    if (mode_ == ProgressMode::Quiet)
        return;
    writeOut(QStringLiteral("Summary: %1 fetched, %2 in %3 s (%4)\n")
                 .arg(counted(filesFetched_, "file", "files"),
                      counted(bytesFetched_, "byte", "bytes"), QString::number(seconds, 'f', 1),
                      SpeedText(bytesPerSecond)));
}

int TerminalWidth(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

} // namespace update
