#include "DownloaderThread.h"

#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "transfer/Checker.h"
#include "transfer/Directories.h"
#include "transfer/InternalCheck.h"
#include "transfer/Pipeline.h"
#include "transfer/ProgressText.h"
#include "transfer/Requests.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

using platform::MsgIcon;

TDownloaderThread::TDownloaderThread(bool createSuspended, const DownloadSettings& settings_,
                                     platform::TaskbarProgress* const* taskbar_,
                                     int64_t* storedStamp_)
    : TTransferThread(settings_, taskbar_), storedStamp(storedStamp_) {
    if (!settings.baseUrl.endsWith(QLatin1Char('/'))) {
        platform::showMessage(QStringLiteral("Address is not ending with \"/\"! (Did you use "
                                             "Tallowin?)"),
                              QStringLiteral("Error"), MsgIcon::Error);
        platform::endProcess(1);
    }
    tickFrequency = platform::tickFrequency;
    ResetDecoderHooks();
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
    Execute();
    MarkRunEnded();
}

// ---- Reporting -------------------------------------------------------------------------------

void TDownloaderThread::OnUi(const std::function<void()>& call) {
    if (settings.ui)
        settings.ui->sync(call);
    else
        call();
}

void TDownloaderThread::ApplyPending() {
    if (pending_.tagSet && settings.statusLabel)
        settings.statusLabel->setTag(pending_.tag);
    if (pending_.sizeVisibleSet && settings.sizeLabel)
        settings.sizeLabel->setVisible(pending_.sizeVisible);
    if (pending_.speedVisibleSet && settings.speedLabel)
        settings.speedLabel->setVisible(pending_.speedVisible);
    pending_.tagSet = pending_.sizeVisibleSet = pending_.speedVisibleSet = false;
}

void TDownloaderThread::ApplyFields() {
    Fields& f = fields;
    if (f.filePositionSet) {
        if (settings.fileBar)
            settings.fileBar->SetPosition(f.filePosition);
        f.filePositionSet = false;
    }
    if (f.fileMaxSet) {
        if (settings.fileBar)
            settings.fileBar->SetMax(f.fileMax);
        f.fileMaxSet = false;
    }
    if (f.totalPositionSet) {
        if (settings.totalBar) {
            settings.totalBar->SetPosition(f.totalPosition);
            // The bar as it stands: a maximum raised in this refresh reaches the taskbar only
            // with the next position change.
            if (taskbar && *taskbar)
                (*taskbar)->SetProgressValue(settings.totalBar->Position(),
                                             settings.totalBar->Max());
        }
        f.totalPositionSet = false;
    }
    if (f.totalMaxSet) {
        if (settings.totalBar)
            settings.totalBar->SetMax(f.totalMax);
        f.totalMaxSet = false;
    }
    if (f.statusTextSet) {
        if (settings.statusLabel)
            settings.statusLabel->setCaption(f.statusText);
        f.statusTextSet = false;
    }
    if (f.sizeTextSet) {
        if (settings.sizeLabel)
            settings.sizeLabel->setCaption(f.sizeText);
        f.sizeTextSet = false;
    }
    if (f.speedTextSet) {
        if (settings.speedLabel)
            settings.speedLabel->setCaption(f.speedText);
        f.speedTextSet = false;
    }
}

void TDownloaderThread::ApplyButtons() {
    if (settings.startButton)
        settings.startButton->SetEnabled(buttonsEnabled);
    if (settings.fullCheckButton)
        settings.fullCheckButton->SetEnabled(buttonsEnabled);
}

void TDownloaderThread::Refresh() {
    OnUi([this] {
        ApplyPending();
        ApplyFields();
        totalBarMax_ = settings.totalBar ? settings.totalBar->Max() : 0;
    });
}

void TDownloaderThread::RefreshButtons() {
    OnUi([this] {
        ApplyPending();
        ApplyButtons();
    });
}

void TDownloaderThread::SetMessageNumber(int number) {
    pending_.tagSet = true;
    pending_.tag = number;
}

void TDownloaderThread::SetSizeLabelVisible(bool visible) {
    pending_.sizeVisibleSet = true;
    pending_.sizeVisible = visible;
}

void TDownloaderThread::SetSpeedLabelVisible(bool visible) {
    pending_.speedVisibleSet = true;
    pending_.speedVisible = visible;
}

QString TDownloaderThread::StatusMessage(int number) const {
    return settings.texts ? settings.texts->at(number) : QString();
}

void TDownloaderThread::SetTaskbarState(platform::TaskbarState state) {
    OnUi([this, state] {
        if (taskbar && *taskbar)
            (*taskbar)->SetProgressState(state);
    });
}

// ---- Manifest transfer -----------------------------------------------------------------------

size_t TDownloaderThread::OnHeaderLine(char* data, size_t size, size_t count, void* thread) {
    auto* thr = static_cast<TDownloaderThread*>(thread);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.find("Content-Length:") == std::string_view::npos)
        return n;
    // The number after the line's first colon, white space skipped.
    size_t at = line.find(':') + 1;
    while (at < n && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < n && (line[at] == '-' || line[at] == '+'))
        negative = line[at++] == '-';
    int64_t length = 0;
    for (; at < n && line[at] >= '0' && line[at] <= '9'; ++at) {
        const int digit = line[at] - '0';
        if (length > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            length = std::numeric_limits<int64_t>::max();
            break;
        }
        length = length * 10 + digit;
    }
    if (negative)
        length = -length;
    thr->fields.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
    thr->Refresh();
    return n;
}

size_t TDownloaderThread::OnManifestData(char* data, size_t size, size_t count, void* thread) {
    auto* thr = static_cast<TDownloaderThread*>(thread);
    const size_t n = size * count;
    thr->manifestBody.append(data, static_cast<qsizetype>(n));
    const auto length = static_cast<int64_t>(thr->manifestBody.size());
    char text[128];
    const int written = std::snprintf(text, sizeof text, "%.1lf MB of %.1f MB",
                                      static_cast<double>(length) * 0.000001,
                                      static_cast<double>(thr->totalBarMax_) * 0.000001);
    thr->fields.SetSizeText(QString::fromLatin1(text, std::max(written, 0)));
    thr->fields.SetFilePosition(length).SetTotalPosition(length);
    thr->nowTick = platform::tickCount();
    // The average since the request began.
    const double seconds =
        static_cast<double>(std::max<int64_t>(thr->nowTick - thr->sampleTick, 1)) /
        static_cast<double>(thr->tickFrequency);
    thr->fields.SetSpeedText(SpeedText(static_cast<double>(length) / seconds));
    thr->Refresh();
    return n;
}

// ---- The run ---------------------------------------------------------------------------------

void TDownloaderThread::Execute() {
    try {
        Run();
    } catch (const RunError& error) {
        platform::showMessage(error.message(), QCoreApplication::applicationName(), MsgIcon::Error);
    } catch (const std::exception& error) {
        platform::showMessage(QString::fromLocal8Bit(error.what()),
                              QCoreApplication::applicationName(), MsgIcon::Error);
    }
    // A run left by the handler keeps the buttons disabled; the handle goes anyway.
    if (curl) {
        curl_easy_cleanup(curl);
        curl = nullptr;
    }
}

void TDownloaderThread::FailRun(const QString& text, const QString& caption) {
    platform::showMessage(text, caption, MsgIcon::Error);
    SetMessageNumber(3);
    fields.SetStatusText(StatusMessage(3));
    Refresh();
}

void TDownloaderThread::Run() {
    // Stage 1, prepare.
    pugi::xml_document doc;
    std::vector<File> entries;
    const QString unable = QStringLiteral("Unable to download...");
    curl = curl_easy_init();
    if (!curl) {
        FailRun(QString(), unable);
        Finish(entries);
        return;
    }
    SetSizeLabelVisible(true);
    SetSpeedLabelVisible(true);
    buttonsEnabled = false;
    RefreshButtons();
    SetMessageNumber(8);
    fields.SetStatusText(StatusMessage(8));
    Refresh();

    // Stage 2, fetch the manifest.
    requestUrl = settings.baseUrl.toUtf8() + "files.xml";
    manifestBody.clear();
    curl_easy_setopt(curl, CURLOPT_URL, requestUrl.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(this));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TDownloaderThread::OnManifestData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TDownloaderThread::OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(this));
    ApplyStallTimeout(curl, settings);
    SetSpeedLabelVisible(true);
    fields.SetSpeedText(QString());
    Refresh();
    sampleTick = platform::tickCount();
    const CURLcode fetched = curl_easy_perform(curl);
    curl_easy_reset(curl);
    if (fetched != CURLE_OK) {
        FailRun(QString(), unable);
        Finish(entries);
        return;
    }
    fields.SetStatusText(QString()).SetSpeedText(QString());
    SetSizeLabelVisible(false);
    SetSpeedLabelVisible(false);
    Refresh();

    // Stage 3, read the manifest.
    const pugi::xml_parse_result parsed = ParseManifest(doc, manifestBody);
    if (!parsed)
        platform::showMessage(QString::fromUtf8(parsed.description()),
                              QStringLiteral("Error in XML file!"), MsgIcon::Error);
    const pugi::xml_node first = doc.document_element().first_child();
    const int64_t manifestStamp = ReadStamp(first.attribute("timestamp").value());
    pugi::xml_node node = first.next_sibling();

    // Stage 4, the self check.
    if (node && std::strcmp(node.name(), "self") == 0) {
        if (!SelfCheck(node, entries))
            return;
        node = node.next_sibling();
    }
    for (; node; node = node.next_sibling()) {
        File entry = ReadEntry(node);
        const QString problem = EntryProblem(entry, node);
        // The element the parser stopped in may be cut off: it is left out, not refused.
        if (!problem.isEmpty() && !parsed && !node.next_sibling())
            break;
        if (!problem.isEmpty()) {
            // Nothing is written for a list that could leave the game folder.
            FailRun(problem, QStringLiteral("Error in XML file!"));
            Finish(entries);
            return;
        }
        entries.push_back(std::move(entry));
    }

    // Stage 5, the check mode.
    const int64_t stored = storedStamp ? *storedStamp : 0;
    const bool fullCheck = settings.forceFullCheck || manifestStamp > stored;

    // Stages 6 to 8: backup reset, check, large files first, download.
    if (fullCheck && settings.backup)
        ResetBackupFolder();
    CheckFiles(this, entries, fullCheck);
    if (Terminated())
        return; // the window is going away
    MoveLargeFirst(entries);
    if (!DownloadFiles(this, entries)) {
        if (!settings.downloadFailed)
            platform::endProcess(0);
        settings.downloadFailed();
        return;
    }

    // Stage 9, record the stamp: only for a complete manifest whose files all matched.
    if (!parsed || digestMismatch) {
        SetMessageNumber(3);
        fields.SetStatusText(StatusMessage(3));
        Refresh();
    } else if (manifestStamp > (storedStamp ? *storedStamp : 0)) {
        WriteInstallStamp(InstallStampPath(settings.appDir, settings.gamePath), manifestStamp);
        if (storedStamp)
            *storedStamp = manifestStamp;
    }

    // Stage 10.
    Finish(entries);
}

void TDownloaderThread::Finish(std::vector<File>& entries) {
    if (curl) {
        curl_easy_cleanup(curl);
        curl = nullptr;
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
    buttonsEnabled = true;
    RefreshButtons();
    entries.clear();
}

void MoveLargeFirst(std::vector<File>& entries) {
    size_t k = 0;
    while (k < entries.size() && entries[k].size > kSingleRequestLimit)
        ++k;
    for (size_t j = k + 1; j < entries.size(); ++j) {
        if (entries[j].size > kSingleRequestLimit) {
            std::swap(entries[k], entries[j]);
            ++k;
        }
    }
}
