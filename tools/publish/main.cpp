// qm-publish: builds an update server's web root from a game folder.
#include "Keys.h"
#include "Manifest.h"
#include "Publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

namespace {

int usageError(const QString& text) {
    std::fprintf(stderr, "qm-publish: %s\nTry 'qm-publish --help'.\n", qPrintable(text));
    return publish::kUsage;
}

// Left out unless --include-default-excluded: version control folders and desktop litter.
const char* const kDefaultExcluded[] = {".git", ".svn", ".DS_Store", "Thumbs.db"};

const char* const kDescription = R"(
Turns a game folder into the web root of an update server:
  <web-root>/<path>.bz2      every game file, bzip2 level 9, same relative path
  <web-root>/files.xml       the manifest: stamp, launcher entry, one entry per file (path
                             with "\" separators, MD5 and SHA-256 of the file, its length,
                             the size of its .bz2, exec="1" when it has an execute bit)
  <web-root>/files.xml.sig   with --sign: the list's Ed25519 signature (docs/signing.md)
  <web-root>/download.php    the batch endpoint (serve it with php-fpm, see
                             server/nginx-site.conf.example)
Everything is written under staging names first and put in place at the end: a publish that
fails leaves the web root as it was. Republishing into the same web root compresses only files
that changed and removes the .bz2 files of game files that are gone; a list whose content did
not change keeps its stamp, so launchers do not run a full check for nothing. A publish that
would remove more than half of the published files asks for --yes. Names the manifest cannot
carry ("\", "*", control characters, invalid UTF-8) are refused and nothing is written. Links
leading out of the game folder are not followed. Left out by default: .git, .svn, .DS_Store,
Thumbs.db.

Signing: qm-publish --generate-key FILE writes a new secret key (mode 0600, never over an
existing file) and prints its public key, which tallowin --public-key puts into the launcher.
--sign FILE signs the list; sign again before it expires (--expires), even with nothing
changed.

Patterns (--critical, --once, --exclude) are matched against the path inside the game folder:
without "/" against the file name in any folder, with "/" against the whole path; "*" and "?"
stay inside a name, "**" crosses folders, [a-z] is a class. Quote them for the shell.

Exit codes:
  0  published, nothing to change, a dry run, or a key written
  1  refused or failed: the web root is as it was (the reason goes to standard error)
  2  bad command line
  3  needs --yes (a large removal, or dropping the signature); nothing was written)";

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qm-publish"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    // Over a file-size limit a write fails with EFBIG (and one message) instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);

    QCommandLineParser p;
    p.setApplicationDescription(QString::fromUtf8(kDescription));
    p.addHelpOption();
    p.addVersionOption();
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
        QStringLiteral("the launcher copy configured with tallowin, published as the \"self\" "
                       "entry (a file without settings is refused)"),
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
    const QCommandLineOption generateKey(
        QStringLiteral("generate-key"),
        QStringLiteral("write a new secret signing key to file (mode 0600, never over an "
                       "existing file), print its public key and stop"),
        QStringLiteral("file"));
    const QCommandLineOption sign(QStringLiteral("sign"),
                                  QStringLiteral("sign the list with the secret key in file"),
                                  QStringLiteral("file"));
    const QCommandLineOption expires(
        QStringLiteral("expires"),
        QStringLiteral("with --sign: launchers refuse the list after days (default 30)"),
        QStringLiteral("days"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("print what would be added, changed and removed; write nothing"));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("publish even when more than half of the "
                                                "published files would go, or the signature"));
    const QCommandLineOption includeExcluded(
        QStringLiteral("include-default-excluded"),
        QStringLiteral("publish .git, .svn, .DS_Store and Thumbs.db too"));
    p.addOptions({critical, once, exclude, self, selfName, stamp, jobs, force, sign, expires,
                  dryRun, yes, includeExcluded, generateKey, quiet});

    if (!p.parse(QCoreApplication::arguments()))
        return usageError(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    if (p.isSet(QStringLiteral("version"))) {
        std::printf("qm-publish %s\n", QM_VERSION);
        return 0;
    }
    const QStringList args = p.positionalArguments();
    if (p.isSet(generateKey)) {
        if (!args.isEmpty() || p.optionNames().size() != 1)
            return usageError(QStringLiteral("--generate-key takes nothing else"));
        return publish::generateKeyFile(QFile::encodeName(p.value(generateKey)).toStdString());
    }
    if (args.size() != 2)
        return usageError(QStringLiteral("expected a game folder and a web root"));

    publish::Options o;
    o.gameDir = QFile::encodeName(args[0]).toStdString();
    o.webRoot = QFile::encodeName(args[1]).toStdString();
    QString error;
    if (!p.isSet(includeExcluded)) {
        for (const char* name : kDefaultExcluded)
            o.exclude.add(QString::fromLatin1(name), &error);
    }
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
    if (p.isSet(sign))
        o.signKey = QFile::encodeName(p.value(sign)).toStdString();
    if (p.isSet(expires)) {
        if (!p.isSet(sign))
            return usageError(QStringLiteral("--expires needs --sign"));
        bool ok = false;
        o.expiresDays = p.value(expires).toInt(&ok);
        if (!ok || o.expiresDays < 1 || o.expiresDays > 3650)
            return usageError(QStringLiteral("--expires wants a number of days from 1 to 3650"));
    }
    o.force = p.isSet(force);
    o.dryRun = p.isSet(dryRun);
    o.yes = p.isSet(yes);
    o.quiet = p.isSet(quiet);
    return publish::run(o);
}
