// A stand-in launcher for the self-update's end-to-end test: it runs one update of its own folder
// with the real engine, as the launcher does, and appends what happened to a log file, one line
// per event, since a copy restarted by the update script has no terminal:
//   start version=<v>
//   box caption=<caption> text=<text>
//   end version=<v> tag=<status text number> status=<status text>
// <v> is the resource "RCDATA PROBE" of the executable, or 1 without one; a copy with another
// version therefore has another digest.
//
// Environment: QM_PROBE_BASE_URL (the update server), QM_PROBE_LOG (the log file),
// QM_PROBE_STAY (set: keep the working directory instead of moving to the own folder).
// It ends by itself after a minute whatever happens.
#include "engine/Manifest.h"
#include "engine/Updater.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/Utf.h"
#include "support/QueueUiThread.h"
#include "support/RecordingView.h"
#include "support/RunTestUtil.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void logLine(const std::string& line) {
    const int fd = platform::openFile(environment("QM_PROBE_LOG"), platform::OpenFor::Append);
    if (fd < 0)
        return;
    // One write per line in append mode: the lines of two probes never mix (and on Windows the
    // script lets the first end before it starts the second).
    platform::writeAll(fd, platform::escapeForLine(line) + '\n');
    platform::closeFile(fd);
}

class LogSink : public platform::MessageSink {
public:
    platform::MsgResult show(const platform::MessageRequest& request) override {
        logLine("box caption=" + request.caption + " text=" + request.text);
        return platform::defaultAnswer(request.buttons);
    }
};

} // namespace

int main() {
    if (!std::getenv("QM_PROBE_STAY"))
        std::filesystem::current_path(platform::pathFromUtf8(platform::executableDir()));
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        logLine("watchdog");
        platform::endProcess(3);
    }).detach();

    const platform::ResourceBlock* block = platform::ResourceBlock::self();
    const auto mark = block ? block->find(platform::ResourceBlock::RcData, "PROBE") : std::nullopt;
    const std::string version = mark ? *mark : "1";
    logLine("start version=" + version);

    LogSink sink;
    platform::setMessageSink(&sink);
    testsupport::RecordingView view;
    TextList texts{enginetest::statusTexts()};
    // This thread is the window's: it runs the run's calls until the run has ended.
    testsupport::QueueUiThread ui;
    ViewEvents events(view.views(), &ui);
    std::atomic<bool> ended{false};
    events.onEnded = [&ended](const RunOutcome&) { ended = true; };

    DownloadSettings settings;
    settings.baseUrl = environment("QM_PROBE_BASE_URL");
    settings.gamePath = "game.bin";
    settings.texts = &texts;
    settings.appDir = platform::utf8FromPath(std::filesystem::current_path()) + '/';
    int64_t stamp = 0;
    ReadInstallStamp(InstallStampPath(settings.appDir, settings.gamePath), stamp);

    {
        Updater run(settings, events, stamp);
        // The watchdog ends a run that hangs.
        if (run.start()) {
            while (!ended)
                ui.runPending(std::chrono::milliseconds(10));
        }
        run.wait();
        ui.runPending();
    }
    logLine("end version=" + version + " tag=" + std::to_string(view.status.tag()) +
            " status=" + view.status.caption());
    platform::setMessageSink(nullptr);
    return 0;
}
