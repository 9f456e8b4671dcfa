#pragma once
// The launcher's window pair and what its two windows share: the settings, the image pack (read
// once), the texts of the language in force, the taskbar progress and the update run.
#include "BackgroundArt.h"
#include "MainWnd.h"
#include "NewsPanel.h"
#include "platform/TaskbarProgress.h"
#include "platform/gui/QtUiThread.h"
#include "settings/Settings.h"
#include "transfer/TextList.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Updater;
class ViewEvents;
namespace platform {
class ResourceBlock;
class StringTable;
} // namespace platform

// Where the windows take what the running executable would give them. main() fills it from
// the executable; tests fill it from their own resources and settings.
struct ShellContext {
    const platform::ResourceBlock* resources = nullptr; // image pack 1 and the fonts
    const platform::StringTable* strings = nullptr;
    // The launcher's settings; none ends the process with exit code 1.
    std::function<std::optional<Settings>()> loadSettings;
    QString appDir;         // the launcher's folder, with a trailing "/"
    QString executablePath; // the shortcut's target
    // The image pack and the background (LoadLauncherArt); unset: read when the background
    // window asks for them.
    std::function<LauncherArt()> art;
    // Whether the windows may use per-pixel alpha (a compositing manager runs).
    bool compositor = false;
    // The taskbar progress of the application entry named by the desktop id; may return
    // nullptr.
    std::function<std::unique_ptr<platform::TaskbarProgress>(const QString& desktopId)> makeTaskbar;
    // Where the news panel comes from; nullptr: no panel.
    std::function<NewsPanelFactory*()> newsFactory;
    // Whether the first update run starts with the controls window.
    bool startRun = true;
};

class LauncherWindows : public QObject {
public:
    // Makes and shows the background window, then the controls window above it.
    explicit LauncherWindows(ShellContext context);
    ~LauncherWindows() override;
    LauncherWindows(const LauncherWindows&) = delete;
    LauncherWindows& operator=(const LauncherWindows&) = delete;

    TBackgroundWindow* background() const { return FBackground.get(); }
    // Null until the background window has been made.
    TControlsWindow* controls() const { return FControls.get(); }

    const ShellContext& context() const { return FContext; }
    const Settings& settings() const { return FSettings; }
    // Takes the settings from the context; false when there are none.
    bool loadSettings();

    // The image pack and the background, read on the first call. A pack that cannot be used
    // ends the process with exit code 1, without a box.
    const LauncherArt& art();
    const skin::TPngPack& pack() { return *art().pack; }

    // The texts of the language in force (the controls window switches them).
    TextList& texts() { return FTexts; }

    // The taskbar progress of the applications entry, made once the settings are read.
    void createTaskbar();

    // Starts an update run reporting to the controls window; the one before has ended.
    void startRun(bool backup, bool forceFullCheck);
    // The latest run; null before the first.
    const Updater* run() const { return FRun.get(); }

    // Starts the game from the launcher's folder and closes the background window.
    void startGame();

    // Whether the latest press on the controls window landed on a drag area: only then does a
    // move of that window take the background window along.
    bool dragFlag() const { return FDragFlag; }
    void setDragFlag(bool onDragArea) { FDragFlag = onDragArea; }

private:
    ShellContext FContext;
    Settings FSettings;
    std::optional<LauncherArt> FArt;
    TextList FTexts;
    bool FDragFlag = false;
    std::unique_ptr<platform::TaskbarProgress> FTaskbarOwner;
    // Handed to the run by address: it may still be unset when the run starts.
    platform::TaskbarProgress* FTaskbar = nullptr;
    platform::QtUiThread FUi{this};
    // Counts the runs started; a run's end is handled only while it is the latest one.
    uint64_t FRunGeneration = 0;
    // The latest run's events outlive it.
    std::unique_ptr<ViewEvents> FRunEvents;
    std::unique_ptr<Updater> FRun;
    // The controls window is owned by the background window's native window and goes first.
    std::unique_ptr<TBackgroundWindow> FBackground;
    std::unique_ptr<TControlsWindow> FControls;
};
