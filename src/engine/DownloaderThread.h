#pragma once
// One update run on its own thread: fetch files.xml, read it, choose the check mode, check the
// local files, download what is missing or different, record the manifest's stamp in data.dat
// and hand the window back to the player. The run ends with an outcome (RunOutcome.h) for
// whoever started it.
//
// The window makes a new object for every run, passing create-suspended = true, and calls
// start(). Every change to the window's controls is made on the window's thread
// (settings.ui), the engine waiting for each refresh.
#include "engine/DownloadSettings.h"
#include "engine/RunOutcome.h"
#include "platform/TaskbarProgress.h"
#include "transfer/File.h"
#include "transfer/TransferThread.h"

#include <pugixml.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class TDownloaderThread : public TTransferThread {
public:
    // Checks the base address (a box and the process end with code 1 when it does not end
    // with "/"); libcurl is initialised when the thread starts. `taskbar` is the address of the
    // window's taskbar pointer (either may be null); `storedStamp` the process-wide install stamp.
    TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                      platform::TaskbarProgress* const* taskbar, int64_t* storedStamp);
    ~TDownloaderThread() override;

    // The run itself, on the calling thread.
    RunOutcome Execute();
    // How the thread's run ended; meaningful once the thread has finished.
    RunOutcome Outcome() const;

    int64_t* storedStamp;

protected:
    void run() override;
    // The self check, for a "self" element standing right after the stamp element, with the
    // run's (still empty) work list. Returns the run's outcome when the run ends there (the
    // check has then finished it), nothing when the run goes on with the following elements.
    // By default the launcher's: UpdateSelf when the element's digest is not the running
    // executable's (SelfUpdate.cpp).
    virtual std::optional<RunOutcome> SelfCheck(const pugi::xml_node& self,
                                                std::vector<File>& entries);
    // Downloads the new copy, writes and starts update.sh and hands over to it; after a refused
    // path or a failed download it finishes the run (SelfUpdate.cpp).
    RunOutcome UpdateSelf(const pugi::xml_node& self, std::vector<File>& entries);

    // The run's last step: release the handle, bars full, labels hidden, no taskbar progress,
    // buttons on.
    void Finish(std::vector<File>& entries);
    // A box with the error icon, the failed status, then Finish.
    RunOutcome FailRun(RunOutcome::Failure failure, const QString& text, const QString& caption,
                       std::vector<File>& entries);

private:
    RunOutcome Run();
    // The run's steps, in order.
    bool Prepare();
    // With `signatureFile`, files.xml.sig follows files.xml.
    bool FetchManifest(QByteArray& body, QByteArray* signatureFile);
    pugi::xml_parse_result ReadManifest(pugi::xml_document& doc, const QByteArray& body);
    bool CheckAndDownload(std::vector<File>& entries, bool fullCheck);
    RunOutcome RecordStamp(bool complete, int64_t manifestStamp, bool nothingFetched);

    const bool backup_;
    const bool forceFullCheck_;
    bool curlInitialised_ = false; // by run(), on the engine thread
    mutable std::mutex outcomeMutex_;
    RunOutcome outcome_;
};
