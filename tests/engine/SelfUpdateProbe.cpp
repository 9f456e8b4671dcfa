// A stand-in launcher for the self-update's end-to-end test: it runs one update of its own folder
// with the real engine, as the launcher does, and appends what happened to a log file, one line
// per event, since a copy restarted by update.sh has no terminal:
//   start version=<v>
//   box caption=<caption> text=<text>
//   end version=<v> tag=<status text number> status=<status text>
// <v> is the resource "RCDATA PROBE" of the executable, or 1 without one; a copy with another
// version therefore has another digest.
//
// Environment: QM_PROBE_BASE_URL (the update server), QM_PROBE_LOG (the log file),
// QM_PROBE_STAY (set: keep the working directory instead of moving to the own folder).
// It ends by itself after a minute whatever happens.
#include "engine/DownloaderThread.h"
#include "engine/Manifest.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "support/RecordingView.h"
#include "support/RunTestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

namespace {

void logLine(const QString& line) {
    QFile log(qEnvironmentVariable("QM_PROBE_LOG"));
    // One write per line in append mode: lines of two probes never mix.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write((platform::escapeForLine(line) + QLatin1Char('\n')).toUtf8());
}

class LogSink : public platform::MessageSink {
public:
    platform::MsgResult show(const platform::MessageRequest& request) override {
        logLine(QStringLiteral("box caption=%1 text=%2").arg(request.caption, request.text));
        return platform::defaultAnswer(request.buttons);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("QM_PROBE_STAY"))
        QDir::setCurrent(platform::executableDir());
    QTimer::singleShot(60000, [] {
        logLine(QStringLiteral("watchdog"));
        platform::endProcess(3);
    });

    const platform::ResourceBlock* block = platform::ResourceBlock::self();
    const auto mark = block ? block->find(platform::ResourceBlock::RcData, QStringLiteral("PROBE"))
                            : std::nullopt;
    const QString version = mark ? QString::fromUtf8(*mark) : QStringLiteral("1");
    logLine(QStringLiteral("start version=") + version);

    LogSink sink;
    platform::setMessageSink(&sink);
    testsupport::RecordingView view;
    TextList texts{enginetest::statusTexts()};
    QObject context;
    const platform::UiThread ui(&context);
    platform::TaskbarProgress* taskbar = nullptr;

    DownloadSettings settings;
    settings.baseUrl = qEnvironmentVariable("QM_PROBE_BASE_URL");
    settings.gamePath = QStringLiteral("game.bin");
    view.fill(settings);
    settings.texts = &texts;
    settings.ui = &ui;
    settings.appDir = QDir::currentPath() + QLatin1Char('/');
    int64_t stamp = 0;
    ReadInstallStamp(InstallStampPath(settings.appDir, settings.gamePath), stamp);

    {
        TDownloaderThread thread(true, settings, &taskbar, &stamp);
        QObject::connect(&thread, &QThread::finished, &app, &QCoreApplication::quit);
        thread.start();
        app.exec();
        thread.wait();
    }
    logLine(QStringLiteral("end version=%1 tag=%2 status=%3")
                .arg(version)
                .arg(view.status.tag())
                .arg(view.status.caption()));
    platform::setMessageSink(nullptr);
    return 0;
}
