// tallowin: writes the launcher's embedded settings (raw-data resource 64832) into a copy of the
// launcher, or prints those of a copy. The resource layout lives in shell/SettingsResource.h.
#include "Checks.h"
#include "CommandLine.h"

#include "engine/Manifest.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/Utf.h"
#include "settings/SettingsFile.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

using platform::ResourceBlock;

namespace {

// kFailed covers refusals and failed reads or writes, kUsage a command line that makes no sense;
// scripts can tell the two apart.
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
                  Repeat it to trust several keys (while the publisher changes keys): a list
                  signed by any of them is accepted.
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

void out(const std::string& line) {
    // Line and line end go out in one fwrite by length, so a zero byte inside the text would not
    // cut it short.
    const std::string bytes = line + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void err(const std::string& line) {
    const std::string bytes = "tallowin: " + line + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

// Only the exact text "0" is false; an empty or unknown text counts as true. The result is about
// the stored text, not the feature: for the shortcut, true means that none is written.
bool switchOn(const std::string& text) {
    return text != "0";
}

void printTexts(const SettingsTexts& t) {
    out("reserved: " + quoted(t.reserved));
    out("base address: " + quoted(t.baseUrl));
    out("shortcut name: " + quoted(t.shortcutName));
    // Stored text "0" means the shortcut IS written; every other text switches it off.
    out("shortcut switch: " + quoted(t.shortcutSwitch) + " (" +
        (switchOn(t.shortcutSwitch) ? "off: no desktop shortcut"
                                    : "on: the desktop shortcut is written at every start") +
        ")");
    out("backup switch: " + quoted(t.backupSwitch) + " (" +
        (switchOn(t.backupSwitch) ? "on: the backup folder is emptied before a full check"
                                  : "off: the backup folder is left alone") +
        ")");
    out("game path: " + quoted(t.gamePath));
    out("news address: " + (t.newsUrl.empty() ? std::string("none") : quoted(t.newsUrl)));
    std::string keys;
    int count = 0;
    // The stored keys are one text separated by white space. Counting the words picks the wording:
    // "A B" is listed as two quoted keys, while a single key or none takes the other branch, which
    // prints the stored text as it is.
    std::istringstream words(t.publicKey);
    for (std::string word; words >> word; ++count)
        keys += (keys.empty() ? "" : ", ") + ::quoted(word);
    if (count > 1)
        out("public keys: " + keys + " (a list signed by any of them is taken)");
    else
        out("public key: " + (t.publicKey.empty()
                                  ? std::string("none (update lists are not checked)")
                                  : quoted(t.publicKey)));
}

// Every problem of `t` as warnings, for --show and for what --force wrote.
std::vector<std::string> problems(const SettingsTexts& t) {
    SettingsProblems p = checkSettings(t);
    // Refusals come first, then warnings, in one list: a copy that already exists can no longer be
    // refused, so both kinds are reported alike.
    p.refused.insert(p.refused.end(), p.warnings.begin(), p.warnings.end());
    return p.refused;
}

// Prints the reason itself when the file can't be read, so callers only need to return kFailed on
// an empty result.
std::optional<LauncherFile> readLauncher(const std::string& path) {
    std::string why;
    std::optional<LauncherFile> launcher = ReadLauncherFile(path, &why);
    if (!launcher)
        err(path + ": " + why);
    return launcher;
}

// Settings go to standard output and problems to standard error, so the output can be captured
// without the warnings. Problems do not change the exit code: once the settings could be read and
// printed, the result is kOk.
int show(const std::string& path) {
    const std::optional<LauncherFile> launcher = readLauncher(path);
    if (!launcher)
        return kFailed;
    std::string why;
    const std::optional<SettingsTexts> texts = LauncherSettings(*launcher, &why);
    if (!texts) {
        err(path + ": " + why);
        return kFailed;
    }
    printTexts(*texts);
    // The folder is a placeholder, since only the game path decides where the stamp lies below it:
    // "bin/game" leads to bin/data.dat.
    out("install stamp: " + InstallStampPath("<launcher folder>/", texts->gamePath));
    for (const std::string& problem : problems(*texts))
        err("warning: " + problem);
    return kOk;
}

// A new file beside `output` renamed over it, then given the launcher's mode.
bool writeCopy(const LauncherFile& launcher, const std::string& output, std::string* error) {
    std::error_code ec;
    const std::filesystem::path path = platform::pathFromUtf8(output);
    // The error_code overload keeps a missing or unreadable path from throwing; such a path simply
    // doesn't count as a folder, and the write below reports what is wrong with it.
    if (std::filesystem::is_directory(path, ec)) {
        *error = output + ": is a folder";
        return false;
    }
    std::string why;
    // The old block is cut off before the new one is appended. Without stripBlock, writing into a
    // launcher that already has a block would leave both in the file.
    const std::string bytes =
        ResourceBlock::stripBlock(launcher.bytes) + launcher.block.serialize();
    if (!platform::writeFileAtomic(output, bytes, &why, static_cast<int>(launcher.mode))) {
        *error = output + ": " + why;
        return false;
    }
    // The mode is set once more on the finished file. The error code is not looked at, so a
    // failure here does not turn a completed write into a failed one.
    std::filesystem::permissions(path, launcher.mode, ec);
    return true;
}

// Resolves links and relative parts so that two spellings of one file compare equal. Returns an
// empty text when the path can't be resolved, for instance because it does not exist; callers must
// not take two empty results for the same file.
std::string canonicalPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical =
        std::filesystem::canonical(platform::pathFromUtf8(path), ec);
    return ec ? std::string() : platform::utf8FromPath(canonical);
}

} // namespace

int main(int argc, char** argv) {
    // Comes before anything is printed, so that all output, help and version included, goes
    // through streams in the same mode.
    platform::useBinaryStandardStreams();
    // System error texts in the user's language.
    std::setlocale(LC_CTYPE, "");
#ifdef LC_MESSAGES // Windows' messages follow the system's language anyway
    std::setlocale(LC_MESSAGES, "");
#endif

    cli::Parser parser;
    parser.setApplicationDescription(kDescription);
    parser.addHelpOption();
    parser.addVersionOption();
    const cli::Option showOpt("show", "Print the settings.");
    const cli::Option urlOpt("url", "Base address.", "URL");
    const cli::Option gameOpt("game-path", "Game executable, relative.", "PATH");
    const cli::Option nameOpt("shortcut", "Desktop shortcut name.", "NAME");
    const cli::Option shortcutOnOpt("shortcut-on", "Write the shortcut at every start.");
    const cli::Option shortcutOffOpt("shortcut-off", "Write no shortcut.");
    const cli::Option backupOnOpt("backup-on", "Empty the backup folder.");
    const cli::Option backupOffOpt("backup-off", "Leave the backup folder alone.");
    const cli::Option newsOpt("news", "News page address.", "URL");
    const cli::Option keyOpt("public-key", "Update list's public key (base64).", "BASE64");
    const cli::Option reservedOpt("reserved", "First, unused text.", "TEXT");
    const cli::Option outputOpt({"o", "output"}, "Write the copy here.", "FILE");
    const cli::Option inPlaceOpt("in-place", "Rewrite <launcher> itself.");
    const cli::Option forceOpt("force", "Write settings that fail the checks.");
    parser.addOptions({showOpt, urlOpt, gameOpt, nameOpt, shortcutOnOpt, shortcutOffOpt,
                       backupOnOpt, backupOffOpt, newsOpt, keyOpt, reservedOpt, outputOpt,
                       inPlaceOpt, forceOpt});
    parser.addPositionalArgument("launcher", "The launcher executable to read.");

    // Prints the complaint and hands back the exit code, so each check below can be a single
    // return statement.
    const auto usage = [](const std::string& why) {
        err(why + " (see tallowin --help)");
        return kUsage;
    };
    if (!parser.parse(platform::commandLineArguments(argc, argv)))
        return usage(parser.errorText());
    // Help and version are answered before the positional arguments are counted, so both work
    // without a launcher file.
    if (parser.isSet("help")) {
        std::fputs(parser.helpText().c_str(), stdout);
        return kOk;
    }
    if (parser.isSet("version")) {
        std::printf("tallowin %s\n", kVersion);
        return kOk;
    }
    const std::vector<std::string>& positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage("give exactly one launcher file");
    const std::string input = positional.front();

    if (parser.isSet(showOpt)) {
        // Lists every option except --show itself, help and version. A new option has to be added
        // here too, or --show would silently ignore it.
        for (const cli::Option* o :
             {&urlOpt, &gameOpt, &nameOpt, &shortcutOnOpt, &shortcutOffOpt, &backupOnOpt,
              &backupOffOpt, &newsOpt, &keyOpt, &reservedOpt, &outputOpt, &inPlaceOpt, &forceOpt})
            if (parser.isSet(*o))
                return usage("--show takes no other option");
        return show(input);
    }

    if (!parser.isSet(urlOpt) || !parser.isSet(gameOpt))
        return usage("writing needs --url and --game-path");
    if (parser.isSet(shortcutOnOpt) && parser.isSet(shortcutOffOpt))
        return usage("--shortcut-on and --shortcut-off exclude each other");
    if (parser.isSet(backupOnOpt) && parser.isSet(backupOffOpt))
        return usage("--backup-on and --backup-off exclude each other");
    // The two flags are equal when both or neither are given, and both cases are errors: there
    // must be exactly one destination.
    if (parser.isSet(outputOpt) == parser.isSet(inPlaceOpt))
        return usage("give either -o <copy> or --in-place");
    const std::string output = parser.isSet(inPlaceOpt) ? input : parser.value(outputOpt);
    std::error_code ec;
    // The exists test guards the comparison: if neither file existed, both canonical paths would
    // be empty and would look equal. A new output name can't be the launcher, so it needs no
    // comparison.
    if (!parser.isSet(inPlaceOpt) && std::filesystem::exists(platform::pathFromUtf8(output), ec) &&
        canonicalPath(output) == canonicalPath(input))
        return usage("-o names the launcher itself; use --in-place to rewrite it");

    SettingsTexts texts;
    texts.reserved = parser.value(reservedOpt);
    texts.baseUrl = parser.value(urlOpt);
    texts.shortcutName = parser.value(nameOpt);
    // An explicit switch wins over the default, and the default follows the name. A name alone
    // gives on, a name with --shortcut-off gives off, and --shortcut-on without a name gives on,
    // which checkSettings then warns about.
    const bool shortcutOn = parser.isSet(shortcutOnOpt) ||
                            (!parser.isSet(shortcutOffOpt) && !texts.shortcutName.empty());
    // The two switches are coded the opposite way round: "0" turns the shortcut on, but the backup
    // off. Swapping either pair would reverse what the launcher does.
    texts.shortcutSwitch = shortcutOn ? "0" : "1";
    texts.backupSwitch = parser.isSet(backupOnOpt) ? "1" : "0";
    texts.gamePath = parser.value(gameOpt);
    texts.newsUrl = parser.value(newsOpt);
    // Repeated --public-key values are trimmed and joined with one space, the form
    // publicKeyProblem checks and printTexts splits again. Keys "A" and " B " become "A B".
    for (const std::string& key : parser.values(keyOpt))
        texts.publicKey += (texts.publicKey.empty() ? "" : " ") + cli::trimmed(key);

    std::string why;
    // Encoding comes before the launcher is read and before --force is looked at: texts the
    // resource cannot hold are refused in any case.
    const std::optional<std::string> stored = EncodeSettingsResource(texts, &why);
    if (!stored) {
        err("refused: " + why);
        return kFailed;
    }
    const bool force = parser.isSet(forceOpt);
    // Checked apart from the other problems and ahead of them, because --force must not get past
    // it. As a result, the refusals collected below contain no key problem.
    if (const std::string keyProblem = publicKeyProblem(texts.publicKey); !keyProblem.empty()) {
        err("refused: " + keyProblem);
        return kFailed;
    }
    // The result is kept for after the write: its warnings, and any refusals overridden by
    // --force, are printed at the end.
    const SettingsProblems checked = checkSettings(texts);
    if (!force && !checked.refused.empty()) {
        // Prints all refusals rather than just the first, so the user can correct them in one go.
        for (const std::string& problem : checked.refused)
            err("refused: " + problem);
        err("nothing was written (--force writes it anyway)");
        return kFailed;
    }

    std::optional<LauncherFile> launcher = readLauncher(input);
    if (!launcher)
        return kFailed;
    if (!launcher->hasBlock) {
        // A missing block suggests that the wrong file was named, so it takes --force to go on;
        // the file then gets a block of its own and the user a warning.
        if (!force) {
            err("refused: " + input +
                " is not a launcher: it carries no resource block (--force writes one into it "
                "anyway)");
            return kFailed;
        }
        err("warning: " + input + " carries no resource block: is it the launcher?");
    }
    // Changes only the block held in memory. The other entries read from the launcher stay in it
    // and are written back along with the new settings.
    launcher->block.set(ResourceBlock::RcData, std::to_string(kSettingsResourceId), *stored);
    // The first step that touches the disk; every earlier return leaves all files as they were.
    // With --in-place the output is the input path, which works because the new contents are built
    // from the bytes already in memory.
    if (!writeCopy(*launcher, output, &why)) {
        err("cannot write: " + why);
        return kFailed;
    }
    out("wrote the settings into " + output);
    printTexts(texts);
    // Refusals can be present here only if --force was given. They are repeated as warnings, and
    // the exit code stays kOk because the file was written.
    for (const std::vector<std::string>* list : {&checked.refused, &checked.warnings})
        for (const std::string& problem : *list)
            err("warning: " + problem);
    return kOk;
}
