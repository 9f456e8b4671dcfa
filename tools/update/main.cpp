// qm-update: brings a game folder up to date from an update server without a window, with the
// launcher's own update engine.
#include "TerminalDisplay.h"
#include "engine/DownloaderThread.h"
#include "engine/Manifest.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/UiThread.h"
#include "transfer/File.h"
#include "transfer/Signature.h"
#include "transfer/TextConvert.h"
#include "transfer/TextList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// Exit codes.
constexpr int kUpToDate = 0;
constexpr int kUpdateFailed = 1;
constexpr int kUsageError = 2;

const char* const kDescription = R"help(
Brings a game folder up to date from an update server, as the launcher does at its start:
fetches files.xml from the base address, checks the local files (in full when the manifest is
newer than the folder's data.dat, or with --full-check), downloads what is missing or different,
and records the manifest's stamp in data.dat.

Output: each status text as a line on standard output, "Fetched <path> (<n> bytes)" for each
file that arrived and matched, in the order they were fetched, and at the end "Summary: <n>
files fetched, <n> bytes in <s> s (<speed>)"; on a terminal one more line keeps showing the
progress (file and total percentages, amount, speed). Every message the launcher would show
in a box is one line on standard error, "[icon] caption: text", answered with its default
button; a failure's box line is followed by "  cause: " and one line naming the address, the
HTTP status, and libcurl's or the system's error text. Requests carry "User-Agent:
Quellmarch/<version>". The updater does not replace itself: when the server offers a new
launcher it says so and goes on.

--quiet leaves only the box lines, their causes and the failure line on standard error.

--json writes one compact JSON object per line on standard output instead, texts unescaped:
  {"type":"status","text":...}                      a status text
  {"type":"note","text":...}                        a line of the updater's own
  {"type":"box","icon":...,"caption":...,"text":...} a message box (icon: error, warning,
                                                    information or message)
  {"type":"cause","text":...}                       the cause of the box before it
  {"type":"file","path":...,"bytes":n}              a file that arrived and matched
  {"type":"progress","file":n,"fileMax":n,"total":n,"totalMax":n[,"size":...][,"speed":...]}
                                                    at most four times a second
  {"type":"summary","result":...,"exit":n,"files":n,"bytes":n,"seconds":x,
   "bytesPerSecond":x}                              last; result: up-to-date, updated or failed;
                                                    files and bytes: what was fetched; a failure
                                                    before the run has "error" (its text) in
                                                    place of the figures

Exit status: 0 when the folder is up to date ("You may start the game" or "All files are up to
date"), 1 when the update failed, 2 for a usage error.)help";

void writeAll(FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QString& text) {
    writeAll(stderr, QStringLiteral("qm-update: %1\nTry 'qm-update --help'.\n").arg(text).toUtf8());
    return kUsageError;
}

// A failure before the run; a --json reader still gets its summary.
int failure(const QString& text, bool json) {
    writeAll(stderr, QStringLiteral("qm-update: %1\n").arg(text).toUtf8());
    if (json)
        writeAll(stdout,
                 QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("summary")},
                                           {QStringLiteral("result"), QStringLiteral("failed")},
                                           {QStringLiteral("exit"), kUpdateFailed},
                                           {QStringLiteral("error"), text}})
                         .toJson(QJsonDocument::Compact) +
                     '\n');
    return kUpdateFailed;
}

// Every box becomes a line on the window's thread; the caller gets the default answer.
class TerminalMessageSink : public platform::MessageSink {
public:
    TerminalMessageSink(const platform::UiThread& ui, update::TerminalDisplay& display)
        : ui_(ui), display_(display) {}
    platform::MsgResult show(const platform::MessageRequest& request) override {
        ui_.sync([&] { display_.message(request); });
        return platform::defaultAnswer(request.buttons);
    }

private:
    const platform::UiThread& ui_;
    update::TerminalDisplay& display_;
};

// The engine with the headless updater's self check: it never replaces itself, it only tells
// when the folder's launcher differs from the one the server offers.
class THeadlessUpdate final : public TDownloaderThread {
public:
    THeadlessUpdate(const DownloadSettings& settings, platform::TaskbarProgress* const* taskbar,
                    int64_t* storedStamp, update::TerminalDisplay& display)
        : TDownloaderThread(true, settings, taskbar, storedStamp), display_(display) {}

protected:
    std::optional<RunOutcome> SelfCheck(const pugi::xml_node& self, std::vector<File>&) override {
        const QString path = Utf8ToText(self.attribute("path").value());
        const QByteArray offered = QByteArray(self.attribute("hash").value()).toLower();
        Digest local{};
        // Only a file inside the folder is looked at; anything else counts as different.
        const bool current = IsSafeEntryPath(path) && FileExists(path) &&
                             HashFile(LocalPath(path), local) && DigestToText(local) == offered;
        if (!current) {
            const QString line = QStringLiteral("The server offers a new launcher (%1); the "
                                                "headless updater does not replace itself.")
                                     .arg(path);
            settings.ui->sync([&] { display_.note(line); });
        }
        return std::nullopt;
    }

private:
    update::TerminalDisplay& display_;
};

// Live mode changes the terminal's title and leaves a line unfinished: an interrupted run puts
// both right before it goes the default way.
void restoreTerminal(int signal) {
    static const char kRestore[] = "\x1b[23;0t\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, kRestore, sizeof kRestore - 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

QStringList englishTexts(QString* error) {
    QFile file(QStringLiteral(":/strings.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the built-in string table is missing");
        return {};
    }
    const auto table = platform::StringTable::parse(file.readAll(), error);
    return table ? table->block(0) : QStringList();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qm-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));

    QCommandLineParser p;
    p.setApplicationDescription(QString::fromUtf8(kDescription));
    p.addHelpOption();
    p.addVersionOption();
    const QCommandLineOption folder(
        {QStringLiteral("d"), QStringLiteral("folder")},
        QStringLiteral("the game folder to update, created when missing; it plays the "
                       "launcher's folder (default: the current folder)"),
        QStringLiteral("dir"), QStringLiteral("."));
    const QCommandLineOption baseUrl(
        {QStringLiteral("u"), QStringLiteral("base-url")},
        QStringLiteral("the update server's base address, where files.xml lies (required; a "
                       "final \"/\" is added when missing)"),
        QStringLiteral("url"));
    const QCommandLineOption gamePath(
        {QStringLiteral("g"), QStringLiteral("game-path")},
        QStringLiteral("the game executable's path inside the folder, as configured in the "
                       "launcher; data.dat lies in its folder (default: none, data.dat lies in "
                       "the game folder itself)"),
        QStringLiteral("path"));
    const QCommandLineOption backup(
        QStringLiteral("backup"),
        QStringLiteral("empty the folder \"backup\" before a full check, as the launcher's "
                       "backup switch does"));
    const QCommandLineOption fullCheck(
        QStringLiteral("full-check"),
        QStringLiteral("hash every file that is not marked \"once\", whatever the stamps say"));
    const QCommandLineOption stall(
        QStringLiteral("stall-timeout"),
        QStringLiteral("a request that receives nothing for this many seconds fails; 0 waits "
                       "for ever (default: 30)"),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption progress(
        QStringLiteral("progress"),
        QStringLiteral("live: a progress line on the terminal; lines: status lines only; auto: "
                       "live when standard output is a terminal (default)"),
        QStringLiteral("mode"), QStringLiteral("auto"));
    const QCommandLineOption publicKey(
        QStringLiteral("public-key"),
        QStringLiteral("base64 text of the key that signs files.xml: the list is then taken "
                       "only with a valid files.xml.sig, unexpired, and every file is checked by "
                       "SHA-256 (default: none, the list is taken unsigned)"),
        QStringLiteral("base64"));
    const QCommandLineOption quiet(
        {QStringLiteral("q"), QStringLiteral("quiet")},
        QStringLiteral("only box lines, their causes and the failure line"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("one JSON object per line on standard output, ending with a summary"));
    p.addOptions(
        {folder, baseUrl, gamePath, backup, fullCheck, stall, progress, publicKey, quiet, json});

    if (!p.parse(QCoreApplication::arguments()))
        return usageError(p.errorText());
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all"))) {
        writeAll(stdout, p.helpText().toUtf8());
        return kUpToDate;
    }
    if (p.isSet(QStringLiteral("version"))) {
        writeAll(stdout, QByteArrayLiteral("qm-update " QM_VERSION "\n"));
        return kUpToDate;
    }
    if (!p.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().constFirst()));

    QString base = p.value(baseUrl);
    if (base.isEmpty())
        return usageError(QStringLiteral("--base-url is required"));
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return usageError(QStringLiteral("--base-url is not an address: %1").arg(base));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');

    bool ok = false;
    const int stallSeconds = p.value(stall).toInt(&ok);
    if (!ok || stallSeconds < 0 || stallSeconds > 86400)
        return usageError(QStringLiteral("--stall-timeout wants 0 to 86400 seconds"));

    update::ProgressMode mode;
    const QString modeText = p.value(progress);
    if (modeText == QLatin1String("live"))
        mode = update::ProgressMode::Live;
    else if (modeText == QLatin1String("lines"))
        mode = update::ProgressMode::Lines;
    else if (modeText == QLatin1String("auto"))
        mode = ::isatty(STDOUT_FILENO) ? update::ProgressMode::Live : update::ProgressMode::Lines;
    else
        return usageError(QStringLiteral("--progress wants auto, live or lines"));
    if (p.isSet(quiet) && p.isSet(json))
        return usageError(QStringLiteral("--quiet and --json exclude each other"));
    if (p.isSet(quiet))
        mode = update::ProgressMode::Quiet;
    else if (p.isSet(json))
        mode = update::ProgressMode::Json;

    if (p.isSet(publicKey) && !signature::decodePublicKey(p.value(publicKey).toLatin1()))
        return usageError(QStringLiteral("--public-key wants the base64 text of 32 bytes"));

    const bool jsonOutput = mode == update::ProgressMode::Json;
    QString error;
    TextList texts(englishTexts(&error));
    if (texts.size() <= static_cast<int>(StatusText::AllUpToDate))
        return failure(QStringLiteral("unusable string table: %1").arg(error), jsonOutput);

    // The folder is the launcher's folder and the working directory: game files resolve
    // against the latter, data.dat against the former.
    const QString dir = p.value(folder);
    if (!QDir().mkpath(dir) || !QDir::setCurrent(dir))
        return failure(QStringLiteral("cannot use the folder %1").arg(dir), jsonOutput);
    const QString appDir = QDir::currentPath() + QLatin1Char('/');
    const QString stampPath = InstallStampPath(appDir, p.value(gamePath));
    int64_t stamp = 0;
    if (!ReadInstallStamp(stampPath, stamp))
        return failure(QStringLiteral("cannot read %1").arg(stampPath), jsonOutput);

    update::TerminalDisplay display(
        mode, update::Output{[](const QByteArray& b) { writeAll(stdout, b); },
                             [](const QByteArray& b) {
                                 std::fflush(stdout);
                                 writeAll(stderr, b);
                             },
                             [] { return update::TerminalWidth(STDOUT_FILENO); }});
    QObject windowThread;
    const platform::UiThread ui(&windowThread);
    TerminalMessageSink sink(ui, display);
    platform::ScopedMessageSink scopedSink(&sink);

    DownloadSettings settings;
    settings.baseUrl = base;
    settings.gamePath = p.value(gamePath);
    settings.publicKey = p.value(publicKey);
    settings.backup = p.isSet(backup);
    settings.forceFullCheck = p.isSet(fullCheck);
    settings.statusLabel = &display.statusLabel;
    settings.sizeLabel = &display.sizeLabel;
    settings.speedLabel = &display.speedLabel;
    settings.fileBar = &display.fileBar;
    settings.totalBar = &display.totalBar;
    settings.startButton = &display.startButton;
    settings.fullCheckButton = &display.fullCheckButton;
    settings.texts = &texts;
    settings.ui = &ui;
    settings.appDir = appDir;
    settings.stallTimeoutSeconds = stallSeconds;
    settings.causeSink = [&](const QString& text) { ui.sync([&] { display.cause(text); }); };
    // Queued: the run does not wait for the line, which still comes before the run's next
    // change of the display.
    settings.fileSink = [&](const QString& path, int64_t bytes) {
        ui.post([&display, path, bytes] { display.fileFetched(path, bytes); });
    };

    platform::TaskbarProgress* const taskbar = &display.taskbar;
    int code = kUpdateFailed;
    {
        THeadlessUpdate run(settings, &taskbar, &stamp, display);
        QObject::connect(&run, &QThread::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [&display] { display.tick(); });
        if (mode == update::ProgressMode::Json)
            redraw.start(update::TerminalDisplay::kJsonProgressMs);
        if (mode == update::ProgressMode::Live) {
            redraw.start(update::TerminalDisplay::kRedrawMs);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, restoreTerminal);
        }
        QElapsedTimer clock;
        clock.start();
        run.start();
        QCoreApplication::exec();
        run.wait();
        display.finish();
        const RunOutcome outcome = run.Outcome();
        if (outcome.succeeded())
            code = kUpToDate;
        const bool fetched = outcome.kind == RunOutcome::Kind::Updated;
        display.summary(code,
                        code != kUpToDate ? QStringLiteral("failed")
                        : fetched         ? QStringLiteral("updated")
                                          : QStringLiteral("up-to-date"),
                        static_cast<double>(clock.elapsed()) / 1000.0);
    }
    if (code != kUpToDate && mode != update::ProgressMode::Json)
        writeAll(stderr, QByteArrayLiteral("qm-update: the update failed\n"));
    return code;
}
