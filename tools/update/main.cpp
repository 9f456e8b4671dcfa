// qm-update: brings a game folder up to date from an update server without a window, with the
// launcher's own update engine.
#include "CommandLine.h"
#include "JsonLine.h"
#include "LoopUiThread.h"
#include "TerminalDisplay.h"
#include "Url.h"
#include "engine/Manifest.h"
#include "engine/Updater.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/StringTable.h"
#include "platform/Terminal.h"
#include "platform/Utf.h"
#include "transfer/Signature.h"
#include "transfer/StatusText.h"
#include "transfer/TextList.h"

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The English status texts (resources/strings.txt), built into the tool.
namespace embedded {
// The extern is needed: a const at namespace scope is private to its own source file by default,
// so without it this would not refer to the text defined elsewhere.
extern const std::string_view stringsTxt;
}

namespace {

// A descriptor number, for the calls that work below stdio: the terminal test, the width and the
// signal handler's write. Ordinary output goes through stdout instead.
constexpr int kStandardOutput = 1;

// Exit codes.
constexpr int kUpToDate = 0;
constexpr int kUpdateFailed = 1;
constexpr int kUsageError = 2;

// Printed as it stands by --help, so its line breaks are part of the output. The delimiter "help"
// is needed because the text itself holds a parenthesis followed by a quote, as in "(<n> bytes)",
// which would end a plain raw string. The exit statuses and JSON fields it promises have to stay
// in step with the constants below it, failure() and the display.
const char* const kDescription = R"help(
Brings a game folder up to date from an update server, as the launcher does at its start:
fetches files.xml from the base address, checks the local files (in full when the manifest is
newer than the folder's data.dat, or with --full-check), downloads what is missing or different,
and records the manifest's stamp in data.dat. Before that, a complete update deletes the files
the list says its releases dropped since the folder's data.dat (qm-publish --remove-deleted):
inside the folder only, never a link's target, a folder, the running program, data.dat or
quellmarch.log; each one refused or not deleted is a "  cause: " line and fails nothing.

Output: each status text as a line on standard output, "Fetched <path> (<n> bytes)" for each
file that arrived and matched, in the order they were fetched, and at the end "Summary: <n>
files fetched, <n> bytes in <s> s (<speed>)"; on a terminal one more line keeps showing the
progress (file and total percentages, amount, speed). Every message the launcher would show
in a box is one line on standard error, "[icon] caption: text", answered with its default
button; a failure's box line is followed by "  cause: " and one line naming what happened: the
address and the HTTP status (with the server's own text from a plain-text error page), libcurl's
error text, or the file and the system's error (no space left on the device, permission
denied). Requests carry "User-Agent: Quellmarch/<version>". The updater does not replace itself:
when the server offers a new launcher it says so and goes on.

Log: like the launcher, the updater appends each box line with its cause to quellmarch.log in
the game folder, before it prints the box's line; when the folder cannot be written (read-only,
full), to $XDG_STATE_HOME/quellmarch/quellmarch.log (default ~/.local/state/quellmarch/).

--quiet leaves only the box lines, their causes and the failure line on standard error.

--json writes one compact JSON object per line on standard output instead, texts unescaped;
every object also carries "time", when it was written (UTC, "2025-01-31T12:00:00.000Z"):
  {"type":"status","text":...}                      a status text
  {"type":"note","text":...}                        a line of the updater's own
  {"type":"box","icon":...,"caption":...,"text":...} a message box (icon: error, warning,
                                                    information or message)
  {"type":"cause","text":...}                       the cause of the box right before it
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

// Writes by length, so a zero byte inside the text does not cut it short. The flush after each
// piece lets a reader on a pipe see a line when it is written, not when stdio's buffer fills.
void writeAll(FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Stays plain text on standard error even with --json: every call comes before the run's mode is
// put to use, and the caller only has to return the value to end with status 2.
int usageError(const std::string& text) {
    writeAll(stderr, "qm-update: " + text + "\nTry 'qm-update --help'.\n");
    return kUsageError;
}

// A failure before the run; a --json reader still gets its summary.
int failure(const std::string& text, bool json) {
    // The plain line goes to standard error in either mode; the JSON object is an addition on the
    // other stream. This path builds the object itself because it is used before a display exists.
    writeAll(stderr, "qm-update: " + text + "\n");
    if (json)
        writeAll(stdout, update::JsonObject()
                                 .text("type", "summary")
                                 .text("time", update::jsonTime(std::chrono::system_clock::now()))
                                 .text("result", "failed")
                                 .integer("exit", kUpdateFailed)
                                 .text("error", text)
                                 .compact() +
                             '\n');
    return kUpdateFailed;
}

// Live mode changes the terminal's title and leaves a line unfinished: an interrupted run puts
// both right before it goes the default way.
#ifdef SIGHUP
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kEndSignals[] = {SIGINT, SIGTERM};
#endif

// Installed in Live mode only. After the repair it hands the signal back to its default action, so
// the parent process sees a run ended by that signal and not an ordinary exit status.
void restoreTerminal(int signal) {
    // The sequence takes the saved title back from the terminal's title stack; the newline ends
    // the unfinished live line so that the shell's prompt starts on a line of its own.
    static const char kRestore[] = "\x1b[23;0t\n";
    // Goes to the descriptor and not through stdio, because the signal may arrive while the
    // interrupted code is in the middle of a stdio call. The 1 taken off leaves out the array's
    // closing zero byte.
    platform::writeAll(kStandardOutput, {kRestore, sizeof kRestore - 1});
    // The default has to be set before the raise; in the other order the signal would come back to
    // this handler.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Returns an empty list when the table is missing or does not parse, with the reason left to
// `error`. The caller needs no separate test, since its size check refuses an empty list too.
std::vector<std::string> englishTexts(std::string* error) {
    if (embedded::stringsTxt.empty()) {
        *error = "the built-in string table is missing";
        return {};
    }
    const auto table = platform::StringTable::parse(embedded::stringsTxt, error);
    return table ? table->block(0) : std::vector<std::string>();
}

} // namespace

int main(int argc, char** argv) {
    // The terminal's character widths and the system's error texts follow the user's locale;
    // numbers are never formatted through it.
    std::setlocale(LC_CTYPE, "");
#ifdef LC_MESSAGES
    // Set apart from the character type because this category is not part of standard C++ and some
    // platforms lack it. The other categories stay in the "C" locale, so a decimal point stays a
    // point in the summary's figures.
    std::setlocale(LC_MESSAGES, "");
#endif
    // Comes before the first write, so help, usage errors and the run's own output all leave in
    // the same stream mode.
    platform::useBinaryStandardStreams();

    cli::Parser p;
    p.setApplicationDescription(kDescription);
    p.addHelpOption();
    p.addVersionOption();
    const cli::Option folder({"d", "folder"},
                             "the game folder to update, created when missing; it plays the "
                             "launcher's folder (default: the current folder)",
                             "dir", ".");
    const cli::Option baseUrl({"u", "base-url"},
                              "the update server's base address, where files.xml lies, ending "
                              "with \"/\" (required)",
                              "url");
    const cli::Option gamePath(
        {"g", "game-path"},
        "the game executable's path inside the folder, as configured in the launcher; data.dat "
        "lies in its folder (default: none, data.dat lies in the game folder itself)",
        "path");
    const cli::Option backup("backup", "empty the folder \"backup\" before a full check, as the "
                                       "launcher's backup switch does");
    const cli::Option fullCheck("full-check",
                                "hash every file that is not marked \"once\", whatever the stamps "
                                "say");
    // The default is text like any given value and passes through the same parsing and range check
    // further down.
    const cli::Option stall("stall-timeout",
                            "a request that receives less than 1 KiB a second for this many "
                            "seconds fails; 0 waits for ever (default: 30)",
                            "seconds", "30");
    const cli::Option progress("progress",
                               "live: a progress line on the terminal; lines: status lines only; "
                               "auto: live when standard output is a terminal (default)",
                               "mode", "auto");
    const cli::Option publicKey(
        "public-key",
        "base64 text of the key that signs files.xml: the list is then taken only with a valid "
        "files.xml.sig, unexpired, and every file is checked by SHA-256; repeat it to trust "
        "several keys (default: none, the list is taken unsigned)",
        "base64");
    const cli::Option quiet({"q", "quiet"}, "only box lines, their causes and the failure line");
    const cli::Option json("json",
                           "one JSON object per line on standard output, ending with a summary");
    p.addOptions(
        {folder, baseUrl, gamePath, backup, fullCheck, stall, progress, publicKey, quiet, json});

    if (!p.parse(platform::commandLineArguments(argc, argv)))
        return usageError(p.errorText());
    // Help and version are answered before the required options are checked, so "qm-update --help"
    // works without --base-url and ends with status 0.
    if (p.isSet("help") || p.isSet("help-all")) {
        writeAll(stdout, p.helpText());
        return kUpToDate;
    }
    if (p.isSet("version")) {
        writeAll(stdout, "qm-update " QM_VERSION "\n");
        return kUpToDate;
    }
    if (!p.positionalArguments().empty())
        return usageError("unexpected argument: " + p.positionalArguments().front());

    const std::string base = p.value(baseUrl);
    // This test also covers the look at the last character below, which is undefined for an empty
    // string.
    if (base.empty())
        return usageError("--base-url is required");
    const cli::Url url = cli::parseUrl(base);
    // Scheme and host are asked for separately, so a relative reference is refused here even if it
    // parses.
    if (!url.valid || url.scheme.empty() || url.host.empty())
        return usageError("--base-url is not an address: " + base);
    // The launcher refuses such an address; a run here must not pass where it would fail.
    if (base.back() != '/')
        return usageError("--base-url must end with \"/\", as the launcher requires: " + base);

    int stallSeconds = 0;
    // Both ends are allowed: 0 turns the limit off and 86400 is one day, while -1 and 86401 end
    // with status 2. The parse comes first, so the range is only tested on a number that was read.
    if (!cli::toInt(p.value(stall), stallSeconds) || stallSeconds < 0 || stallSeconds > 86400)
        return usageError("--stall-timeout wants 0 to 86400 seconds");

    // Has no starting value: each branch below either sets it or returns, and a new branch must do
    // the same.
    update::ProgressMode mode;
    const std::string modeText = p.value(progress);
    if (modeText == "live")
        mode = update::ProgressMode::Live;
    else if (modeText == "lines")
        mode = update::ProgressMode::Lines;
    else if (modeText == "auto")
        mode = platform::isTerminal(kStandardOutput) ? update::ProgressMode::Live
                                                     : update::ProgressMode::Lines;
    else
        return usageError("--progress wants auto, live or lines");
    if (p.isSet(quiet) && p.isSet(json))
        return usageError("--quiet and --json exclude each other");
    // These two override --progress, but only after its text was checked: "--json --progress fast"
    // is still a usage error.
    if (p.isSet(quiet))
        mode = update::ProgressMode::Quiet;
    else if (p.isSet(json))
        mode = update::ProgressMode::Json;

    std::string keys;
    // Repeated options become one text with single spaces between the keys: "A" and "B" give "A
    // B", with no space in front of the first.
    for (const std::string& key : p.values(publicKey))
        keys += (keys.empty() ? "" : " ") + key;
    // Asks whether the option was given, not whether `keys` has text, so an option with an empty
    // value is put to the decoder instead of quietly meaning an unsigned list. Without the option
    // `keys` stays empty.
    if (p.isSet(publicKey) && !signature::decodePublicKeys(keys))
        return usageError("--public-key wants the base64 text of 32 bytes");

    // Needed before the display exists, so that the failures below can still give a JSON reader
    // its closing object.
    const bool jsonOutput = mode == update::ProgressMode::Json;
    std::string error;
    TextList texts(englishTexts(&error));
    // The enumerator serves as an index, so the list must be longer than its value: an index of n
    // needs at least n + 1 texts. A table that is too short stops the run here and not at the
    // first missing text.
    if (texts.size() <= static_cast<int>(StatusText::AllUpToDate))
        return failure("unusable string table: " + error, jsonOutput);

    // The folder is the launcher's folder and the working directory: game files resolve
    // against the latter, data.dat against the former.
    const std::string dir = p.value(folder);
    const std::filesystem::path folderPath = platform::pathFromUtf8(dir);
    std::error_code ec;
    // A folder that already exists is no error for this call. An empty name skips it and leaves
    // `ec` clear, which is why the next test asks for the empty name again.
    if (!dir.empty())
        std::filesystem::create_directories(folderPath, ec);
    // The order matters: `ec` from the creation is looked at before is_directory overwrites it.
    // The last test catches a path that exists but is not a folder.
    if (dir.empty() || ec || !std::filesystem::is_directory(folderPath, ec))
        return failure("cannot use the folder " + dir, jsonOutput);
    // Changes the folder for the whole process, so a relative --folder must not be resolved again
    // after this: "game" would then mean "game/game".
    std::filesystem::current_path(folderPath, ec);
    if (ec)
        return failure("cannot use the folder " + dir, jsonOutput);
    // Read back after the change, which turns a relative name such as "." into a full path. The
    // closing slash is required because file names are appended directly, as with the log file
    // below.
    const std::string appDir = platform::utf8FromPath(std::filesystem::current_path(ec)) + '/';
    const std::string stampPath = InstallStampPath(appDir, p.value(gamePath));
    int64_t stamp = 0;
    if (!ReadInstallStamp(stampPath, stamp))
        return failure("cannot read " + stampPath, jsonOutput);

    // The display keeps a pointer to this loop, and the run works with the display, so they are
    // declared in that order: destruction goes the other way and each outlives its user. The same
    // holds for `texts`, which the settings only point to.
    update::LoopUiThread ui;
    update::TerminalDisplay display(
        mode,
        update::Output{[](const std::string& b) { writeAll(stdout, b); },
                       [](const std::string& b) {
                           // Pushes out pending standard output first, so lines keep their order
                           // when both streams go to the same terminal or file.
                           std::fflush(stdout);
                           writeAll(stderr, b);
                       },
                       [] { return update::TerminalWidth(kStandardOutput); }},
        &ui);
    // A box from outside the run takes the same way as the run's.
    platform::ScopedMessageSink scopedSink(&display);

    DownloadSettings settings;
    settings.baseUrl = base;
    settings.gamePath = p.value(gamePath);
    settings.publicKey = keys;
    settings.backup = p.isSet(backup);
    settings.forceFullCheck = p.isSet(fullCheck);
    settings.texts = &texts;
    settings.appDir = appDir;
    settings.applicationName = "qm-update";
    // As the launcher keeps it: every box with its cause, before the box's line is printed.
    settings.logFile = appDir + "quellmarch.log";
    settings.stallTimeoutSeconds = stallSeconds;
    // The updater never replaces itself: it only tells when the folder's launcher differs from
    // the one the server offers.
    settings.selfUpdate = SelfUpdateMode::Report;

    // Starts as failure, and only an outcome that succeeded changes it.
    int code = kUpdateFailed;
    {
        // Lives in a block of its own, so the run is destroyed before the closing failure line and
        // the return, while the display and the loop still exist.
        Updater run(settings, display, stamp);
        // Stays 0 in Lines and Quiet modes, which have no progress waiting to be drawn. The other
        // two take the display's own spacing, 250 ms for Json and 100 ms for Live, so the ticks
        // match the limits it draws by.
        std::chrono::milliseconds redraw{0};
        if (mode == update::ProgressMode::Json)
            redraw = std::chrono::milliseconds(update::TerminalDisplay::kJsonProgressMs);
        if (mode == update::ProgressMode::Live) {
            redraw = std::chrono::milliseconds(update::TerminalDisplay::kRedrawMs);
            // Set before the run starts, so they are in place before the first live line. The
            // other modes keep the default handling, as they have neither a title nor an open line
            // to put right.
            for (const int signal : kEndSignals)
                std::signal(signal, restoreTerminal);
        }
        // A steady clock, so a change of the system's time during a long download cannot distort
        // the duration or the speed.
        const auto started = std::chrono::steady_clock::now();
        // A refused base address ends the updater at once, after its box.
        if (!run.start())
            return kUpdateFailed;
        // This thread plays the window's thread: the run's events arrive through `ui` and are
        // shown here, with tick() drawing what was held back. The loop goes on until the display
        // has received the run's end.
        ui.run([&] { return display.runEnded(); }, redraw, [&display] { display.tick(); });
        // Comes after the loop, not before: waiting first would keep this thread from handling the
        // events the run sends to it.
        const RunOutcome outcome = run.wait();
        // Has to come before summary(), so the live line has given way to a plain one before the
        // closing line is written.
        display.finish();
        if (outcome.succeeded())
            code = kUpToDate;
        // Only tells the two kinds of success apart; the choice below tests for failure first, so
        // this value has no say in a failed run.
        const bool fetched = outcome.kind == RunOutcome::Kind::Updated;
        // Whole milliseconds, with the rest cut off, then divided to seconds: 2.3456 s becomes
        // 2345 ms and is handed on as 2.345.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        display.summary(code,
                        code != kUpToDate ? "failed"
                        : fetched         ? "updated"
                                          : "up-to-date",
                        static_cast<double>(elapsed.count()) / 1000.0);
    }
    // Json mode is left out because its summary object already carries the result and the exit
    // status. Quiet mode does get this line.
    if (code != kUpToDate && mode != update::ProgressMode::Json)
        writeAll(stderr, "qm-update: the update failed\n");
    return code;
}
