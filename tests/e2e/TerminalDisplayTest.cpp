// The headless updater's terminal display, fed the way the engine feeds its window: what ends
// up on a terminal (live mode) and in a log (lines mode).
#include "TerminalDisplay.h"
#include "JsonLine.h"
#include "JsonReader.h"
#include "platform/Utf.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>

using update::ProgressMode;
using update::TerminalDisplay;

namespace {

// Refreshes carrying one change each, as a window applies them one control at a time.
RunRefresh tagged(int number) {
    RunRefresh r;
    r.status = StatusLine{static_cast<StatusText>(number < 0 ? -number : number), number < 0};
    return r;
}
RunRefresh sizeShown(bool visible) {
    RunRefresh r;
    r.sizeVisible = visible;
    return r;
}
RunRefresh speedShown(bool visible) {
    RunRefresh r;
    r.speedVisible = visible;
    return r;
}

// A terminal as far as the display uses one: "\r", "\n", erase to the end of the line; title
// and other escape sequences have no effect on the text. Columns are UTF-16 units.
class Screen {
public:
    void write(const std::string& utf8) {
        const std::u16string text = platform::utf16FromUtf8(utf8);
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t ch = text[i];
            if (ch == u'\r') {
                column_ = 0;
            } else if (ch == u'\n') {
                lines_.emplace_back();
                column_ = 0;
            } else if (ch == u'\x1b' && i + 1 < text.size() && text[i + 1] == u'[') {
                size_t end = i + 2;
                while (end < text.size() && !isLetter(text[end]))
                    ++end;
                if (end < text.size() && text[end] == u'K')
                    lines_.back().resize(std::min(lines_.back().size(), column_));
                i = end;
            } else if (ch == u'\x1b' && i + 1 < text.size() && text[i + 1] == u']') {
                i = text.find(u'\x07', i);
                if (i == std::u16string::npos)
                    i = text.size();
            } else {
                std::u16string& line = lines_.back();
                if (column_ < line.size())
                    line[column_] = ch;
                else
                    line += ch;
                ++column_;
            }
        }
    }
    // The lines, the unfinished last one included when it holds anything.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::u16string& line : lines_)
            out.push_back(platform::utf8FromUtf16(line));
        if (out.back().empty())
            out.pop_back();
        return out;
    }

private:
    // The sequences the display writes end in an ASCII letter.
    static bool isLetter(char16_t ch) {
        return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
    }

    std::vector<std::u16string> lines_{std::u16string()};
    size_t column_ = 0;
};

struct Capture {
    std::string out;
    std::string err;
    Screen screen; // both streams, as on one terminal
    update::Output output(int width = 60) {
        return {[this](const std::string& b) {
                    out += b;
                    screen.write(b);
                },
                [this](const std::string& b) {
                    err += b;
                    screen.write(b);
                },
                [width] { return width; }};
    }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One short run as the engine reports it: manifest, check, two files fetched, one failing box
// with its cause right after it, a status with a control character from a hostile manifest, the end
// and the summary.
void playRun(TerminalDisplay& d) {
    d.apply(tagged(8));
    d.apply(RunRefresh().SetStatusText("Downloading updates list"));
    d.apply(sizeShown(true));
    d.apply(RunRefresh().SetFileMax(2000));
    d.apply(RunRefresh().SetFilePosition(1000));
    d.apply(RunRefresh().SetSizeText("0.0 MB of 0.0 MB"));
    d.apply(RunRefresh().SetStatusText(std::string()));
    d.apply(sizeShown(false));
    d.note("The server offers a new launcher (Quellmarch); the headless updater "
           "does not replace itself.");
    d.apply(RunRefresh().SetStatusText("Checking files"));
    d.apply(RunRefresh().SetTotalMax(10));
    d.apply(RunRefresh().SetTotalPosition(7));
    d.apply(RunRefresh().SetStatusText(std::string()));
    d.taskbar(platform::TaskbarState::Normal);
    d.apply(tagged(-4)); // a status naming a file
    d.apply(RunRefresh().SetStatusText("Downloading maps\\\u00d6dland.map"));
    d.apply(RunRefresh().SetStatusText("Downloading maps\\\u00d6dland.map"));
    d.apply(RunRefresh().SetTotalPosition(4));
    d.fileFetched("maps\\\u00d6dland.map", 6);
    d.fileFetched("a", 1);
    d.apply(RunRefresh().SetStatusText("Downloading evil\x1b[2Jname.txt"));
    d.message({"evil\x1b[2Jname.txt", "Unable to download...", platform::MsgIcon::Error,
               platform::MsgButtons::Ok});
    d.cause("evil\x1b[2Jname.txt: HTTP 404");
    d.apply(tagged(3));
    d.apply(RunRefresh().SetStatusText("Could not update files"));
    d.taskbar(platform::TaskbarState::NoProgress);
    d.finish();
    d.summary(1, "failed", 0.5);
}

const std::vector<std::string> kStatusLines = {
    "Downloading updates list",
    "The server offers a new launcher (Quellmarch); the headless updater does "
    "not replace itself.",
    "Checking files",
    "Fetched maps\\\u00d6dland.map (6 bytes)",
    "Fetched a (1 byte)",
    "Could not update files",
    "Summary: 2 files fetched, 7 bytes in 0.5 s (14 B/s)",
};
const std::string kBoxLine = "[error] Unable to download...: evil\\u001b[2Jname.txt\n";
const std::string kCauseLine = "  cause: evil\\u001b[2Jname.txt: HTTP 404\n";

TEST(TerminalDisplay, LinesModeWritesEachStatusOnceEachFileAndEveryBoxAsOneEscapedLine) {
    Capture c;
    TerminalDisplay d(ProgressMode::Lines, c.output());
    playRun(d);
    EXPECT_EQ(c.out, testutil::join(kStatusLines, "\n") + "\n");
    EXPECT_EQ(c.err, kBoxLine + kCauseLine);
}

TEST(TerminalDisplay, TextsArePrintedAsTheyAreWithOnlyControlCharactersEscaped) {
    struct Row {
        std::string text;
        std::string line;
    };
    const Row rows[] = {
        {"data\\maps\\a.dat", "data\\maps\\a.dat"},
        {"\u00e9t\u00e9 \u65e5\u672c/a b.txt", "\u00e9t\u00e9 \u65e5\u672c/a b.txt"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"x\x1b]2;owned\x07y", "x\\u001b]2;owned\\u0007y"},
        {"del\x7f c1\u009b", "del\\u007f c1\\u009b"},
        {"rtl\u202egnp.exe ls\u2028", "rtl\\u202egnp.exe ls\\u2028"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Capture c;
        TerminalDisplay d(ProgressMode::Lines, c.output());
        d.apply(RunRefresh().SetStatusText(row.text));
        d.message({row.text, "Unable to download...", platform::MsgIcon::Error,
                   platform::MsgButtons::Ok});
        d.cause(row.text);
        EXPECT_EQ(c.out, row.line + "\n");
        EXPECT_EQ(c.err,
                  "[error] Unable to download...: " + row.line + "\n  cause: " + row.line + "\n");
    }
}

TEST(TerminalDisplay, QuietModeKeepsOnlyBoxesAndCauses) {
    Capture c;
    TerminalDisplay d(ProgressMode::Quiet, c.output());
    playRun(d);
    EXPECT_EQ(c.out, std::string());
    EXPECT_EQ(c.err, kBoxLine + kCauseLine);
}

TEST(TerminalDisplay, JsonModeWritesOneUnescapedObjectPerLineEndingWithTheSummary) {
    Capture c;
    TerminalDisplay d(ProgressMode::Json, c.output());
    playRun(d);
    EXPECT_EQ(c.err, std::string());
    ASSERT_TRUE(c.out.ends_with('\n'));

    std::vector<std::string> events; // everything but progress, as type and text
    std::vector<e2e::JsonValue> progress;
    e2e::JsonValue last;
    for (const std::string& line : testutil::split(c.out.substr(0, c.out.size() - 1), '\n')) {
        SCOPED_TRACE(line);
        // Control characters inside texts are JSON escapes, never raw on the line.
        EXPECT_FALSE(testutil::contains(line, "\x1b"));
        const std::optional<e2e::JsonValue> doc = e2e::parseJson(line);
        ASSERT_TRUE(doc.has_value());
        ASSERT_TRUE(doc->isObject());
        // Every line says when it was written, in UTC to the millisecond, never going back.
        const std::string time = doc->text("time");
        EXPECT_TRUE(std::regex_match(
            time, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z")));
        EXPECT_GE(time, last.isObject() ? last.text("time") : std::string());
        last = *doc;
        const std::string type = last.text("type");
        if (type == "progress")
            progress.push_back(last);
        else if (type == "file")
            events.push_back(type + " " + last.text("path") + " " +
                             std::to_string(last.integer("bytes", -1)));
        else
            events.push_back(type + " " + last.text("text"));
    }
    const std::vector<std::string> expected = {
        "status Downloading updates list",
        "note " + kStatusLines[1],
        "status Checking files",
        "status Downloading maps\\\u00d6dland.map",
        "file maps\\\u00d6dland.map 6",
        "file a 1",
        "status Downloading evil\x1b[2Jname.txt",
        "box evil\x1b[2Jname.txt",
        "cause evil\x1b[2Jname.txt: HTTP 404",
        "status Could not update files",
        "summary ",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(last.integer("exit", -1), 1);
    EXPECT_EQ(last.text("result"), "failed");
    EXPECT_EQ(last.number("seconds"), 0.5);
    EXPECT_EQ(last.integer("files", -1), 2);
    EXPECT_EQ(last.integer("bytes", -1), 7);
    EXPECT_EQ(last.number("bytesPerSecond"), 14.0);

    // The many changes of a quick run are a few progress objects, the last one the final state.
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 3u);
    const e2e::JsonValue& final = progress.back();
    EXPECT_EQ(final.integer("file"), 1000);
    EXPECT_EQ(final.integer("fileMax"), 2000);
    EXPECT_EQ(final.integer("total"), 4);
    EXPECT_EQ(final.integer("totalMax"), 10);
}

TEST(TerminalDisplay, JsonTimeIsUtcToTheMillisecond) {
    using namespace std::chrono;
    const system_clock::time_point at = system_clock::from_time_t(951782400) + milliseconds(7);
    EXPECT_EQ(update::jsonTime(at), "2000-02-29T00:00:00.007Z");
    EXPECT_EQ(update::jsonTime(at + milliseconds(86399993)), "2000-03-01T00:00:00.000Z");
}

TEST(TerminalDisplay, LiveModeLeavesTheSameLinesOnTheTerminalAsALog) {
    Capture c;
    TerminalDisplay d(ProgressMode::Live, c.output());
    playRun(d);
    // The box comes after the status it interrupted, as in the log.
    std::vector<std::string> expected = kStatusLines;
    expected.insert(expected.begin() + 5, kBoxLine.substr(0, kBoxLine.size() - 1));
    expected.insert(expected.begin() + 6, kCauseLine.substr(0, kCauseLine.size() - 1));
    EXPECT_EQ(c.screen.lines(), expected);
    EXPECT_EQ(c.err, kBoxLine + kCauseLine);
    // The terminal's title was changed for the progress and put back at the end.
    EXPECT_EQ(count(c.out, "\x1b[22;0t"), 1u);
    EXPECT_EQ(count(c.out, "\x1b[23;0t"), 1u);
}

TEST(TerminalDisplay, LiveLineShowsStatusBarsAmountAndSpeedWithinTheWidth) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Capture c;
    TerminalDisplay d(ProgressMode::Live, c.output());
    d.apply(RunRefresh().SetStatusText("Downloading sounds\\ambient loop.raw"));
    d.apply(RunRefresh().SetFileMax(200));
    d.apply(RunRefresh().SetFilePosition(50));
    d.apply(RunRefresh().SetTotalMax(0)); // no total yet: 0 %, never a division by zero
    d.apply(sizeShown(true));
    d.apply(RunRefresh().SetSizeText("1 MB of 4 MB (25%)"));
    d.apply(speedShown(true));
    d.apply(RunRefresh().SetSpeedText("2.5 MB/s"));

    // ASCII: bytes and columns are the same.
    const std::string tail = "  file  25%  total   0%  1 MB of 4 MB (25%)  2.5 MB/s";
    const std::string status = "Downloading sounds\\ambient loop.raw";
    const std::string ellipsis = "\u2026";
    struct Row {
        int width;
        std::string line;
    };
    const Row rows[] = {
        {200, status + tail},
        {static_cast<int>(status.size() + tail.size()), status + tail},
        {static_cast<int>(12 + tail.size()), status.substr(0, 11) + ellipsis + tail},
        {20, "file  25%  total   0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        EXPECT_EQ(d.liveLine(row.width), row.line);
    }

    // Hidden labels drop out; wide characters count two columns each.
    d.apply(sizeShown(false));
    d.apply(speedShown(false));
    d.apply(RunRefresh().SetStatusText("\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb"));
    const std::string bars = "  file  25%  total   0%";
    if (::wcwidth(0x65e5) == 2)
        EXPECT_EQ(d.liveLine(static_cast<int>(bars.size()) + 7),
                  "\u65e5\u672c\u8a9e" + ellipsis + bars);
    else
        EXPECT_EQ(d.liveLine(static_cast<int>(bars.size()) + 7),
                  "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1" + ellipsis + bars);
}

} // namespace
