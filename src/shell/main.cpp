// The launcher: checks the game files against the update server, updates them, starts the game.
#include "DesktopShortcut.h"
#include "Fonts.h"
#include "LauncherWindows.h"
#include "NewsPanel.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "platform/gui/Compositor.h"
#include "platform/gui/DBusTaskbarProgress.h"
#include "platform/gui/WidgetMessageSink.h"
#include "settings/Settings.h"
#include "skin/SkinError.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Errors escaping an event handler are shown in the standard error box; the launcher goes on.
class LauncherApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const skin::SkinError& error) {
            platform::showErrorBox(error.message());
        } catch (const std::exception& error) {
            platform::showErrorBox(error.what());
        } catch (...) {
            platform::showErrorBox(std::string());
        }
        return false;
    }
};

} // namespace

// Answered before any window system is touched, so they work without a display.
bool printInformation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("quellmarch %s\n", QM_VERSION);
            return true;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: quellmarch [--help | --version]\n"
                "\n"
                "The game's launcher: checks the game files against the update server its\n"
                "settings name (written into it with tallowin), brings them up to date and\n"
                "starts the game. Start it from its folder, without arguments.\n"
                "Every box of an update is appended, with what caused it, to quellmarch.log\n"
                "beside it before the box opens; when that folder cannot be written (read-only,\n"
                "full), to $XDG_STATE_HOME/quellmarch/quellmarch.log (by default\n"
                "~/.local/state/quellmarch/quellmarch.log).\n"
                "\n"
                "Exit codes: 0 after Start, Close or a failed download (its box says why);\n"
                "1 when its settings, images or fonts cannot be used (a box says why).\n");
            return true;
        }
    }
    return false;
}

int main(int argc, char** argv) {
    if (printInformation(argc, argv))
        return 0;
    // Game files resolve against the working directory: the launcher's own folder.
    const QString appDir = QString::fromStdString(platform::executableDir());
    QDir::setCurrent(appDir);
    // X11 (XWayland under Wayland): a Wayland client cannot place its own windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // The form is laid out in pixels.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // The browser engine's sandbox refuses to run as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The news panel's browser engine needs shared OpenGL contexts. Only where its plugin is:
    // the shared context loads the whole OpenGL stack, which costs a launcher without the
    // panel a good part of its start.
    if (QFileInfo::exists(newsPanelPluginPath(appDir)))
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    LauncherApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quellmarch"));
    // The loop ends when Start closes the main window, not when some window closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    platform::WidgetMessageSink messages;
    platform::setMessageSink(&messages);

    ShellContext shell;
    shell.resources = platform::ResourceBlock::self();
    shell.strings = &platform::StringTable::embedded();
    shell.loadSettings = [] {
        return LoadSettings() ? std::optional<Settings>(GlobalSettings) : std::nullopt;
    };
    shell.appDir = appDir;
    shell.executablePath = QString::fromStdString(platform::executablePath());
    shell.compositor = platform::compositorRunning();
    shell.makeTaskbar = [](const QString& desktopId) {
        return platform::DBusTaskbarProgress::create(desktopId.toStdString());
    };
    shell.newsFactory = [dir = shell.appDir] { return loadNewsPanelFactory(dir); };
    // The image pack is read, and the background picture decoded, in about the time the fonts
    // and the settings take to load: on the other core meanwhile.
    const std::shared_future<LauncherArt> art =
        std::async(std::launch::async, LoadLauncherArt, shell.resources).share();
    shell.art = [art] { return art.get(); };

    try {
        // The face names must resolve to the embedded font before any label asks for it.
        PreloadEmbeddedFonts(shell.resources, *shell.strings);
        LauncherWindows windows(shell);
        messages.keepAbove(windows.controls());
        QObject::connect(windows.background(), &TBackgroundWindow::mainWindowClosed, &app,
                         &QCoreApplication::quit);
        app.exec();
    } catch (const skin::SkinError& error) {
        platform::showErrorBox(error.message());
    } catch (const std::exception& error) {
        platform::showErrorBox(error.what());
    } catch (...) {
        platform::showErrorBox(std::string());
    }
    platform::setMessageSink(nullptr);
    return 0;
}
