// The launcher for Windows: checks the game files against the update server, updates them,
// starts the game.
#include "Launcher.h"
#include "WinShell.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "skin/SkinError.h"

#include <objbase.h>

#include <filesystem>
#include <system_error>

int main() {
    // Game files resolve against the working directory: the launcher's own folder.
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::path(Wide(platform::executableDir())), ignored);
    // The shell's objects (taskbar list, shell link) live in this thread's apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    WinMessageSink boxes;
    platform::setMessageSink(&boxes);
    try {
        Launcher launcher(platform::ResourceBlock::self(), platform::StringTable::embedded(),
                          boxes);
        launcher.Run();
    } catch (const skin::SkinError& error) {
        platform::showMessage(error.message(), "Quellmarch", platform::MsgIcon::Error);
    } catch (const std::exception& error) {
        platform::showMessage(error.what(), "Quellmarch", platform::MsgIcon::Error);
    }
    platform::setMessageSink(nullptr);
    return 0;
}
