// tallowin: writes the launcher's embedded settings (raw-data resource 64832) into a copy of the
// launcher, or prints those of a copy. The resource layout lives in shell/SettingsResource.h.
#include "Checks.h"

#include "engine/Manifest.h"
#include "platform/MessageBox.h"
#include "platform/ResourceBlock.h"
#include "settings/SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <optional>

using platform::ResourceBlock;

namespace {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

constexpr char kVersion[] = QM_VERSION;

const char kDescription[] =
    R"(Writes the embedded settings into a copy of the Quellmarch launcher, or shows them.

Writing:
  tallowin --url URL --game-path PATH [--shortcut NAME] [--shortcut-on|--shortcut-off]
           [--backup-on|--backup-off] [--news URL] [--public-key BASE64]
           [--reserved TEXT] [--force] <launcher> (-o <copy> | --in-place)
Showing:
  tallowin --show <launcher>

Every write stores all settings: an option left out takes its default below, not the value
the launcher held before (check a copy with --show).

  --url           base address of the update server: http:// or https://, a host, ending
                  with "/", e.g. https://updates.example.org/game/ (files.xml is fetched
                  from there). Without the final "/" the launcher refuses to start.
  --game-path     the game executable, relative to the launcher's folder, e.g. bin/game
                  ("/" or "\" separate folders; no "..", not absolute). Its folder also
                  holds the install stamp data.dat (here bin/data.dat; next to the launcher
                  for a bare file name).
  --shortcut      name of the desktop shortcut to the launcher (default: none).
  --shortcut-on   the launcher rewrites its desktop shortcut at every start (default when
                  a shortcut name is given). Stored as the switch text "0".
  --shortcut-off  the launcher writes no shortcut (default without a name). Stored as "1".
  --backup-on     the launcher empties the game's "backup" folder before a full check that
                  follows a new file list. Stored as the switch text "1".
  --backup-off    the backup folder is left alone (default). Stored as "0".
  --news          http:// or https:// address of a news page for the launcher (default:
                  none).
  --public-key    the update list's public key, the base64 line that
                  qm-publish --generate-key printed (default: none). With a key the launcher
                  accepts only lists signed by it (qm-publish --sign); see docs/signing.md.
                  Writing a plain http:// address without a key warns: anyone on the way
                  could change the game's files.
  --reserved      first text of the settings; unused by the launcher (default: empty).
  --force         write settings that break the checks above (any text the resource can
                  hold), or into a file that carries no resource block.

The launcher file itself is left untouched unless --in-place is given; -o writes a new copy
(replacing that file if it exists) with the launcher's file mode. A file without a resource
block is not a launcher and is refused. Every text may hold at most 65535 UTF-16 units.

--show prints one line per setting, texts in double quotes with C-style escapes; the switch
lines show the stored text and its meaning.

Exit codes:
  0  written or shown
  1  refused or failed, nothing written (the reason goes to standard error)
  2  bad command line)";

void out(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void err(const QString& line) {
    const QByteArray bytes = (QStringLiteral("tallowin: ") + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

bool switchOn(const QString& text) {
    return text != QLatin1String("0");
}

void printTexts(const SettingsTexts& t) {
    out(QStringLiteral("reserved: ") + quoted(t.reserved));
    out(QStringLiteral("base address: ") + quoted(t.baseUrl));
    out(QStringLiteral("shortcut name: ") + quoted(t.shortcutName));
    // Stored text "0" means the shortcut IS written; every other text switches it off.
    out(QStringLiteral("shortcut switch: %1 (%2)")
            .arg(quoted(t.shortcutSwitch),
                 switchOn(t.shortcutSwitch)
                     ? QStringLiteral("off: no desktop shortcut")
                     : QStringLiteral("on: the desktop shortcut is written at every start")));
    out(QStringLiteral("backup switch: %1 (%2)")
            .arg(quoted(t.backupSwitch),
                 switchOn(t.backupSwitch)
                     ? QStringLiteral("on: the backup folder is emptied before a full check")
                     : QStringLiteral("off: the backup folder is left alone")));
    out(QStringLiteral("game path: ") + quoted(t.gamePath));
    out(QStringLiteral("news address: ") +
        (t.newsUrl.isEmpty() ? QStringLiteral("none") : quoted(t.newsUrl)));
    out(QStringLiteral("public key: ") +
        (t.publicKey.isEmpty() ? QStringLiteral("none (update lists are not checked)")
                               : quoted(t.publicKey)));
}

// Every problem of `t` as warnings, for --show and for what --force wrote.
QStringList problems(const SettingsTexts& t) {
    const SettingsProblems p = checkSettings(t);
    return p.refused + p.warnings;
}

std::optional<LauncherFile> readLauncher(const QString& path) {
    QString why;
    std::optional<LauncherFile> launcher = ReadLauncherFile(path, &why);
    if (!launcher)
        err(QStringLiteral("%1: %2").arg(path, why));
    return launcher;
}

int show(const QString& path) {
    const std::optional<LauncherFile> launcher = readLauncher(path);
    if (!launcher)
        return kFailed;
    QString why;
    const std::optional<SettingsTexts> texts = LauncherSettings(*launcher, &why);
    if (!texts) {
        err(QStringLiteral("%1: %2").arg(path, why));
        return kFailed;
    }
    printTexts(*texts);
    out(QStringLiteral("install stamp: ") +
        InstallStampPath(QStringLiteral("<launcher folder>/"), texts->gamePath));
    for (const QString& problem : problems(*texts))
        err(QStringLiteral("warning: ") + problem);
    return kOk;
}

bool writeCopy(const LauncherFile& launcher, const QString& output, QString* error) {
    if (QFileInfo(output).isDir()) {
        *error = QStringLiteral("%1: is a folder").arg(output);
        return false;
    }
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(output, file.errorString());
        return false;
    }
    file.write(ResourceBlock::stripBlock(launcher.bytes));
    file.write(launcher.block.serialize());
    if (!file.commit()) {
        *error = QStringLiteral("%1: %2").arg(output, file.errorString());
        return false;
    }
    QFile::setPermissions(output, launcher.mode);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallowin"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption showOpt(QStringLiteral("show"), QStringLiteral("Print the settings."));
    const QCommandLineOption urlOpt(QStringLiteral("url"), QStringLiteral("Base address."),
                                    QStringLiteral("URL"));
    const QCommandLineOption gameOpt(QStringLiteral("game-path"),
                                     QStringLiteral("Game executable, relative."),
                                     QStringLiteral("PATH"));
    const QCommandLineOption nameOpt(QStringLiteral("shortcut"),
                                     QStringLiteral("Desktop shortcut name."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption shortcutOnOpt(QStringLiteral("shortcut-on"),
                                           QStringLiteral("Write the shortcut at every start."));
    const QCommandLineOption shortcutOffOpt(QStringLiteral("shortcut-off"),
                                            QStringLiteral("Write no shortcut."));
    const QCommandLineOption backupOnOpt(QStringLiteral("backup-on"),
                                         QStringLiteral("Empty the backup folder."));
    const QCommandLineOption backupOffOpt(QStringLiteral("backup-off"),
                                          QStringLiteral("Leave the backup folder alone."));
    const QCommandLineOption newsOpt(QStringLiteral("news"), QStringLiteral("News page address."),
                                     QStringLiteral("URL"));
    const QCommandLineOption keyOpt(QStringLiteral("public-key"),
                                    QStringLiteral("Update list's public key (base64)."),
                                    QStringLiteral("BASE64"));
    const QCommandLineOption reservedOpt(
        QStringLiteral("reserved"), QStringLiteral("First, unused text."), QStringLiteral("TEXT"));
    const QCommandLineOption outputOpt({QStringLiteral("o"), QStringLiteral("output")},
                                       QStringLiteral("Write the copy here."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption inPlaceOpt(QStringLiteral("in-place"),
                                        QStringLiteral("Rewrite <launcher> itself."));
    const QCommandLineOption forceOpt(QStringLiteral("force"),
                                      QStringLiteral("Write settings that fail the checks."));
    parser.addOptions({showOpt, urlOpt, gameOpt, nameOpt, shortcutOnOpt, shortcutOffOpt,
                       backupOnOpt, backupOffOpt, newsOpt, keyOpt, reservedOpt, outputOpt,
                       inPlaceOpt, forceOpt});
    parser.addPositionalArgument(QStringLiteral("launcher"),
                                 QStringLiteral("The launcher executable to read."));

    const auto usage = [](const QString& why) {
        err(why + QStringLiteral(" (see tallowin --help)"));
        return kUsage;
    };
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kOk);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage(QStringLiteral("give exactly one launcher file"));
    const QString input = positional.first();

    if (parser.isSet(showOpt)) {
        for (const QCommandLineOption* o :
             {&urlOpt, &gameOpt, &nameOpt, &shortcutOnOpt, &shortcutOffOpt, &backupOnOpt,
              &backupOffOpt, &newsOpt, &keyOpt, &reservedOpt, &outputOpt, &inPlaceOpt, &forceOpt})
            if (parser.isSet(*o))
                return usage(QStringLiteral("--show takes no other option"));
        return show(input);
    }

    if (!parser.isSet(urlOpt) || !parser.isSet(gameOpt))
        return usage(QStringLiteral("writing needs --url and --game-path"));
    if (parser.isSet(shortcutOnOpt) && parser.isSet(shortcutOffOpt))
        return usage(QStringLiteral("--shortcut-on and --shortcut-off exclude each other"));
    if (parser.isSet(backupOnOpt) && parser.isSet(backupOffOpt))
        return usage(QStringLiteral("--backup-on and --backup-off exclude each other"));
    if (parser.isSet(outputOpt) == parser.isSet(inPlaceOpt))
        return usage(QStringLiteral("give either -o <copy> or --in-place"));
    const QString output = parser.isSet(inPlaceOpt) ? input : parser.value(outputOpt);
    if (!parser.isSet(inPlaceOpt) && QFileInfo::exists(output) &&
        QFileInfo(output).canonicalFilePath() == QFileInfo(input).canonicalFilePath())
        return usage(QStringLiteral("-o names the launcher itself; use --in-place to rewrite it"));

    SettingsTexts texts;
    texts.reserved = parser.value(reservedOpt);
    texts.baseUrl = parser.value(urlOpt);
    texts.shortcutName = parser.value(nameOpt);
    const bool shortcutOn = parser.isSet(shortcutOnOpt) ||
                            (!parser.isSet(shortcutOffOpt) && !texts.shortcutName.isEmpty());
    texts.shortcutSwitch = shortcutOn ? QStringLiteral("0") : QStringLiteral("1");
    texts.backupSwitch = parser.isSet(backupOnOpt) ? QStringLiteral("1") : QStringLiteral("0");
    texts.gamePath = parser.value(gameOpt);
    texts.newsUrl = parser.value(newsOpt);
    texts.publicKey = parser.value(keyOpt).trimmed();

    QString why;
    const std::optional<QByteArray> stored = EncodeSettingsResource(texts, &why);
    if (!stored) {
        err(QStringLiteral("refused: ") + why);
        return kFailed;
    }
    const bool force = parser.isSet(forceOpt);
    if (const QString keyProblem = publicKeyProblem(texts.publicKey); !keyProblem.isEmpty()) {
        err(QStringLiteral("refused: ") + keyProblem);
        return kFailed;
    }
    const SettingsProblems checked = checkSettings(texts);
    if (!force && !checked.refused.isEmpty()) {
        for (const QString& problem : checked.refused)
            err(QStringLiteral("refused: ") + problem);
        err(QStringLiteral("nothing was written (--force writes it anyway)"));
        return kFailed;
    }

    std::optional<LauncherFile> launcher = readLauncher(input);
    if (!launcher)
        return kFailed;
    if (!launcher->hasBlock) {
        if (!force) {
            err(QStringLiteral("refused: %1 is not a launcher: it carries no resource block "
                               "(--force writes one into it anyway)")
                    .arg(input));
            return kFailed;
        }
        err(QStringLiteral("warning: %1 carries no resource block: is it the launcher?")
                .arg(input));
    }
    launcher->block.set(ResourceBlock::RcData, QString::number(kSettingsResourceId), *stored);
    if (!writeCopy(*launcher, output, &why)) {
        err(QStringLiteral("cannot write: ") + why);
        return kFailed;
    }
    out(QStringLiteral("wrote the settings into ") + output);
    printTexts(texts);
    for (const QString& problem : checked.refused + checked.warnings)
        err(QStringLiteral("warning: ") + problem);
    return kOk;
}
