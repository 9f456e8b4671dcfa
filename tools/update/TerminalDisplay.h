#pragma once
// The headless updater's window: a run's events (engine/UpdaterEvents.h) shown on a terminal.
// The events reach the thread that plays the window's thread through `ui`; everything else
// here runs on that thread.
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
#include "engine/UpdaterEvents.h"
#include "platform/MessageBox.h"
#include "platform/UiThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace update {

// Quiet: box lines and causes only. Json: every event as one compact JSON object per line on the
// output stream, stamped with the time it was written, progress at most every kJsonProgressMs.
enum class ProgressMode { Live, Lines, Quiet, Json };

// Where the display writes (UTF-8); each call is one complete piece of output.
struct Output {
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
    // Columns of the terminal (live mode only).
    std::function<int()> width;
};

class JsonObject;

class TerminalDisplay : public UpdaterEvents {
public:
    // Live redraws caused by progress alone are at most this far apart; tick() draws the rest.
    static constexpr int kRedrawMs = 100;
    static constexpr int kJsonProgressMs = 250;

    // Without `ui` the events are shown on the run's thread.
    TerminalDisplay(ProgressMode mode, Output output, const platform::UiThread* ui = nullptr);

    // The run's events. Boxes are answered with their default button.
    platform::MsgResult show(const platform::MessageRequest& request) override;
    int64_t refresh(const RunRefresh& changes) override;
    void checkProgress(int64_t position, bool wait) override;
    void cause(const std::string& line) override;
    void fileFetched(const std::string& path, int64_t bytes) override;
    void buttons(bool) override {}
    void taskbar(platform::TaskbarState state) override;
    void newLauncher(const std::string& path) override;
    void ended(const RunOutcome& outcome) override;
    // Whether the run has sent its end.
    bool runEnded() const { return ended_; }

    // Window's thread: a refresh's changes, in the order a window applies them.
    void apply(const RunRefresh& changes);
    // A message box: one line on the error stream.
    void message(const platform::MessageRequest& request);
    // The cause of a failure, on the line after its box.
    void causeLine(const std::string& text);
    // A line of the updater's own.
    void note(const std::string& text);
    // A file that arrived and took its real name: a line (an object in Json mode) of its own.
    void fileLine(const std::string& path, int64_t bytes);
    // Draws a live line that changed since its last drawing.
    void tick();
    // The end of the run: the live line gives way to its status as a plain line.
    void finish();
    // After finish(): the files fetched, their bytes, the time and the speed as a closing
    // line; in Json mode the closing object, with the result and the process's exit status.
    void summary(int exitCode, const std::string& result, double seconds);

    // The live line for the current state, at most `width` columns.
    std::string liveLine(int width) const;

private:
    struct Label {
        std::string caption;
        bool visible = false;
    };
    struct Bar {
        int64_t position = 0;
        int64_t max = 100;
        int percent() const;
    };

    void onUi(const std::function<void()>& call) const;
    void statusChanged(const std::string& text);
    void progressChanged();
    void taskbarChanged(bool showing, int percent);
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
    const platform::UiThread* ui_;
    std::atomic<bool> ended_{false};
    // The status line shows a file's path ("Downloading <path>").
    bool statusOfFile_ = false;
    Label size_, speed_;
    Bar fileBar_, totalBar_;
    platform::TaskbarState taskbarState_ = platform::TaskbarState::NoProgress;
    int64_t taskbarCompleted_ = 0;
    int64_t taskbarTotal_ = 0;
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
