/*
 * Shows the progress of an update run as a live terminal line, plain lines, JSON lines or next to
 * nothing, depending on mode_. Calls from the run are handed to the UI thread, if there is one,
 * where they change the bars, labels and status and then pick the output for the mode. Redraws are
 * limited in rate: a change that comes too early only sets dirty_, and tick or finish draws it
 * later. In live mode the unfinished line must be erased before other text is written, so finish
 * has to come before summary.
 */
#include "TerminalDisplay.h"

#include "CommandLine.h"
#include "JsonLine.h"
#include "platform/Terminal.h"
#include "platform/Utf.h"
#include "transfer/ProgressText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace update {

namespace {

// The code points of `text`; ill-formed UTF-8 gives U+FFFD.
std::u32string codePoints(const std::string& text) {
    const std::u16string units = platform::utf16FromUtf8(text);
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // Joins a surrogate pair into one code point: d83d de00 gives 0x10000 + (0x3d << 10) +
        // 0x200 = 0x1f600. The bounds test comes before the look at the next unit.
        if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            out += static_cast<char32_t>(0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            ++i;
        } else {
            out += static_cast<char32_t>(u);
        }
    }
    return out;
}

// The reverse of codePoints: code points from 0x10000 up are split into a surrogate pair again, so
// 0x1f600 becomes d83d de00.
std::string utf8(const std::u32string& cps) {
    std::u16string units;
    for (const char32_t cp : cps) {
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return platform::utf8FromUtf16(units);
}

// Width on the screen, not length: neither bytes nor code points tell how many terminal cells a
// text takes.
int columns(const std::string& text) {
    int n = 0;
    for (const char32_t cp : codePoints(text))
        n += platform::columnsOf(cp);
    return n;
}

// The longest start of `text` that fits in `width` columns.
std::string leftColumns(const std::string& text, int width) {
    std::u32string out;
    int used = 0;
    for (const char32_t cp : codePoints(text)) {
        const int w = platform::columnsOf(cp);
        // Stops at the first character that doesn't fit, even if a narrower one follows. When a
        // character needs two columns and only one is left, the result is one column short.
        if (used + w > width)
            break;
        used += w;
        out += cp;
    }
    return utf8(out);
}

// Format characters of the Basic Multilingual Plane (soft hyphen, bidi controls, zero-width
// characters, byte order mark, interlinear annotation), which can reorder or hide what follows.
bool isFormatCharacter(char16_t u) {
    return u == 0x00ad || (u >= 0x0600 && u <= 0x0605) || u == 0x061c || u == 0x06dd ||
           u == 0x070f || u == 0x0890 || u == 0x0891 || u == 0x08e2 || u == 0x180e ||
           (u >= 0x200b && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2060 && u <= 0x2064) || (u >= 0x2066 && u <= 0x206f) || u == 0xfeff ||
           (u >= 0xfff9 && u <= 0xfffb);
}

// `text` as one line, printed as it is: only characters that would break the line or steer the
// terminal are written as escapes. A backslash stays one, so paths read as the manifest has them.
std::string lineText(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    const std::u16string units = platform::utf16FromUtf8(text);
    std::u16string out;
    out.reserve(units.size());
    const auto ascii = [&out](const char* s) {
        while (*s)
            out += static_cast<char16_t>(*s++);
    };
    for (const char16_t u : units) {
        if (u == '\n') {
            ascii("\\n");
        } else if (u == '\r') {
            ascii("\\r");
        } else if (u == '\t') {
            ascii("\\t");
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 ||
                   isFormatCharacter(u)) {
            const char escape[] = {
                '\\', 'u', hex[u >> 12], hex[(u >> 8) & 15], hex[(u >> 4) & 15], hex[u & 15], '\0'};
            ascii(escape);
        } else {
            out += u;
        }
    }
    return platform::utf8FromUtf16(out);
}

// "1 file", "2 files".
std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// `value` with one decimal, whatever the locale.
std::string oneDecimal(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    // A value too long for the buffer gives an empty text.
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

} // namespace

// ---- Events ----------------------------------------------------------------------------------

TerminalDisplay::TerminalDisplay(ProgressMode mode, Output output, const platform::UiThread* ui)
    : mode_(mode), output_(std::move(output)), ui_(ui) {}

// The clamp keeps the number to three digits at most, on which the fixed width in liveLine
// depends.
int TerminalDisplay::Bar::percent() const {
    return static_cast<int>(std::clamp<int64_t>(Percentage(position, max), 0, 100));
}

// Runs the call on the UI thread and waits for it, or runs it directly when there is no such
// thread. Callers capture by reference and read results afterwards, so this must not become a
// post.
void TerminalDisplay::onUi(const std::function<void()>& call) const {
    if (ui_)
        ui_->sync(call);
    else
        call();
}

// Never waits for the user: the message is printed and the default answer for its buttons is
// returned at once.
platform::MsgResult TerminalDisplay::show(const platform::MessageRequest& request) {
    onUi([&] { message(request); });
    return platform::defaultAnswer(request.buttons);
}

int64_t TerminalDisplay::refresh(const RunRefresh& changes) {
    int64_t totalMax = 0;
    onUi([&] {
        apply(changes);
        // Read inside the call, so it is the maximum after this refresh and is not read while the
        // UI thread may be changing it.
        totalMax = totalBar_.max;
    });
    return totalMax;
}

// Applies only the fields that are set. The order matters: the kind of status must be known before
// its text is handled, and the total position is taken before the new maximum.
void TerminalDisplay::apply(const RunRefresh& c) {
    if (c.status)
        statusOfFile_ = c.status->withPath;
    if (c.sizeVisible) {
        size_.visible = *c.sizeVisible;
        progressChanged();
    }
    if (c.speedVisible) {
        speed_.visible = *c.speedVisible;
        progressChanged();
    }
    if (c.filePosition) {
        fileBar_.position = *c.filePosition;
        progressChanged();
    }
    if (c.fileMax) {
        fileBar_.max = *c.fileMax;
        progressChanged();
    }
    if (c.totalPosition) {
        totalBar_.position = *c.totalPosition;
        progressChanged();
        // As on a real taskbar, a value brings the progress back when none was shown; the
        // maximum is the bar's before this refresh raises it.
        taskbarCompleted_ = totalBar_.position;
        taskbarTotal_ = totalBar_.max;
        taskbarState_ = platform::TaskbarState::Normal;
        taskbarChanged(true, Bar{taskbarCompleted_, taskbarTotal_}.percent());
    }
    if (c.totalMax) {
        totalBar_.max = *c.totalMax;
        progressChanged();
    }
    if (c.statusText)
        statusChanged(*c.statusText);
    if (c.sizeText) {
        size_.caption = *c.sizeText;
        progressChanged();
    }
    if (c.speedText) {
        speed_.caption = *c.speedText;
        progressChanged();
    }
}

// Moves only the total bar and leaves the taskbar values alone. Without wait the move is queued
// and runs after this call has returned, which is why the position is captured by value.
void TerminalDisplay::checkProgress(int64_t position, bool wait) {
    const auto move = [this, position] {
        totalBar_.position = position;
        progressChanged();
    };
    if (!ui_)
        move();
    else if (wait)
        ui_->sync(move);
    else
        ui_->post(move);
}

void TerminalDisplay::cause(const std::string& line) {
    onUi([&] { causeLine(line); });
}

void TerminalDisplay::fileFetched(const std::string& path, int64_t bytes) {
    // Queued: the run does not wait for the line, which still comes before the run's next
    // change of the display.
    if (ui_)
        ui_->post([this, path, bytes] { fileLine(path, bytes); });
    else
        fileLine(path, bytes);
}

void TerminalDisplay::taskbar(platform::TaskbarState state) {
    onUi([this, state] {
        taskbarState_ = state;
        // States other than Normal take the percentage off the title. The last values are kept, so
        // a return to Normal shows the same percentage again.
        taskbarChanged(state == platform::TaskbarState::Normal,
                       Bar{taskbarCompleted_, taskbarTotal_}.percent());
    });
}

void TerminalDisplay::newLauncher(const std::string& path) {
    // The updater never replaces itself: it only tells.
    const std::string line = "The server offers a new launcher (" + path +
                             "); the headless updater does not replace itself.";
    onUi([&] { note(line); });
}

// Prints nothing; the closing output comes from finish and summary.
void TerminalDisplay::ended(const RunOutcome&) {
    ended_ = true;
}

// ---- Display ---------------------------------------------------------------------------------

void TerminalDisplay::writeOut(const std::string& text) {
    output_.out(text);
}

void TerminalDisplay::writeJson(const JsonObject& object) {
    // Stamps a copy, so the caller's object stays unchanged. The line goes out in one call
    // together with its line end.
    JsonObject stamped = object;
    stamped.text("time", jsonTime(std::chrono::system_clock::now()));
    output_.out(stamped.compact() + '\n');
}

// Empty until something has been drawn, which callers take as leave to draw at once. The steady
// clock keeps changes of the system time from stalling or hurrying the redraws.
std::optional<int64_t> TerminalDisplay::sinceLastDraw() const {
    if (!lastDraw_)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 *lastDraw_)
        .count();
}

void TerminalDisplay::jsonProgress() {
    JsonObject object;
    object.text("type", "progress")
        .integer("file", fileBar_.position)
        .integer("fileMax", fileBar_.max)
        .integer("total", totalBar_.position)
        .integer("totalMax", totalBar_.max);
    if (size_.visible && !size_.caption.empty())
        object.text("size", size_.caption);
    if (speed_.visible && !speed_.caption.empty())
        object.text("speed", speed_.caption);
    writeJson(object);
    // Everything pending is now shown, and the waiting time until the next progress line starts
    // again.
    dirty_ = false;
    lastDraw_ = std::chrono::steady_clock::now();
}

void TerminalDisplay::eraseLive() {
    if (!liveShown_)
        return;
    // Back to the first column, then clear to the end of the row. The cursor stays there, so the
    // next text takes the place of the live line.
    writeOut("\r\x1b[K");
    liveShown_ = false;
}

void TerminalDisplay::drawLive() {
    const int width = output_.width ? output_.width() : 80;
    // The last column stays free: writing into it would wrap on some terminals.
    writeOut('\r' + liveLine(std::max(width - 1, 1)) + "\x1b[K");
    liveShown_ = true;
    dirty_ = false;
    lastDraw_ = std::chrono::steady_clock::now();
}

// Turns the current status into a lasting line, at most once per status. Called before other text
// or a new status, so that the lines left on the screen keep the order of events.
void TerminalDisplay::commitStatus() {
    if (status_.empty() || statusPrinted_)
        return;
    eraseLive();
    writeOut(lineText(status_) + '\n');
    statusPrinted_ = true;
}

std::string TerminalDisplay::liveLine(int width) const {
    char bars[64];
    // The percentages are padded to three places, so the text to their right does not jump as they
    // grow. This part is always 23 columns wide.
    std::snprintf(bars, sizeof bars, "  file %3d%%  total %3d%%", fileBar_.percent(),
                  totalBar_.percent());
    std::string tail = bars;
    for (const Label* label : {&size_, &speed_}) {
        if (label->visible && !label->caption.empty())
            tail += "  " + lineText(label->caption);
    }
    const std::string head = lineText(status_);
    // Without a status, the blanks that would separate it from the bars are dropped.
    if (head.empty())
        tail = cli::trimmed(tail);
    const int tailColumns = columns(tail);
    if (columns(head) + tailColumns <= width)
        return head + tail;
    // The status gives way first, cut with an ellipsis; then the tail.
    const int room = width - tailColumns;
    if (room >= 2)
        return leftColumns(head, room - 1) + "\u2026" + tail;
    return leftColumns(cli::trimmed(tail), width);
}

// A repeated text is ignored, so a refresh that sends the same status again prints nothing. JSON
// mode reports file statuses too, while plain lines leave them out.
void TerminalDisplay::statusChanged(const std::string& text) {
    if (text == status_)
        return;
    // "Downloading <path>" gives no line of its own: refreshes skip some of them, and each
    // file has its "Fetched" line instead.
    const bool ofFile = statusOfFile_;
    if (mode_ == ProgressMode::Quiet) {
        status_ = text;
        return;
    }
    if (mode_ == ProgressMode::Json) {
        status_ = text;
        if (!text.empty())
            writeJson(JsonObject().text("type", "status").text("text", text));
        return;
    }
    if (mode_ == ProgressMode::Lines) {
        status_ = text;
        if (!text.empty() && !ofFile)
            writeOut(lineText(text) + '\n');
        return;
    }
    // The old status must be made a lasting line before status_ is overwritten. Marking a file
    // status as already printed keeps commitStatus from ever giving it a line.
    commitStatus();
    status_ = text;
    statusPrinted_ = ofFile;
    drawLive();
}

void TerminalDisplay::progressChanged() {
    // The first change is drawn at once, later ones only when the interval for the mode has
    // passed. A change that is held back sets dirty_, so the latest values still appear at the
    // next tick.
    const std::optional<int64_t> since = sinceLastDraw();
    if (mode_ == ProgressMode::Json) {
        if (!since || *since >= kJsonProgressMs)
            jsonProgress();
        else
            dirty_ = true;
        return;
    }
    if (mode_ != ProgressMode::Live)
        return;
    if (!since || *since >= kRedrawMs)
        drawLive();
    else
        dirty_ = true;
}

// Shows the percentage in the terminal's window title, in live mode only. The old title is saved
// once before the first change and restored once when the progress goes away; titlePushed_ keeps
// the two in balance.
void TerminalDisplay::taskbarChanged(bool showing, int percent) {
    if (mode_ != ProgressMode::Live)
        return;
    if (!showing) {
        if (titlePushed_)
            writeOut("\x1b[23;0t"); // the title the terminal had before
        titlePushed_ = false;
        // No real percentage is -1, so the next showing writes the title even if the number is the
        // same as before.
        titlePercent_ = -1;
        return;
    }
    if (percent == titlePercent_)
        return;
    if (!titlePushed_)
        writeOut("\x1b[22;0t");
    titlePushed_ = true;
    titlePercent_ = percent;
    writeOut("\x1b]2;qm-update " + std::to_string(percent) + "%\x07");
}

// Has no test for quiet mode, so messages are printed there too. JSON mode puts them on standard
// output with the other objects; the other modes use the error output.
void TerminalDisplay::message(const platform::MessageRequest& request) {
    if (mode_ == ProgressMode::Json) {
        writeJson(JsonObject()
                      .text("type", "box")
                      .text("icon", platform::iconName(request.icon))
                      .text("caption", request.caption)
                      .text("text", request.text));
        return;
    }
    std::string line =
        std::string("[") + platform::iconName(request.icon) + "] " + lineText(request.caption);
    if (!request.text.empty())
        line += ": " + lineText(request.text);
    errorLine(line + '\n');
}

void TerminalDisplay::causeLine(const std::string& text) {
    if (mode_ == ProgressMode::Json) {
        writeJson(JsonObject().text("type", "cause").text("text", text));
        return;
    }
    errorLine("  cause: " + lineText(text) + '\n');
}

void TerminalDisplay::errorLine(const std::string& line) {
    if (mode_ != ProgressMode::Live) {
        output_.err(line);
        return;
    }
    // Error output and the live line may share one terminal. The status is made lasting first, so
    // it stands above the error it led to, and the live line is drawn again below it.
    commitStatus();
    eraseLive();
    output_.err(line);
    drawLive();
}

void TerminalDisplay::outLine(const std::string& line) {
    if (mode_ == ProgressMode::Lines) {
        writeOut(line);
        return;
    }
    // Callers have already dealt with the quiet and JSON modes, so from here on the mode is live.
    commitStatus();
    eraseLive();
    writeOut(line);
    drawLive();
}

void TerminalDisplay::note(const std::string& text) {
    if (mode_ == ProgressMode::Quiet)
        return;
    if (mode_ == ProgressMode::Json) {
        writeJson(JsonObject().text("type", "note").text("text", text));
        return;
    }
    outLine(lineText(text) + '\n');
}

void TerminalDisplay::fileLine(const std::string& path, int64_t bytes) {
    // Counted before the mode is looked at, because summary needs the totals even when no plain
    // line is printed here.
    ++filesFetched_;
    bytesFetched_ += bytes;
    if (mode_ == ProgressMode::Quiet)
        return;
    if (mode_ == ProgressMode::Json) {
        writeJson(JsonObject().text("type", "file").text("path", path).integer("bytes", bytes));
        return;
    }
    outLine("Fetched " + lineText(path) + " (" + counted(bytes, "byte", "bytes") + ")\n");
}

void TerminalDisplay::tick() {
    // Live mode draws any pending change on each tick, while JSON mode also waits for its
    // longer-term interval, so frequent ticks don't produce more lines.
    if (mode_ == ProgressMode::Live && dirty_)
        drawLive();
    else if (mode_ == ProgressMode::Json && dirty_ &&
             sinceLastDraw().value_or(0) >= kJsonProgressMs)
        jsonProgress();
}

void TerminalDisplay::finish() {
    // Writes the last held-back progress whatever the interval, so the final values are not lost.
    if (mode_ == ProgressMode::Json && dirty_)
        jsonProgress();
    if (mode_ != ProgressMode::Live)
        return;
    commitStatus();
    // Leaves the cursor at the start of an empty row for what is printed next; the title is then
    // restored.
    eraseLive();
    taskbarChanged(false, 0);
}

void TerminalDisplay::summary(int exitCode, const std::string& result, double seconds) {
    // A duration of zero gives a rate of 0 instead of a division by zero.
    const double bytesPerSecond = seconds > 0 ? static_cast<double>(bytesFetched_) / seconds : 0.0;
    if (mode_ == ProgressMode::Json) {
        writeJson(JsonObject()
                      .text("type", "summary")
                      .text("result", result)
                      .integer("exit", exitCode)
                      .integer("files", filesFetched_)
                      .integer("bytes", bytesFetched_)
                      .real("seconds", seconds)
                      .real("bytesPerSecond", bytesPerSecond));
        return;
    }
    if (mode_ == ProgressMode::Quiet)
        return;
    writeOut("Summary: " + counted(filesFetched_, "file", "files") + " fetched, " +
             counted(bytesFetched_, "byte", "bytes") + " in " + oneDecimal(seconds) + " s (" +
             SpeedText(bytesPerSecond) + ")\n");
}

// Asks the terminal first, then the COLUMNS variable, and falls back to 80 when neither gives a
// positive number.
int TerminalWidth(int fd) {
    if (const int columns = platform::terminalColumns(fd); columns > 0)
        return columns;
    // $COLUMNS as a C integer: decimal, 0x hexadecimal or 0 octal, at most 13 characters.
    const char* env = std::getenv("COLUMNS");
    if (!env || std::strlen(env) > 13)
        return 80;
    // strtoll sets errno only on failure, so an old value would be mistaken for an overflow.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix decide: "80", "0x50" and "0120" all give 80.
    const long long columns = std::strtoll(env, &end, 0);
    // White space after the number is allowed; anything else, as in "80x", makes the text invalid
    // and gives the default.
    while (end && (*end == ' ' || (*end >= '\t' && *end <= '\r')))
        ++end;
    const bool ok =
        end != env && end && *end == '\0' && errno == 0 && columns >= INT_MIN && columns <= INT_MAX;
    return ok && columns > 0 ? static_cast<int>(columns) : 80;
}

} // namespace update
