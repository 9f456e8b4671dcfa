#pragma once
// What the two windows share: the settings, the image pack, the texts of the language in force,
// the taskbar progress, the update run and the drag flag; and the program's steps that are no
// single window's (starting a run, starting the game).
#include "PngDecoder.h"
#include "WinShell.h"
#include "WinUiThread.h"
#include "settings/Settings.h"
#include "skin/PngPack.h"
#include "transfer/TextList.h"

#include <cstdint>
#include <memory>
#include <string>

class TMainForm;
class Updater;
class ViewEvents;
namespace platform {
class ResourceBlock;
class StringTable;
} // namespace platform

class Launcher {
public:
    Launcher(const platform::ResourceBlock* resources, const platform::StringTable& strings,
             WinMessageSink& boxes);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Makes the window pair and runs the message loop until the main window closes.
    void Run();

    const platform::ResourceBlock* resources() const { return FResources; }
    const platform::StringTable& strings() const { return FStrings; }
    const Settings& settings() const { return FSettings; }
    bool loadSettings();
    // Image pack 1; a pack that cannot be used ends the process with exit code 1.
    const skin::TPngPack& pack();
    // Image `number` of the pack, decoded ("No such image!" when it has none).
    Raster packPicture(int number);
    Raster decode(std::string_view png) const { return FDecoder.decode(png); }
    TextList& texts() { return FTexts; }
    WinMessageSink& boxes() { return FBoxes; }

    TMainForm* MainForm = nullptr;
    TMainForm* MainFormFG = nullptr;
    // Whether the latest hit test of the controls window landed on a drag area.
    bool DragFlag = false;

    void createTaskbar();
    // Starts an update run reporting to the controls window; the one before has ended.
    void startRun(bool backup, bool forceFullCheck);
    // Starts the game from the launcher's folder and closes the main window.
    void startGame();

private:
    const platform::ResourceBlock* FResources;
    const platform::StringTable& FStrings;
    WinMessageSink& FBoxes;
    Settings FSettings;
    std::unique_ptr<skin::TPngPack> FPack;
    PngDecoder FDecoder;
    TextList FTexts;
    WinUiThread FUi;
    std::unique_ptr<TaskbarList> FTaskbarOwner;
    platform::TaskbarProgress* FTaskbar = nullptr; // handed to runs by address
    uint64_t FRunGeneration = 0;
    std::unique_ptr<ViewEvents> FRunEvents;
    std::unique_ptr<Updater> FRun;
    std::unique_ptr<TMainForm> FBackground, FControls;
};
