#include "SelfUpdate.h"

#include "engine/DownloaderThread.h"
#include "engine/FileReplace.h"
#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "engine/ScriptText.h"
#include "engine/UpdateScript.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "transfer/File.h"
#include "transfer/Pipeline.h"
#include "transfer/Requests.h"
#include "transfer/TextConvert.h"

#include <cstring>
#include <filesystem>

namespace {

// Letters, digits and a few marks of ASCII; beyond it letters, marks, digits, connectors and
// dashes: no quotation marks, format characters (direction overrides), separators, symbols or
// broken sequences (which read as U+FFFD, a symbol).
bool isSafeScriptText(const std::string& text) {
    const std::u16string units = platform::utf16FromUtf8(text);
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            u = 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (u >= 0xd800 && u <= 0xdfff) {
            return false; // a lone surrogate
        }
        if (u < 0x80) {
            const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                            (u >= '0' && u <= '9') ||
                            (u != 0 && std::strchr(" -_.+,@=/\\", static_cast<int>(u)) != nullptr);
            if (!ok)
                return false;
            continue;
        }
        if (!IsScriptSafeBeyondAscii(u))
            return false;
    }
    return true;
}

// The file at `path` (relative to the working directory) is the one at `folder` + `path`.
bool sameFile(const std::string& path, const std::string& folder) {
    std::error_code hereError, thereError;
    const std::filesystem::path here =
        std::filesystem::canonical(platform::pathFromUtf8(path), hereError);
    const std::filesystem::path there =
        std::filesystem::canonical(platform::pathFromUtf8(folder + path), thereError);
    return !hereError && !thereError && here == there;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

std::string SelfPathProblem(const std::string& path) {
    if (IsSafeEntryPath(path) && isSafeScriptText(path))
        return std::string();
    return "Invalid path \"" + path +
           "\" of the launcher's new copy: it must be a name inside the launcher's folder made "
           "of letters, digits, spaces and \"-_.+,@=\".";
}

std::optional<RunOutcome> TDownloaderThread::SelfCheck(const pugi::xml_node& self,
                                                       std::vector<File>& entries) {
    const std::string offered = lowerAscii(self.attribute("hash").value());
    if (selfUpdate_ == SelfUpdateMode::Report) {
        // The folder's copy, not this program: only a file inside the folder is looked at,
        // anything else counts as different.
        const std::string path = Utf8ToText(self.attribute("path").value(), events());
        Digest local{};
        const bool current = IsSafeEntryPath(path) && FileExists(path) &&
                             HashFile(LocalPath(path), local, events()) &&
                             DigestToText(local) == offered;
        if (!current)
            updaterEvents_.newLauncher(path);
        return std::nullopt;
    }
    Digest own{};
    // An unreadable executable has shown its box; the zero digest then differs.
    HashFile(platform::executablePath(), own, events());
    if (DigestToText(own) == offered)
        return std::nullopt;
    return UpdateSelf(self, entries);
}

RunOutcome TDownloaderThread::UpdateSelf(const pugi::xml_node& self, std::vector<File>& entries) {
    File entry = ReadEntry(self, events());
    entry.critical = false;
    entry.once = true;
    const std::string path = entry.path;

    // Nothing is fetched for a copy that the script could not name safely.
    std::string problem = EntryProblem(entry, self, !settings().publicKey.empty());
    if (problem.empty())
        problem = SelfPathProblem(path);
    // The copy replaces the launcher and nothing else: another name would let the list put a
    // program anywhere the script reaches.
    if (problem.empty() && path != platform::executableName())
        problem = "Invalid path \"" + path +
                  "\" of the launcher's new copy: it must be the launcher's own name \"" +
                  platform::executableName() + "\".";
    if (!problem.empty()) {
        NoteCause("refused the launcher entry of the list " + request().manifestUrl);
        return FailRun(RunOutcome::Failure::ManifestRejected, problem, "Error in XML file!",
                       entries);
    }

    ShowStatusOf(StatusText::Downloading, path);
    Refresh();

    entries.clear();
    entries.reserve(2);
    entries.push_back(entry);
    entries.push_back(File::End());
    fields().SetTotalPosition(0).SetTotalMax(entry.size);

    // Unlike the game files' single requests, the separators stay encoded ("%2F").
    HttpRequest copy;
    copy.url = settings().baseUrl + PercentEncode(TextToUtf8(LocalPath(path), events()) + ".bz2");
    pipeline().StartPhase(entries.data(), entry.size);
    const bool fetched = FetchFileData(this, copy).ok;

    // Where the pipeline put the copy, relative to the working directory.
    const std::string output = LocalPath(FirstOutputName(path));
    const bool streamEnded = pipeline().current() != entries.data();
    if (!fetched || !streamEnded) {
        // A partial copy, or a whole one followed by a failure, is never left to be used.
        if (pipeline().outputOpen())
            pipeline().CloseOutput(true);
        else if (streamEnded)
            platform::removeFile(output);
        // A cause the pipeline found (a write, a rename) is the root of the failure.
        NoteCause(cause().empty() ? RequestCause(request()) : cause());
        return FailRun(RunOutcome::Failure::SelfUpdateFailed, path, "Unable to download...",
                       entries);
    }
    if (!pipeline().lastDigestMatched()) {
        // The pipeline has shown "Hashes mismatch!".
        platform::removeFile(output);
        ShowStatus(StatusText::UpdateFailed);
        Refresh();
        Finish(entries);
        return RunOutcome::fail(RunOutcome::Failure::SelfUpdateFailed,
                                StatusMessage(StatusText::UpdateFailed));
    }
    CloseTransport();

    // The script works in the launcher's folder; a copy that landed elsewhere (a working
    // directory other than that folder) would leave it without a launcher.
    const std::string folder = platform::executableDir();
    if (!sameFile(output, folder)) {
        platform::removeFile(output);
        return FailRun(RunOutcome::Failure::SelfUpdateFailed,
                       "The new copy \"" + output + "\" is not in the launcher's folder \"" +
                           folder + "\".",
                       "Unable to download...", entries);
    }

    // Never through a link planted at its name. The result of starting it is not checked:
    // without the script the next start updates again.
    if constexpr (platform::kOnWindows) {
        ReplaceFileContents(folder + kUpdateBatName,
                            UpdateBatText(platform::processId(), platform::executableName(), path,
                                          FileExists(path + ".new")),
                            0644);
        // Started by its bare name in its folder, where its lines work: no folder name passes
        // through the command interpreter's parsing.
        platform::startDetached("cmd.exe", {"/d", "/c", kUpdateBatName}, folder);
    } else {
        UpdateShInput script;
        script.folder = folder;
        script.pid = platform::processId();
        script.startTime = ProcessStartTime(script.pid);
        script.oldName = platform::executableName();
        script.newFile = output;
        script.target = LocalPath(path);
        const std::string scriptPath = folder + kUpdateShName;
        ReplaceFileContents(scriptPath, UpdateShText(script), 0644);
        platform::startDetached("/bin/sh", {scriptPath}, folder);
    }
    entries.clear();
    return {RunOutcome::Kind::SelfUpdateHandedOver, RunOutcome::Failure::None, path, {}};
}
