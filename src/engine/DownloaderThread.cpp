#include "DownloaderThread.h"

#include "engine/ListTrust.h"
#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "transfer/Checker.h"
#include "transfer/Directories.h"
#include "transfer/InternalCheck.h"
#include "transfer/Pipeline.h"
#include "transfer/ProgressText.h"
#include "transfer/Requests.h"

#include <QCoreApplication>
#include <QDateTime>

#include <utility>

using platform::MsgIcon;

TDownloaderThread::TDownloaderThread(bool createSuspended, const DownloadSettings& settings_,
                                     platform::TaskbarProgress* const* taskbar_,
                                     int64_t* storedStamp_)
    : TTransferThread(settings_, taskbar_), storedStamp(storedStamp_), backup_(settings_.backup),
      forceFullCheck_(settings_.forceFullCheck) {
    if (!settings.baseUrl.endsWith(QLatin1Char('/'))) {
        platform::showMessage(QStringLiteral("Address is not ending with \"/\"! (Did you use "
                                             "Tallowin?)"),
                              QStringLiteral("Error"), MsgIcon::Error);
        platform::endProcess(1);
    }
    // Subclasses must be created suspended: the run would otherwise start before they are
    // complete.
    if (!createSuspended)
        start();
}

TDownloaderThread::~TDownloaderThread() {
    // Libcurl's global state must outlive a run that is still going.
    Terminate();
    Join();
    if (curlInitialised_)
        curl_global_cleanup();
}

void TDownloaderThread::run() {
    // Here rather than in the constructor: the first call binds libcurl, and the window that
    // creates the thread should not wait for that.
    QM_INTERNAL_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0, "DownloaderThread");
    curlInitialised_ = true;
    const RunOutcome outcome = Execute();
    {
        std::lock_guard lock(outcomeMutex_);
        outcome_ = outcome;
    }
    MarkRunEnded();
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
        platform::showMessage(error.message(), QCoreApplication::applicationName(), MsgIcon::Error);
        outcome = RunOutcome::fail(RunOutcome::Failure::Error, error.message());
    } catch (const std::exception& error) {
        const QString text = QString::fromLocal8Bit(error.what());
        platform::showMessage(text, QCoreApplication::applicationName(), MsgIcon::Error);
        outcome = RunOutcome::fail(RunOutcome::Failure::Error, text);
    }
    if (!outcome.succeeded())
        outcome.cause = cause();
    // A run left by the handler keeps the buttons disabled; the handle goes anyway.
    if (request.curl) {
        curl_easy_cleanup(request.curl);
        request.curl = nullptr;
    }
    return outcome;
}

RunOutcome TDownloaderThread::FailRun(RunOutcome::Failure failure, const QString& text,
                                      const QString& caption, std::vector<File>& entries) {
    platform::showMessage(text, caption, MsgIcon::Error);
    ShowStatus(StatusText::UpdateFailed);
    Refresh();
    Finish(entries);
    return RunOutcome::fail(failure, text.isEmpty() ? caption : text);
}

RunOutcome TDownloaderThread::Run() {
    pugi::xml_document doc;
    std::vector<File> entries;
    QByteArray body;
    const QString unable = QStringLiteral("Unable to download...");
    const bool signedList = !settings.publicKey.isEmpty();
    QByteArray signatureFile;
    if (!Prepare() || !FetchManifest(body, signedList ? &signatureFile : nullptr)) {
        RunOutcome failed =
            FailRun(RunOutcome::Failure::ManifestUnavailable, QString(), unable, entries);
        NoteCause(request.manifestCause);
        return failed;
    }
    const QString listError = QStringLiteral("Error in XML file!");
    if (signedList) {
        // Nothing of the list is read before its signature holds.
        const QString problem = SignatureProblem(settings.publicKey, signatureFile, body);
        if (!problem.isEmpty())
            return FailRun(RunOutcome::Failure::ManifestRejected, problem, listError, entries);
    }
    const pugi::xml_parse_result parsed = ReadManifest(doc, body);
    if (!request.manifestCause.isEmpty()) {
        // An error page or a redirect was read as the list.
        const QString hint = request.manifestStatus >= 300 && request.manifestStatus < 400
                                 ? QStringLiteral("; launchers do not follow redirects")
                                 : QString();
        NoteCause(QStringLiteral("the server answered %1 for files.xml%2 (%3)")
                      .arg(request.manifestStatus)
                      .arg(hint, request.manifestCause));
    }
    const ManifestParts parts = SplitManifest(doc);
    const int64_t manifestStamp = ReadStamp(parts.stamp.attribute("timestamp").value());
    if (signedList) {
        const QString problem =
            AgeProblem(parts.stamp, manifestStamp, storedStamp ? *storedStamp : 0,
                       QDateTime::currentSecsSinceEpoch());
        if (!problem.isEmpty())
            return FailRun(RunOutcome::Failure::ManifestRejected, problem, listError, entries);
    }
    if (parts.self) {
        if (std::optional<RunOutcome> ended = SelfCheck(parts.self, entries))
            return *ended;
    }
    const QString problem = ReadEntries(parts.firstEntry, bool(parsed), entries, signedList);
    if (!problem.isEmpty()) {
        // Nothing is written for a list that could leave the game folder.
        return FailRun(RunOutcome::Failure::ManifestRejected, problem, listError, entries);
    }

    // A manifest newer than the folder's stamp (or the player's request) hashes every file.
    const int64_t stored = storedStamp ? *storedStamp : 0;
    const bool fullCheck = forceFullCheck_ || manifestStamp > stored;
    if (!CheckAndDownload(entries, fullCheck)) {
        if (Terminated())
            return RunOutcome::fail(RunOutcome::Failure::Stopped);
        // The launcher ends here; the buttons stay off.
        return RunOutcome::fail(RunOutcome::Failure::DownloadFailed,
                                pipeline().current() ? pipeline().current()->path : QString());
    }
    const RunOutcome outcome = RecordStamp(bool(parsed), manifestStamp, entries.empty());
    Finish(entries);
    return outcome;
}

bool TDownloaderThread::Prepare() {
    request.curl = curl_easy_init();
    if (!request.curl)
        return false;
    SetSizeLabelVisible(true);
    SetSpeedLabelVisible(true);
    RefreshButtons(false);
    ShowStatus(StatusText::DownloadingList);
    Refresh();
    return true;
}

bool TDownloaderThread::FetchManifest(QByteArray& body, QByteArray* signatureFile) {
    if (!::FetchManifest(this, body))
        return false;
    // A signature that cannot be fetched is an empty one: the check refuses it.
    if (signatureFile && !::FetchManifest(this, *signatureFile, "files.xml.sig"))
        signatureFile->clear();
    fields.SetStatusText(QString()).SetSpeedText(QString());
    SetSizeLabelVisible(false);
    SetSpeedLabelVisible(false);
    Refresh();
    return true;
}

pugi::xml_parse_result TDownloaderThread::ReadManifest(pugi::xml_document& doc,
                                                       const QByteArray& body) {
    const pugi::xml_parse_result parsed = ParseManifest(doc, body);
    // A broken document is still read as far as it goes; its stamp is not recorded.
    if (!parsed)
        platform::showMessage(QString::fromUtf8(parsed.description()),
                              QStringLiteral("Error in XML file!"), MsgIcon::Error);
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
                                          bool nothingFetched) {
    // Only a complete manifest whose files all matched is recorded.
    if (!complete || pipeline().digestMismatch()) {
        ShowStatus(StatusText::UpdateFailed);
        Refresh();
        return RunOutcome::fail(RunOutcome::Failure::FilesMismatched,
                                StatusMessage(StatusText::UpdateFailed));
    }
    if (manifestStamp > (storedStamp ? *storedStamp : 0)) {
        WriteInstallStamp(InstallStampPath(settings.appDir, settings.gamePath), manifestStamp);
        if (storedStamp)
            *storedStamp = manifestStamp;
    }
    return {nothingFetched ? RunOutcome::Kind::UpToDate : RunOutcome::Kind::Updated,
            RunOutcome::Failure::None,
            QString(),
            {}};
}

void TDownloaderThread::Finish(std::vector<File>& entries) {
    if (request.curl) {
        curl_easy_cleanup(request.curl);
        request.curl = nullptr;
    }
    SetSizeLabelVisible(false);
    SetSpeedLabelVisible(false);
    fields.SetSizeText(QString())
        .SetSpeedText(QString())
        .SetFileMax(1)
        .SetFilePosition(1)
        .SetTotalMax(1)
        .SetTotalPosition(1);
    Refresh();
    SetTaskbarState(platform::TaskbarState::NoProgress);
    RefreshButtons(true);
    entries.clear();
}
