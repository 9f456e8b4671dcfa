// qm-publish: builds an update server's web root from a game folder.
#include "Manifest.h"
#include "Publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int usageError(const QString& text) {
    std::fprintf(stderr, "qm-publish: %s\nTry 'qm-publish --help'.\n", qPrintable(text));
    return 2;
}

const char* const kDescription = R"(
Turns a game folder into the web root of an update server:
  <web-root>/<path>.bz2   every game file, bzip2 level 9, same relative path
  <web-root>/files.xml    the manifest: stamp, launcher entry, one entry per file
                          (path with "\" separators, MD5 of the file, size of its .bz2)
  <web-root>/download.php the batch endpoint (serve it with php-fpm, see
                          server/nginx-site.conf.example)
Republishing into the same web root writes a newer stamp, compresses only files that changed
and removes the .bz2 files of game files that are gone. Names the manifest cannot carry ("\",
"*", control characters, invalid UTF-8) are refused and nothing is written. Links leading out
of the game folder are not followed.

Patterns (--critical, --once, --exclude) are matched against the path inside the game folder:
without "/" against the file name in any folder, with "/" against the whole path; "*" and "?"
stay inside a name, "**" crosses folders, [a-z] is a class. Quote them for the shell.)";

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qm-publish"));

    QCommandLineParser p;
    p.setApplicationDescription(QString::fromUtf8(kDescription));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("game-folder"), QStringLiteral("the game's files"));
    p.addPositionalArgument(QStringLiteral("web-root"),
                            QStringLiteral("folder to write (created when missing)"));
    const QCommandLineOption critical(
        QStringLiteral("critical"),
        QStringLiteral("mark matching files critical: launchers hash them on every start"),
        QStringLiteral("glob"));
    const QCommandLineOption once(
        QStringLiteral("once"),
        QStringLiteral("mark matching files \"once\": fetched only when missing, never checked"),
        QStringLiteral("glob"));
    const QCommandLineOption exclude(QStringLiteral("exclude"),
                                     QStringLiteral("leave matching files and folders out"),
                                     QStringLiteral("glob"));
    const QCommandLineOption self(
        QStringLiteral("self"),
        QStringLiteral("the configured launcher copy, published as the \"self\" entry"),
        QStringLiteral("file"));
    const QCommandLineOption selfName(
        QStringLiteral("self-name"),
        QStringLiteral("the launcher's name on players' disks, spelled exactly (default: the "
                       "file name of --self)"),
        QStringLiteral("name"));
    const QCommandLineOption stamp(
        QStringLiteral("stamp"),
        QStringLiteral("force the manifest stamp, 1 to 16 hex digits (default: the current Unix "
                       "time in hex, always above the published one)"),
        QStringLiteral("hex"));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
                                  QStringLiteral("compress with n threads (default: one per "
                                                 "logical processor)"),
                                  QStringLiteral("n"));
    const QCommandLineOption force(
        QStringLiteral("force"),
        QStringLiteral("compress every file again, even when its .bz2 is up to date"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("no summary line on standard output"));
    p.addOptions({critical, once, exclude, self, selfName, stamp, jobs, force, quiet});

    if (!p.parse(QCoreApplication::arguments()))
        return usageError(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    const QStringList args = p.positionalArguments();
    if (args.size() != 2)
        return usageError(QStringLiteral("expected a game folder and a web root"));

    publish::Options o;
    o.gameDir = QFile::encodeName(args[0]).toStdString();
    o.webRoot = QFile::encodeName(args[1]).toStdString();
    QString error;
    for (const auto& [option, set] : {std::pair{&critical, &o.critical}, std::pair{&once, &o.once},
                                      std::pair{&exclude, &o.exclude}}) {
        for (const QString& pattern : p.values(*option)) {
            if (!set->add(pattern, &error))
                return usageError(QStringLiteral("--%1: %2").arg(option->names().first(), error));
        }
    }
    if (p.isSet(self))
        o.self = QFile::encodeName(p.value(self)).toStdString();
    if (p.isSet(selfName)) {
        if (!p.isSet(self))
            return usageError(QStringLiteral("--self-name needs --self"));
        o.selfName = p.value(selfName).toStdString();
    }
    if (p.isSet(stamp)) {
        const auto value = publish::parseStamp(p.value(stamp).toStdString());
        if (!value)
            return usageError(QStringLiteral("--stamp wants 1 to 16 hex digits, no prefix"));
        o.stamp = *value;
    }
    if (p.isSet(jobs)) {
        bool ok = false;
        const int n = p.value(jobs).toInt(&ok);
        if (!ok || n < 1 || n > 1024)
            return usageError(QStringLiteral("--jobs wants a number from 1 to 1024"));
        o.jobs = static_cast<unsigned>(n);
    }
    o.force = p.isSet(force);
    o.quiet = p.isSet(quiet);
    return publish::run(o);
}
