#pragma once
// How an update run ended, for whoever started it: the launcher turns it into its process end,
// the headless updater into its exit status.
#include <cstdint>
#include <string>
#include <utility>

struct RunOutcome {
    enum class Kind {
        UpToDate,             // every file was in place already
        Updated,              // what was missing or different arrived
        Failed,               // see `failure` and `reason`
        SelfUpdateHandedOver, // the new launcher is downloaded and its script started
    };
    enum class Failure {
        None,
        ManifestUnavailable, // files.xml could not be fetched
        ManifestRejected,    // an entry or the "self" element must not be used
        DownloadFailed,      // a request for game files failed; the launcher ends then
        FilesMismatched,     // a file or the manifest arrived incomplete or different
        SelfUpdateFailed,    // the new launcher could not be fetched or put in place
        Error,               // a run-time error, shown in the application's error box
        Stopped,             // the window went away during the run
        // The base address does not end with "/": the box was shown and nothing ran; the front
        // ends then end with code 1.
        BadBaseAddress,
    };

    Kind kind = Kind::Failed;
    Failure failure = Failure::None;
    std::string reason; // the text the player was shown, when there was one
    std::string cause;  // one line for support: the address, status and system or transport error
    // The folder's install stamp after the run: the list's when the run recorded it, else the
    // one the run was given.
    int64_t installStamp = 0;

    static RunOutcome fail(Failure failure, std::string reason = {}) {
        return {Kind::Failed, failure, std::move(reason), {}};
    }
    bool succeeded() const { return kind == Kind::UpToDate || kind == Kind::Updated; }
    // The launcher ends (with code 0) after a failed download, leaving the buttons off.
    bool endsLauncher() const { return failure == Failure::DownloadFailed; }
};
