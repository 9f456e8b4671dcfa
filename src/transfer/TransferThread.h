#pragma once
// The engine thread as the transfer layer sees it: the state of a download phase and the
// reporting it needs. The engine's TDownloaderThread derives from it and supplies the
// reporting (the refresh onto the window's thread, the message number, label visibility,
// status texts, the taskbar).
#include "engine/DownloadSettings.h"
#include "engine/Fields.h"
#include "platform/TaskbarProgress.h"
#include "transfer/File.h"

#include <QByteArray>
#include <QThread>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class TTransferThread : public QThread {
public:
    TTransferThread(const DownloadSettings& settings, platform::TaskbarProgress* const* taskbar);
    ~TTransferThread() override;
    TTransferThread(const TTransferThread&) = delete;
    TTransferThread& operator=(const TTransferThread&) = delete;

    // Hands the raised `fields` (and pending label changes) to the window and waits until they
    // are shown.
    virtual void Refresh() = 0;
    // The status label's tag: n shows status message n, -n message n followed by a path.
    virtual void SetMessageNumber(int number) = 0;
    virtual void SetSizeLabelVisible(bool visible) = 0;
    virtual void SetSpeedLabelVisible(bool visible) = 0;
    // Entry n of the current language's status texts.
    virtual QString StatusMessage(int number) const = 0;
    // Only when the window has a taskbar interface.
    virtual void SetTaskbarState(platform::TaskbarState state) = 0;

    // The terminate request; the engine sets it only when its object is destroyed while the
    // run is still going.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    // Waits until the run has ended. QThread's own wait() orders nothing that thread checkers
    // can see, so the end of the run is also handed over through a standard mutex.
    void Join();

    DownloadSettings settings;
    platform::TaskbarProgress* const* taskbar;
    int64_t sampleTick = 0;
    int64_t nowTick = 0;
    int64_t tickFrequency = 0;
    File* current = nullptr; // entry being transferred; none until a phase sets it
    int lastBzResult = 0;
    int file = -1; // output file descriptor, -1 when none
    QByteArray requestUrl;
    int64_t received = 0;
    int64_t total = 0;
    int64_t sampleBytes = 0;
    Fields fields;

    // The run's shared easy handle (manifest and batches); owned by the run.
    CURL* curl = nullptr;
    // Where `file` was opened, so a partial output can be removed on failure.
    QByteArray filePath;
    // The open output is the updater's own file under its ".new" name.
    bool fileIsNew = false;
    // Digest outcome of the latest completed stream.
    bool lastDigestMatched = true;
    // Some stream of this run did not match its digest.
    bool digestMismatch = false;

protected:
    // Called by run() as its last step, after the run's last write.
    void MarkRunEnded();

private:
    std::atomic<bool> terminated_{false};
    std::mutex runEnd_;
};

// The settings' stall time-out on a request's handle (after any reset); nothing when it is 0.
inline void ApplyStallTimeout(CURL* handle, const DownloadSettings& settings) {
    if (settings.stallTimeoutSeconds <= 0)
        return;
    const long seconds = settings.stallTimeoutSeconds;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
}
