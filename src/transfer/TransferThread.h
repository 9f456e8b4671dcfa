#pragma once
// The state of a run's transfers and the reporting they need: pending label and bar changes
// handed to the window's thread in one refresh, the status texts, the taskbar. The engine's
// TDownloaderThread derives from it and adds the run itself.
#include "platform/TaskbarProgress.h"
#include "platform/Thread.h"
#include "transfer/HttpTransport.h"
#include "transfer/PendingFields.h"
#include "transfer/StatusText.h"
#include "transfer/TransferSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class StreamPipeline;

// What the latest request left for a failure's cause.
struct RequestState {
    std::string url; // of the latest request
    HttpResult result;
    // The first bytes of the latest response body, for an error page's text.
    std::string bodyStart;
    // The list's request: its HTTP status (0: none) and, when it failed or the status is not
    // 2xx, what went wrong.
    int manifestStatus = 0;
    std::string manifestCause;
};

class TTransferThread : public platform::Thread {
public:
    TTransferThread(const TransferSettings& settings, platform::TaskbarProgress* const* taskbar);
    ~TTransferThread() override;
    TTransferThread(const TTransferThread&) = delete;
    TTransferThread& operator=(const TTransferThread&) = delete;

    // Hands the raised `fields` (and pending label changes) to the window and waits until they
    // are shown.
    void Refresh();
    // The same for the pending label changes and the buttons' new state.
    void RefreshButtons(bool enabled);
    // With the next refresh: the status label shows `text` (its tag the text's number) /
    // `text` followed by `path` (its tag the negative number).
    void ShowStatus(StatusText text);
    void ShowStatusOf(StatusText text, const std::string& path);
    void SetSizeLabelVisible(bool visible);
    void SetSpeedLabelVisible(bool visible);
    // The current language's text.
    std::string StatusMessage(StatusText text) const;
    // At once; only when the window has a taskbar interface.
    void SetTaskbarState(platform::TaskbarState state);

    // Window's thread: apply the raised fields in their fixed order.
    void ApplyFields();

    // The terminate request; the engine sets it only when its object is destroyed while the
    // run is still going.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    // Waits until the run has ended and everything it wrote is visible to the caller.
    void Join();

    // totalBar's maximum as of the latest refresh, read on the window's thread.
    int64_t totalBarMax() const { return totalBarMax_; }

    // The run's HTTP transport, made at the first call; null when it could not be made.
    HttpTransport* transport();
    // Lets the transport and its connections go; the next call to transport() makes a new one.
    void CloseTransport() { transport_.reset(); }

    // This object's downloads: their output and where the phase stands (Pipeline.h).
    StreamPipeline& pipeline() { return *pipeline_; }
    const StreamPipeline& pipeline() const { return *pipeline_; }

    // Records a failure's cause and hands it to the settings' sink.
    void NoteCause(const std::string& text);
    // The first failure cause of the run (one line), empty while nothing failed.
    const std::string& cause() const { return cause_; }

    TransferSettings settings;
    // Bar and label changes raised for the next refresh.
    PendingFields fields;
    RequestState request;

protected:
    // A transfer object on its own runs nothing: the engine's run derives from it.
    void run() override {}
    // Called by run() as its last step, after the run's last write.
    void MarkRunEnded();

private:
    void OnUi(const std::function<void()>& call);
    void ApplyPending();
    void ApplyButtons();

    platform::TaskbarProgress* const* taskbar_;
    std::unique_ptr<HttpTransport> transport_;
    std::unique_ptr<StreamPipeline> pipeline_;
    std::atomic<bool> terminated_{false};
    std::mutex runEnd_;
    // Label changes that take effect with the next refresh, before the fields.
    struct PendingLabels {
        bool tagSet = false;
        int tag = 0;
        bool sizeVisibleSet = false;
        bool sizeVisible = false;
        bool speedVisibleSet = false;
        bool speedVisible = false;
    } pending_;
    int64_t totalBarMax_ = 0;
    bool buttonsEnabled_ = false;
    std::string cause_;
};
