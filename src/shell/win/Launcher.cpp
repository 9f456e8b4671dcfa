#include "Launcher.h"

#include "MainWnd.h"
#include "engine/CauseLog.h"
#include "engine/Updater.h"
#include "frontend/ViewEvents.h"
#include "platform/Process.h"

Launcher::Launcher(const platform::ResourceBlock* resources, const platform::StringTable& strings,
                   WinMessageSink& boxes)
    : FResources(resources), FStrings(strings), FBoxes(boxes) {}

Launcher::~Launcher() {
    FBoxes.setOwner(nullptr);
    FControls.reset();
    FRun.reset();
    FBackground.reset();
}

void Launcher::Run() {
    FBackground = std::make_unique<TMainForm>(*this, nullptr);
    MainForm = FBackground.get();
    FControls = std::make_unique<TMainForm>(*this, MainForm->Handle());
    MainFormFG = FControls.get();
    // Boxes stay above the window that holds the controls.
    FBoxes.setOwner(MainFormFG->Handle());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool Launcher::loadSettings() {
    if (!LoadSettings(FResources, platform::executableDir()))
        return false;
    FSettings = GlobalSettings;
    return true;
}

const skin::TPngPack& Launcher::pack() {
    if (!FPack) {
        FPack = std::make_unique<skin::TPngPack>();
        if (!FPack->TryLoad(FResources, 1))
            platform::endProcess(1);
    }
    return *FPack;
}

Raster Launcher::packPicture(int number) {
    return FDecoder.decode(pack().GetPng(number));
}

void Launcher::createTaskbar() {
    FTaskbarOwner = TaskbarList::create(MainForm->Handle());
    FTaskbar = FTaskbarOwner.get();
    if (FTaskbar)
        FTaskbar->SetProgressState(platform::TaskbarState::NoProgress);
}

void Launcher::startRun(bool backup, bool forceFullCheck) {
    DownloadSettings settings;
    settings.baseUrl = FSettings.baseUrl;
    settings.gamePath = FSettings.gamePath;
    settings.publicKey = FSettings.publicKey;
    settings.backup = backup;
    settings.forceFullCheck = forceFullCheck;
    settings.texts = &FTexts;
    settings.appDir = platform::executableDir();
    settings.applicationName = "Quellmarch";
    // Every box and its cause go to a log beside the launcher, for support.
    settings.logFile = settings.appDir + CauseLog::kFileName;
    auto events = std::make_unique<ViewEvents>(MainFormFG->Views(), &FUi, &FTaskbar, &FBoxes);
    // The run's end is handled on the window's thread, for this run only.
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
                PostQuitMessage(0);
        });
    };
    // The previous run has ended (Full check is only enabled then), but its end may not have
    // reached this thread yet: the stamp it left is the folder's.
    if (FRun)
        FSettings.installStamp = FRun->wait().installStamp;
    auto next = std::make_unique<Updater>(settings, *events, FSettings.installStamp);
    FRun = std::move(next);
    FRunEvents = std::move(events);
    // The address was refused (its box has been shown): the launcher cannot update anything.
    if (!FRun->start())
        platform::endProcess(1);
}

void Launcher::startGame() {
    std::string game = FSettings.gamePath;
    for (char& c : game)
        if (c == '/')
            c = '\\';
    StartProgram(platform::executableDir() + game);
    DestroyWindow(MainForm->Handle());
}
