#pragma once
// The state of a run's transfers and the reporting they need: status and progress changes
// gathered for the next refresh, the status texts, the events the run sends its front end. The
// engine's TDownloaderThread derives from it and adds the run itself.
#include "platform/TaskbarProgress.h"
#include "platform/Thread.h"
#include "transfer/HttpTransport.h"
#include "transfer/RunEvents.h"
#include "transfer/StatusText.h"
#include "transfer/TransferSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class StreamPipeline;

// What the latest request left for a failure's cause.
struct RequestState {
    std::string url; // of the latest request
    HttpResult result;
    // The first bytes of the latest response body (kBodyStartBytes), for an error page's text.
    std::string bodyStart;
    // This side did not take the latest response's body: an error page is not the data asked
    // for, and the transport's write failure then says nothing about the player's disk.
    bool bodyRefused = false;
    // The list's request: its HTTP status (0: none) and, when it failed or the status is not
    // 2xx, what went wrong.
    int manifestStatus = 0;
    std::string manifestCause;
    // The list's address, once its answer is in.
    std::string manifestUrl;
};

class TTransferThread : public platform::Thread {
public:
    // `events` is borrowed: it outlives the run.
    TTransferThread(const TransferSettings& settings, RunEvents& events);
    ~TTransferThread() override;
    TTransferThread(const TTransferThread&) = delete;
    TTransferThread& operator=(const TTransferThread&) = delete;

    // The run's settings, as it was made with them.
    const TransferSettings& settings() const { return settings_; }
    // Changes gathered for the next refresh.
    RunRefresh& fields() { return fields_; }
    // What the latest request left for a failure's cause.
    RequestState& request() { return request_; }
    const RequestState& request() const { return request_; }

    // Sends the gathered fields as one refresh (which returns once they are shown) and starts
    // gathering anew.
    void Refresh();
    // Sends the gathered status number and label visibility (the bars and texts wait for the
    // next refresh), then the buttons' new state.
    void RefreshButtons(bool enabled);
    // With the next refresh: the status line shows `text` / `text` followed by `path`.
    void ShowStatus(StatusText text);
    void ShowStatusOf(StatusText text, const std::string& path);
    void SetSizeLabelVisible(bool visible);
    void SetSpeedLabelVisible(bool visible);
    // The current language's text.
    std::string StatusMessage(StatusText text) const;
    // At once.
    void SetTaskbarState(platform::TaskbarState state);
    // A box for the front end to answer.
    platform::MsgResult Message(const std::string& text, const std::string& caption,
                                platform::MsgIcon icon = platform::MsgIcon::None,
                                platform::MsgButtons buttons = platform::MsgButtons::Ok);
    // A file that arrived and matched, for the front end.
    void FileFetched(const std::string& path, int64_t bytes) { events_.fileFetched(path, bytes); }
    RunEvents& events() { return events_; }

    // The terminate request; the engine sets it only when its object is destroyed while the
    // run is still going.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    // Waits until the run has ended and everything it wrote is visible to the caller.
    void Join();

    // The total bar's maximum as of the latest refresh.
    int64_t totalBarMax() const { return totalBarMax_; }

    // The run's HTTP transport, made at the first call; null when it could not be made.
    HttpTransport* transport();
    // Lets the transport and its connections go; the next call to transport() makes a new one.
    void CloseTransport() { transport_.reset(); }

    // This object's downloads: their output and where the phase stands (Pipeline.h).
    StreamPipeline& pipeline() { return *pipeline_; }
    const StreamPipeline& pipeline() const { return *pipeline_; }

    // Records a failure's cause and sends it to the front end.
    void NoteCause(const std::string& text);
    // The first failure cause of the run (one line), empty while nothing failed.
    const std::string& cause() const { return cause_; }

protected:
    // A transfer object on its own runs nothing: the engine's run derives from it.
    void run() override {}
    // Called by run() as its last step, after the run's last write.
    void MarkRunEnded();

private:
    const TransferSettings settings_;
    RunRefresh fields_;
    RequestState request_;
    RunEvents& events_;
    std::unique_ptr<HttpTransport> transport_;
    std::unique_ptr<StreamPipeline> pipeline_;
    std::atomic<bool> terminated_{false};
    std::mutex runEnd_;
    int64_t totalBarMax_ = 0;
    std::string cause_;
};
