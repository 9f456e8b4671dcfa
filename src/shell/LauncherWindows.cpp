#include "LauncherWindows.h"

#include "DesktopShortcut.h"
#include "engine/CauseLog.h"
#include "engine/Updater.h"
#include "frontend/ViewEvents.h"
#include "platform/Process.h"
#include "transfer/File.h"

#include <QCoreApplication>
#include <QDir>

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
    settings.texts = &FTexts;
    settings.appDir = FContext.appDir.toStdString();
    settings.applicationName = QCoreApplication::applicationName().toStdString();
    // Every box and its cause go to a log beside the launcher, for support; the boxes stay as
    // they are.
    settings.logFile = settings.appDir + CauseLog::kFileName;
    auto events = std::make_unique<ViewEvents>(FControls->Views(), &FUi, &FTaskbar);
    // The run's end is handled on the window's thread, for this run only: a run replaced in the
    // meantime has gone, and what it left is no longer asked.
    const uint64_t generation = ++FRunGeneration;
    events->onEnded = [this, generation](const RunOutcome& outcome) {
        FUi.post([this, generation, outcome] {
            if (generation != FRunGeneration || !FRun)
                return;
            FSettings.installStamp = outcome.installStamp;
            if (outcome.endsLauncher())
                platform::endProcess(0);
            // The update script waits for this process to end before it replaces the launcher.
            if (outcome.kind == RunOutcome::Kind::SelfUpdateHandedOver)
                QCoreApplication::quit();
        });
    };
    // The previous run has ended (Full check is only enabled then), but its end may not have
    // reached this thread yet: the stamp it left is the folder's.
    if (FRun)
        FSettings.installStamp = FRun->wait().installStamp;
    auto next = std::make_unique<Updater>(settings, *events, FSettings.installStamp);
    // The previous run has ended (Full check is only enabled then); it goes after the new one
    // exists, and its events after it.
    FRun = std::move(next);
    FRunEvents = std::move(events);
    // The address was refused (its box has been shown): the launcher cannot update anything.
    if (!FRun->start())
        platform::endProcess(1);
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
