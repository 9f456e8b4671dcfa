#pragma once
// The headless updater's window: the engine's labels, bars, buttons and taskbar, shown on a
// terminal. Everything here runs on the thread that plays the window's thread.
//
// Live mode (a terminal): one line that keeps changing shows the status, both bars as
// percentages and the size and speed texts; each status that is replaced stays behind as a
// line of its own. The terminal's title carries the taskbar progress.
// Lines mode (a pipe or a file): each status text as a line when it changes, nothing per chunk.
//
// In both modes each file that arrived gets a line in place of its "Downloading" status, and
// the run ends with a summary line; every message box is one line on the error stream. Texts
// are printed as they are; only control and format characters, which could break a line or
// steer the terminal, become escapes ("\n", "\u001b").
#include "platform/MessageBox.h"
#include "platform/TaskbarProgress.h"
#include "transfer/RunView.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace update {

// Quiet: box lines and causes only. Json: every event as one compact JSON object per line on the
// output stream, progress at most every kJsonProgressMs.
enum class ProgressMode { Live, Lines, Quiet, Json };

// Where the display writes (UTF-8); each call is one complete piece of output.
struct Output {
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
    // Columns of the terminal (live mode only).
    std::function<int()> width;
};

class TerminalDisplay;
class JsonObject;

class TerminalLabel : public LabelView {
public:
    TerminalLabel(TerminalDisplay& display, bool isStatus) : display_(display), status_(isStatus) {}
    void setCaption(const std::string& caption) override;
    std::string caption() const override { return caption_; }
    void setVisible(bool visible) override;
    bool visible() const { return visible_; }
    int tag() const override { return tag_; }
    void setTag(int tag) override { tag_ = tag; }

private:
    TerminalDisplay& display_;
    bool status_;
    std::string caption_;
    bool visible_ = false;
    int tag_ = 0;
};

class TerminalBar : public ProgressView {
public:
    explicit TerminalBar(TerminalDisplay& display) : display_(display) {}
    void setPosition(int64_t position) override;
    void setMax(int64_t max) override;
    int64_t position() const override { return position_; }
    int64_t max() const override { return max_; }
    int percent() const;

private:
    TerminalDisplay& display_;
    int64_t position_ = 0;
    int64_t max_ = 100;
};

class TerminalButton : public ButtonView {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

private:
    bool enabled_ = false;
};

class TerminalTaskbar : public platform::TaskbarProgress {
public:
    explicit TerminalTaskbar(TerminalDisplay& display) : display_(display) {}
    void SetProgressState(platform::TaskbarState state) override;
    void SetProgressValue(int64_t completed, int64_t total) override;

private:
    TerminalDisplay& display_;
    platform::TaskbarState state_ = platform::TaskbarState::NoProgress;
    int64_t completed_ = 0;
    int64_t total_ = 0;
};

class TerminalDisplay {
public:
    // Live redraws caused by progress alone are at most this far apart; tick() draws the rest.
    static constexpr int kRedrawMs = 100;
    static constexpr int kJsonProgressMs = 250;

    TerminalDisplay(ProgressMode mode, Output output);

    // The controls the engine reports to.
    TerminalLabel statusLabel{*this, true};
    TerminalLabel sizeLabel{*this, false};
    TerminalLabel speedLabel{*this, false};
    TerminalBar fileBar{*this};
    TerminalBar totalBar{*this};
    TerminalButton startButton;
    TerminalButton fullCheckButton;
    TerminalTaskbar taskbar{*this};

    // A message box: one line on the error stream.
    void message(const platform::MessageRequest& request);
    // The cause of a failure, on the line after its box.
    void cause(const std::string& text);
    // A line of the updater's own.
    void note(const std::string& text);
    // A file that arrived and took its real name: a line (an object in Json mode) of its own.
    void fileFetched(const std::string& path, int64_t bytes);
    // Draws a live line that changed since its last drawing.
    void tick();
    // The end of the run: the live line gives way to its status as a plain line.
    void finish();
    // After finish(): the files fetched, their bytes, the time and the speed as a closing
    // line; in Json mode the closing object, with the result and the process's exit status.
    void summary(int exitCode, const std::string& result, double seconds);

    // Called by the controls.
    void statusChanged(const std::string& text);
    void progressChanged();
    void taskbarChanged(bool showing, int percent);

    // The live line for the current state, at most `width` columns.
    std::string liveLine(int width) const;

private:
    void writeOut(const std::string& text);
    // A line of the updater's own on the output stream, above the live line.
    void outLine(const std::string& line);
    void writeJson(const JsonObject& object);
    void jsonProgress();
    void errorLine(const std::string& line);
    // Milliseconds since the last drawing; nullopt before the first.
    std::optional<int64_t> sinceLastDraw() const;
    void eraseLive();
    void drawLive();
    // Live mode: the current status as a plain line, once.
    void commitStatus();

    ProgressMode mode_;
    Output output_;
    std::string status_;
    bool statusPrinted_ = false;
    bool liveShown_ = false;
    bool dirty_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastDraw_;
    bool titlePushed_ = false;
    int titlePercent_ = -1;
    int64_t filesFetched_ = 0;
    int64_t bytesFetched_ = 0;
};

// The terminal's width in columns: the terminal itself, then $COLUMNS, then 80.
int TerminalWidth(int fd);

} // namespace update
