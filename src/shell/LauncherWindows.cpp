#include "LauncherWindows.h"

#include "DesktopShortcut.h"
#include "engine/CauseLog.h"
#include "engine/DownloaderThread.h"
#include "platform/Process.h"
#include "transfer/File.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// The window's update run. The run's end reaches the window's thread through `ended`, called
// on the run's thread once the outcome is set.
class WindowRun : public TDownloaderThread {
public:
    WindowRun(const DownloadSettings& settings, platform::TaskbarProgress* const* taskbar,
              int64_t* storedStamp, std::function<void()> ended)
        : TDownloaderThread(settings, taskbar, storedStamp), ended_(std::move(ended)) {}
    // `ended_` must outlive the thread that calls it.
    ~WindowRun() override {
        Terminate();
        Join();
    }

protected:
    void run() override {
        TDownloaderThread::run();
        ended_();
    }

private:
    std::function<void()> ended_;
};

} // namespace

LauncherWindows::LauncherWindows(ShellContext context) : FContext(std::move(context)) {
    FBackground = std::make_unique<TBackgroundWindow>(*this);
    FControls = std::make_unique<TControlsWindow>(*this);
}

LauncherWindows::~LauncherWindows() {
    FControls.reset();
    FRun.reset();
    FBackground.reset();
}

bool LauncherWindows::loadSettings() {
    std::optional<Settings> loaded = FContext.loadSettings ? FContext.loadSettings() : std::nullopt;
    if (!loaded)
        return false;
    FSettings = std::move(*loaded);
    return true;
}

const LauncherArt& LauncherWindows::art() {
    if (!FArt)
        FArt = FContext.art ? FContext.art() : LoadLauncherArt(FContext.resources);
    if (!FArt->pack)
        platform::endProcess(1);
    return *FArt;
}

void LauncherWindows::createTaskbar() {
    FTaskbarOwner =
        FContext.makeTaskbar
            ? FContext.makeTaskbar(DesktopId(QString::fromStdString(FSettings.shortcutName),
                                             FContext.executablePath))
            : nullptr;
    FTaskbar = FTaskbarOwner.get();
    if (FTaskbar)
        FTaskbar->SetProgressState(platform::TaskbarState::NoProgress);
}

void LauncherWindows::startRun(bool backup, bool forceFullCheck) {
    DownloadSettings settings;
    settings.baseUrl = FSettings.baseUrl;
    settings.gamePath = FSettings.gamePath;
    settings.publicKey = FSettings.publicKey;
    settings.backup = backup;
    settings.forceFullCheck = forceFullCheck;
    FControls->ConnectViews(settings);
    settings.texts = &FTexts;
    settings.ui = &FUi;
    settings.appDir = FContext.appDir.toStdString();
    settings.applicationName = QCoreApplication::applicationName().toStdString();
    // Causes go to a log beside the launcher, for support; the boxes stay as they are.
    settings.causeSink = [log = CauseLog(settings.appDir + "quellmarch.log")](
                             const std::string& text) { log.append(text); };
    // The run's end is handled on the window's thread, for this run only: a run replaced in the
    // meantime has gone, and what it left is no longer asked.
    const uint64_t generation = ++FRunGeneration;
    auto ended = [this, generation] {
        FUi.post([this, generation] {
            if (generation != FRunGeneration || !FRun)
                return;
            const RunOutcome outcome = FRun->Outcome();
            if (outcome.endsLauncher())
                platform::endProcess(0);
            // The update script waits for this process to end before it replaces the launcher.
            if (outcome.kind == RunOutcome::Kind::SelfUpdateHandedOver)
                QCoreApplication::quit();
        });
    };
    auto next =
        std::make_unique<WindowRun>(settings, &FTaskbar, &FSettings.installStamp, std::move(ended));
    // The address was refused (its box has been shown): the launcher cannot update anything.
    if (next->Outcome().failure == RunOutcome::Failure::BadBaseAddress)
        platform::endProcess(1);
    // The previous run has ended (Full check is only enabled then); it goes after the new one
    // exists.
    FRun = std::move(next);
    FRun->start();
}

void LauncherWindows::startGame() {
    QString game = QString::fromStdString(FSettings.gamePath);
    game.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = FContext.appDir + game;
    // A list without "exec" delivers the game without execute permission.
    MarkExecutable(path.toStdString());
    // The path alone, no shell and no arguments: nothing in it is interpreted.
    platform::startDetached(path.toStdString(), {}, QDir::currentPath().toStdString());
    FBackground->CloseForStart();
}
