// qm-publish: builds an update server's web root from a game folder.
#include "CommandLine.h"
#include "Keys.h"
#include "Manifest.h"
#include "Publisher.h"

#include "transfer/ManifestReader.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reports a command line mistake and hands back the exit code, so that main() can return the
// call's result directly. The text goes to standard error, which leaves standard output to the
// help, the version and the summary.
int usageError(const std::string& text) {
    std::fprintf(stderr, "qm-publish: %s\nTry 'qm-publish --help'.\n", text.c_str());
    return publish::kUsage;
}

// Left out unless --include-default-excluded: version control folders and desktop litter.
const char* const kDefaultExcluded[] = {".git", ".svn", ".DS_Store", "Thumbs.db"};

// Shown by --help. The raw string ends at the first closing parenthesis followed by a double
// quote, so the text must not contain that pair; plain quotes and backslashes need no escaping.
// The exit codes repeat ExitCode, and the excluded names repeat kDefaultExcluded, so a change to
// either has to be made here too.
const char* const kDescription = R"(
Turns a game folder into the web root of an update server:
  <web-root>/<path>.bz2      every game file, bzip2 level 9, same relative path
  <web-root>/files.xml       the manifest: stamp, launcher entry, one entry per file (path
                             with "\" separators, MD5 and SHA-256 of the file, its length,
                             the size of its .bz2, exec="1" when it has an execute bit)
  <web-root>/files.xml.sig   with --sign: the list's Ed25519 signature (docs/signing.md)
  <web-root>/files.xml.sigs  with --sign repeated: one signature per line, by every key
  <web-root>/download.php    the batch endpoint (serve it with php-fpm, see
                             server/nginx-site.conf.example)
  <web-root>/store/          the content store (unless --no-store): every file cut into
                             chunks named by their SHA-256, each stored once, zstd level 19,
                             and one index per file content; the list names each file's index
                             (index="..."). Chunks are shared across files and releases and
                             never rewritten; --prune-store removes those this list does not
                             use (docs/content-store.md)
Everything is written under staging names first and put in place at the end: a publish that
fails leaves the web root as it was. Republishing into the same web root compresses only files
that changed and removes the .bz2 files of game files that are gone; a list whose content did
not change keeps its stamp, so launchers do not run a full check for nothing. A publish that
would remove more than half of the published files asks for --yes. Names the manifest cannot
carry ("\", "*", control characters, invalid UTF-8) are refused and nothing is written. Links
leading out of the game folder are not followed. Left out by default: .git, .svn, .DS_Store,
Thumbs.db.

Files a release drops stay in players' folders unless --remove-deleted is given: the list then
names every file an earlier list had and this one drops, and launchers delete those files after
their next successful update, inside the game folder only, never the launcher, data.dat or
quellmarch.log. The names are kept from list to list with the stamp of the list that dropped
them, so a player who skipped releases loses every dropped file; a publish without the option
writes none, and a file published again leaves the list. Older launchers ignore the names.

Signing: qm-publish --generate-key FILE writes a new secret key (mode 0600, never over an
existing file) and prints its public key, which tallowin --public-key puts into the launcher;
--public-key-of FILE prints it again.
--sign FILE signs the list; sign again before it expires (--expires), even with nothing
changed. To change keys without an outage, sign with both (--sign OLD --sign NEW): the first
key's signature goes to files.xml.sig, which launchers trusting one key read; docs/signing.md
has the steps.

Patterns (--critical, --once, --exclude) are matched against the path inside the game folder:
without "/" against the file name in any folder, with "/" against the whole path; "*" and "?"
stay inside a name, "**" crosses folders, [a-z] is a class. Quote them for the shell.

Exit codes:
  0  published, nothing to change, a dry run, or a key written
  1  refused or failed: the web root is as it was (the reason goes to standard error)
  2  bad command line
  3  needs --yes (a large removal, dropping the signature, or a signed list with a lower
     stamp); nothing was written)";

} // namespace

// Turns the command line into publish::Options and passes them to publish::run(), whose result
// becomes the exit code. Help, version and the two key commands are answered first and return
// early, because they need no folders. Every option is checked before run() is called, so a bad
// command line ends with kUsage before any publishing starts.
int main(int argc, char** argv) {
    // System error texts in the user's language.
    std::setlocale(LC_CTYPE, "");
    // Only these two categories are set. The rest, number formatting among them, stay in the "C"
    // locale.
    std::setlocale(LC_MESSAGES, "");
    // Over a file-size limit a write fails with EFBIG (and one message) instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);

    cli::Parser p;
    p.setApplicationDescription(kDescription);
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument("game-folder", "the game's files");
    p.addPositionalArgument("web-root", "folder to write (created when missing)");
    // The last argument names the option's value in the help; options declared without one are
    // plain switches, read with isSet() alone. This option, --once, --exclude and --sign are read
    // with values(), so each can be given several times.
    const cli::Option critical(
        "critical", "mark matching files critical: launchers hash them on every start", "glob");
    const cli::Option once(
        "once", "mark matching files \"once\": fetched only when missing, never checked", "glob");
    const cli::Option exclude("exclude", "leave matching files and folders out", "glob");
    const cli::Option self("self",
                           "the launcher copy configured with tallowin, published as the \"self\" "
                           "entry (a file without settings is refused)",
                           "file");
    const cli::Option selfName("self-name",
                               "the launcher's name on players' disks, spelled exactly (default: "
                               "the file name of --self)",
                               "name");
    const cli::Option stamp("stamp",
                            "force the manifest stamp, 1 to 16 hex digits (default: the current "
                            "Unix time in hex, always above the published one)",
                            "hex");
    // When it is absent, Options::jobs keeps its 0, which stands for one thread per logical
    // processor.
    const cli::Option jobs("jobs", "compress with n threads (default: one per logical processor)",
                           "n");
    const cli::Option force("force", "compress every file again, even when its .bz2 is up to date");
    const cli::Option quiet("quiet", "no summary line on standard output");
    const cli::Option generateKey("generate-key",
                                  "write a new secret signing key to file (mode 0600, never over "
                                  "an existing file), print its public key and stop",
                                  "file");
    const cli::Option publicKeyOf(
        "public-key-of", "print the public key of the secret key in file and stop", "file");
    const cli::Option sign("sign", "sign the list with the secret key in file (repeatable)",
                           "file");
    // The 30 in this text is the default of Options::expiresDays, so the two have to change
    // together.
    const cli::Option expires(
        "expires", "with --sign: launchers refuse the list after days (default 30)", "days");
    const cli::Option dryRun("dry-run",
                             "print what would be added, changed and removed; write nothing");
    const cli::Option yes("yes", "publish even when more than half of the published files would "
                                 "go, or the signature");
    const cli::Option removeDeleted(
        "remove-deleted", "have launchers delete the files that earlier lists had and this one "
                          "drops (kept from list to list; without it old files stay)");
    // A negative switch: it is inverted when copied to Options::store, which is on by default.
    const cli::Option noStore("no-store",
                              "write no content store and no index attributes (launchers then "
                              "fetch only the .bz2 files)");
    const cli::Option pruneStore("prune-store",
                                 "remove the chunks and indexes that no file of this list uses");
    const cli::Option includeExcluded("include-default-excluded",
                                      "publish .git, .svn, .DS_Store and Thumbs.db too");
    // An option declared above also has to be listed here for the parser to know it.
    p.addOptions({critical, once, exclude, self, selfName, stamp, jobs, force, sign, expires,
                  dryRun, yes, removeDeleted, noStore, pruneStore, includeExcluded, generateKey,
                  publicKeyOf, quiet});

    // The whole argv goes in, program name included.
    if (!p.parse(std::vector<std::string>(argv, argv + argc)))
        return usageError(p.errorText());
    // Answered before the positional arguments are counted, so --help works without folders. Help
    // and version are looked up by name because the parser adds them itself and there is no Option
    // object for them here.
    if (p.isSet("help")) {
        std::fputs(p.helpText().c_str(), stdout);
        return 0;
    }
    if (p.isSet("version")) {
        std::printf("qm-publish %s\n", QM_VERSION);
        return 0;
    }
    const std::vector<std::string>& args = p.positionalArguments();
    // The key commands publish nothing, so they are handled before the two folders are asked for.
    if (p.isSet(generateKey)) {
        // One option name means this option stands alone: "--generate-key k --force" has two and
        // is refused, and so is any positional argument. This keeps a publish option from being
        // silently ignored.
        if (!args.empty() || p.optionNames().size() != 1)
            return usageError("--generate-key takes nothing else");
        return publish::generateKeyFile(p.value(generateKey));
    }
    // Held to the same rule as --generate-key. As both count the options, giving the two together
    // is refused as well.
    if (p.isSet(publicKeyOf)) {
        if (!args.empty() || p.optionNames().size() != 1)
            return usageError("--public-key-of takes nothing else");
        return publish::printPublicKey(p.value(publicKeyOf));
    }
    // Exactly two, and their order matters: the first is read from and the second written to. An
    // unquoted pattern that the shell expands to several names usually ends up here as surplus
    // arguments.
    if (args.size() != 2)
        return usageError("expected a game folder and a web root");

    publish::Options o;
    o.gameDir = args[0];
    o.webRoot = args[1];
    std::string error;
    // The built-in names join the same set as the user's --exclude patterns, so giving --exclude
    // adds to the defaults and does not replace them. Having no slash, they match in any folder.
    if (!p.isSet(includeExcluded)) {
        for (const char* name : kDefaultExcluded)
            o.exclude.add(name, &error);
    }
    // Pairs each pattern option with the set it fills, so the three share one loop. Pointers are
    // used so that the patterns land in `o` itself and not in a copy.
    for (const auto& [option, set] : {std::pair{&critical, &o.critical}, std::pair{&once, &o.once},
                                      std::pair{&exclude, &o.exclude}}) {
        for (const std::string& pattern : p.values(*option)) {
            // The first bad pattern stops the program, and the message starts with the option it
            // came from, such as "--once: ".
            if (!set->add(pattern, &error))
                return usageError("--" + option->names.front() + ": " + error);
        }
    }
    if (p.isSet(self))
        o.self = p.value(self);
    // The name only describes the launcher entry, so it means nothing without --self. Left out,
    // selfName stays empty and the copy's own file name is used.
    if (p.isSet(selfName)) {
        if (!p.isSet(self))
            return usageError("--self-name needs --self");
        o.selfName = p.value(selfName);
    }
    if (p.isSet(stamp)) {
        // An empty result means the text was not a valid stamp. Without the option, Options::stamp
        // stays unset and no stamp is forced.
        const auto value = ParseStamp(p.value(stamp));
        if (!value)
            return usageError("--stamp wants 1 to 16 hex digits, no prefix");
        o.stamp = *value;
    }
    if (p.isSet(jobs)) {
        int n = 0;
        // The text has to parse before `n` is compared. An explicit 0 is refused even though
        // Options uses 0 for the automatic choice, and the lower bound also makes the cast to
        // unsigned harmless.
        if (!cli::toInt(p.value(jobs), n) || n < 1 || n > 1024)
            return usageError("--jobs wants a number from 1 to 1024");
        o.jobs = static_cast<unsigned>(n);
    }
    // The order on the command line is kept because it matters: with "--sign OLD --sign NEW" the
    // signature by OLD is the one that goes to files.xml.sig.
    for (const std::string& file : p.values(sign))
        o.signKeys.emplace_back(file);
    if (p.isSet(expires)) {
        if (!p.isSet(sign))
            return usageError("--expires needs --sign");
        // Parsed straight into the options, which is fine because a failure returns before they
        // are used. Without --expires the default of 30 days stays.
        if (!cli::toInt(p.value(expires), o.expiresDays) || o.expiresDays < 1 ||
            o.expiresDays > 3650)
            return usageError("--expires wants a number of days from 1 to 3650");
    }
    // The remaining switches are copied as they are, apart from --no-store, which is inverted.
    o.force = p.isSet(force);
    o.dryRun = p.isSet(dryRun);
    o.yes = p.isSet(yes);
    o.quiet = p.isSet(quiet);
    o.removeDeleted = p.isSet(removeDeleted);
    o.store = !p.isSet(noStore);
    o.pruneStore = p.isSet(pruneStore);
    // run() returns one of the ExitCode values, which the shell sees unchanged: 3, for example,
    // when the publish needs --yes.
    return publish::run(o);
}
