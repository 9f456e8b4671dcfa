#include "DownloaderThread.h"

#include "engine/CauseLog.h"
#include "engine/DroppedFiles.h"
#include "engine/ListTrust.h"
#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "transfer/Checker.h"
#include "transfer/Directories.h"
#include "transfer/Pipeline.h"
#include "transfer/ProgressText.h"
#include "transfer/Requests.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

using platform::MsgIcon;

namespace {

std::string hexStamp(int64_t stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(stamp));
    return text;
}

} // namespace

TDownloaderThread::TDownloaderThread(const DownloadSettings& settings_, UpdaterEvents& events,
                                     int64_t storedStamp)
    : TTransferThread(settings_, events), backup_(settings_.backup),
      forceFullCheck_(settings_.forceFullCheck), selfUpdate_(settings_.selfUpdate),
      updaterEvents_(events), applicationName_(settings_.applicationName),
      storedStamp_(storedStamp) {}

TDownloaderThread::~TDownloaderThread() {
    // The transport must outlive a run that is still going.
    Terminate();
    Join();
}

void TDownloaderThread::run() {
    RunOutcome outcome = Execute();
    outcome.installStamp = storedStamp_;
    {
        std::lock_guard lock(outcomeMutex_);
        outcome_ = outcome;
    }
    MarkRunEnded();
    updaterEvents_.ended(outcome);
}

// ---- The run ---------------------------------------------------------------------------------

RunOutcome TDownloaderThread::Outcome() const {
    std::lock_guard lock(outcomeMutex_);
    return outcome_;
}

RunOutcome TDownloaderThread::Execute() {
    RunOutcome outcome;
    try {
        outcome = Run();
    } catch (const RunError& error) {
        Message(error.message(), applicationName_, MsgIcon::Error);
        outcome = RunOutcome::fail(RunOutcome::Failure::Error, error.message());
    } catch (const std::exception& error) {
        const std::string text = error.what();
        Message(text, applicationName_, MsgIcon::Error);
        outcome = RunOutcome::fail(RunOutcome::Failure::Error, text);
    }
    if (!outcome.succeeded())
        outcome.cause = cause();
    // A run left by the handler keeps the buttons disabled; the transport goes anyway.
    CloseTransport();
    return outcome;
}

RunOutcome TDownloaderThread::FailRun(RunOutcome::Failure failure, const std::string& text,
                                      const std::string& caption, std::vector<File>& entries) {
    Message(text, caption, MsgIcon::Error);
    ShowStatus(StatusText::UpdateFailed);
    Refresh();
    Finish(entries);
    return RunOutcome::fail(failure, text.empty() ? caption : text);
}

RunOutcome TDownloaderThread::Run() {
    pugi::xml_document doc;
    std::vector<File> entries;
    std::string body;
    const std::string unable = "Unable to download...";
    const bool signedList = !settings().publicKey.empty();
    std::string signatureFile;
    if (!Prepare() || !FetchManifest(body, signedList ? &signatureFile : nullptr)) {
        NoteCause(request().manifestCause);
        return FailRun(RunOutcome::Failure::ManifestUnavailable, std::string(), unable, entries);
    }
    const std::string listError = "Error in XML file!";
    // An error page or a redirect that came in place of the list.
    const std::string statusCause = ListStatusCause();
    if (signedList) {
        // The box is ours: it says what the server answered rather than blame the signature.
        if (!statusCause.empty()) {
            NoteCause(statusCause);
            return FailRun(RunOutcome::Failure::ManifestUnavailable,
                           "The update list could not be fetched: the server answered " +
                               HttpStatusText(request().manifestStatus) + ".",
                           unable, entries);
        }
        // Nothing of the list is read before its signature holds.
        std::string problem = SignatureProblem(settings().publicKey, signatureFile, body);
        // While its publisher changes keys, a list carries a signature by each key in
        // files.xml.sigs; files.xml.sig keeps the one that launchers with a single key read.
        if (!problem.empty() && FetchSignatures(signatureFile, "files.xml.sigs"))
            problem = SignatureProblem(settings().publicKey, signatureFile, body);
        if (!problem.empty()) {
            NoteCause(signatureCause_);
            return FailRun(RunOutcome::Failure::ManifestRejected, problem, listError, entries);
        }
    }
    // Without a key an error page is read as the list, as always: each of its boxes gets the
    // status as its cause.
    if (!statusCause.empty())
        NoteCause(statusCause);
    const pugi::xml_parse_result parsed = ReadManifest(doc, body);
    const ManifestParts parts = SplitManifest(doc);
    int64_t manifestStamp = 0;
    try {
        manifestStamp = ReadStamp(parts.stamp.attribute("timestamp").value());
    } catch (const RunError&) {
        // The box of a broken list took the cause already; the conversion error's box gets it too.
        if (!statusCause.empty() && !parsed)
            NoteCause(statusCause);
        throw;
    }
    const int64_t stored = storedStamp_;
    std::optional<int64_t> vouched;
    if (signedList) {
        vouched = ReadVouchedStamp(
            VouchedStampPath(InstallStampPath(settings().appDir, settings().gamePath)));
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        const std::string problem = AgeProblem(parts.stamp, manifestStamp, *vouched, now);
        if (!problem.empty()) {
            NoteCause(request().manifestUrl + ": stamp " + hexStamp(manifestStamp) +
                      ", expires=\"" + parts.stamp.attribute("expires").value() + "\" at " +
                      std::to_string(now) + "; the last signed list had stamp " +
                      hexStamp(*vouched));
            return FailRun(RunOutcome::Failure::ManifestRejected, problem, listError, entries);
        }
    }
    if (parts.self) {
        if (std::optional<RunOutcome> ended = SelfCheck(parts.self, entries))
            return *ended;
    }
    const std::string problem =
        ReadEntries(parts.firstEntry, bool(parsed), entries, signedList, events());
    if (!problem.empty()) {
        // Nothing is written for a list that could leave the game folder.
        NoteCause("refused the list " + request().manifestUrl);
        return FailRun(RunOutcome::Failure::ManifestRejected, problem, listError, entries);
    }
    const DroppedFiles dropped(parts, entries, stored);

    // A manifest newer than the folder's stamp (or the player's request) hashes every file, and
    // so does a signed one where no signed list vouched for the folder's stamp.
    const bool fullCheck =
        forceFullCheck_ || manifestStamp > stored || (vouched && *vouched != stored);
    if (!CheckAndDownload(entries, fullCheck)) {
        if (Terminated())
            return RunOutcome::fail(RunOutcome::Failure::Stopped);
        // The launcher ends here; the buttons stay off.
        return RunOutcome::fail(RunOutcome::Failure::DownloadFailed,
                                pipeline().current() ? pipeline().current()->path : std::string());
    }
    const RunOutcome outcome =
        RecordStamp(bool(parsed), manifestStamp, vouched, entries.empty(), dropped);
    Finish(entries);
    return outcome;
}

bool TDownloaderThread::Prepare() {
    // Made here, on the run's thread: the window that starts the run does not wait for it.
    if (!transport())
        return false;
    SetSizeLabelVisible(true);
    SetSpeedLabelVisible(true);
    RefreshButtons(false);
    ShowStatus(StatusText::DownloadingList);
    Refresh();
    return true;
}

bool TDownloaderThread::FetchSignatures(std::string& signatures, const char* name) {
    // The list's status and cause stay the ones a failure is named by.
    const int status = request().manifestStatus;
    const std::string cause = request().manifestCause;
    // A signature that cannot be fetched is an empty one: the check refuses it.
    const bool fetched = ::FetchManifest(this, signatures, name);
    if (!fetched)
        signatures.clear();
    // The single signature's answer names a refusal; the one per key is only tried after it.
    if (std::string_view(name) == "files.xml.sig")
        signatureCause_ = !request().manifestCause.empty()
                              ? request().manifestCause
                              : request().url + ": no signature of files.xml by the launcher's key";
    request().manifestStatus = status;
    request().manifestCause = cause;
    return fetched;
}

std::string TDownloaderThread::ListStatusCause() const {
    if (IsSuccessStatus(request().manifestStatus))
        return std::string();
    const int status = request().manifestStatus;
    const std::string hint =
        status >= 300 && status < 400 ? "; launchers do not follow redirects" : "";
    return "the server answered " + HttpStatusText(status) + " for files.xml" + hint + " (" +
           request().manifestCause + ")";
}

bool TDownloaderThread::FetchManifest(std::string& body, std::string* signatureFile) {
    if (!::FetchManifest(this, body))
        return false;
    request().manifestUrl = request().url;
    // An error page has no signature to fetch.
    if (signatureFile && IsSuccessStatus(request().manifestStatus))
        FetchSignatures(*signatureFile, "files.xml.sig");
    fields().SetStatusText(std::string()).SetSpeedText(std::string());
    SetSizeLabelVisible(false);
    SetSpeedLabelVisible(false);
    Refresh();
    return true;
}

pugi::xml_parse_result TDownloaderThread::ReadManifest(pugi::xml_document& doc,
                                                       const std::string& body) {
    const pugi::xml_parse_result parsed = ParseManifest(doc, body);
    // A broken document is still read as far as it goes; its stamp is not recorded.
    if (!parsed)
        Message(parsed.description(), "Error in XML file!", MsgIcon::Error);
    return parsed;
}

bool TDownloaderThread::CheckAndDownload(std::vector<File>& entries, bool fullCheck) {
    if (fullCheck && backup_)
        ResetBackupFolder();
    const int64_t total = CheckFiles(this, entries, fullCheck);
    if (Terminated())
        return false; // the window is going away
    MoveLargeFirst(entries);
    return DownloadFiles(this, entries, total);
}

RunOutcome TDownloaderThread::RecordStamp(bool complete, int64_t manifestStamp,
                                          std::optional<int64_t> vouched, bool nothingFetched,
                                          const DroppedFiles& dropped) {
    // Only a complete manifest whose files all matched is recorded.
    if (!complete || pipeline().digestMismatch()) {
        ShowStatus(StatusText::UpdateFailed);
        Refresh();
        return RunOutcome::fail(RunOutcome::Failure::FilesMismatched,
                                StatusMessage(StatusText::UpdateFailed));
    }
    const std::string path = InstallStampPath(settings().appDir, settings().gamePath);
    // Before the stamp moves on: a run stopped in between deletes them next time. A file that
    // stays is named but fails nothing: the game's files are all in place.
    for (const std::string& problem :
         dropped.Remove({path, VouchedStampPath(path), settings().appDir + CauseLog::kFileName,
                         platform::executablePath()}))
        NoteCause(problem);
    const int64_t stored = storedStamp_;
    // A signed list's stamp also replaces a higher one that no signed list vouched for.
    if (manifestStamp > stored || (vouched && *vouched != stored && manifestStamp != stored)) {
        WriteInstallStamp(path, manifestStamp);
        storedStamp_ = manifestStamp;
    }
    // The age check held the list's stamp to at least the vouched one.
    if (vouched && manifestStamp != *vouched)
        WriteVouchedStamp(VouchedStampPath(path), manifestStamp);
    return {nothingFetched ? RunOutcome::Kind::UpToDate : RunOutcome::Kind::Updated,
            RunOutcome::Failure::None,
            std::string(),
            {}};
}

void TDownloaderThread::Finish(std::vector<File>& entries) {
    CloseTransport();
    SetSizeLabelVisible(false);
    SetSpeedLabelVisible(false);
    fields()
        .SetSizeText(std::string())
        .SetSpeedText(std::string())
        .SetFileMax(1)
        .SetFilePosition(1)
        .SetTotalMax(1)
        .SetTotalPosition(1);
    Refresh();
    SetTaskbarState(platform::TaskbarState::NoProgress);
    RefreshButtons(true);
    entries.clear();
}
