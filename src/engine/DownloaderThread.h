#pragma once
// The thread of one update run (Updater.h): fetch files.xml, read it, choose the check mode,
// check the local files, download what is missing or different, delete the files the list says
// its releases dropped (DroppedFiles.h), record the manifest's stamp in data.dat (a signed
// list's also as the vouched stamp beside it, Manifest.h) and hand the window back to the
// player, waiting for each refresh the front end shows.
#include "engine/DownloadSettings.h"
#include "engine/DroppedFiles.h"
#include "engine/RunOutcome.h"
#include "engine/UpdaterEvents.h"
#include "transfer/File.h"
#include "transfer/TransferThread.h"

#include <pugixml.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TDownloaderThread : public TTransferThread {
public:
    // Idle until start(); the transport is made when the thread starts. The base address has
    // been checked by the Updater.
    TDownloaderThread(const DownloadSettings& settings, UpdaterEvents& events, int64_t storedStamp);
    ~TDownloaderThread() override;

    // The run itself, on the calling thread.
    RunOutcome Execute();
    // How the thread's run ended; meaningful once the thread has finished.
    RunOutcome Outcome() const;

protected:
    void run() override;
    // Downloads the new copy, writes and starts update.sh and hands over to it; after a refused
    // path or a failed download it finishes the run (SelfUpdate.cpp).
    RunOutcome UpdateSelf(const pugi::xml_node& self, std::vector<File>& entries);

    // The run's last step: release the transport, bars full, labels hidden, no taskbar progress,
    // buttons on.
    void Finish(std::vector<File>& entries);
    // A box with the error icon, the failed status, then Finish.
    RunOutcome FailRun(RunOutcome::Failure failure, const std::string& text,
                       const std::string& caption, std::vector<File>& entries);

private:
    RunOutcome Run();
    // The run's steps, in order.
    bool Prepare();
    // With `signatureFile`, files.xml.sig follows files.xml.
    bool FetchManifest(std::string& body, std::string* signatureFile);
    // Fetches the signature file `name`; false (and `signatures` empty) when that fails.
    bool FetchSignatures(std::string& signatures, const char* name);
    pugi::xml_parse_result ReadManifest(pugi::xml_document& doc, const std::string& body);
    // The cause for a list that came with a status other than 2xx; empty for a 2xx one.
    std::string ListStatusCause() const;
    // The self check, for a "self" element standing right after the stamp element, with the
    // run's (still empty) work list (SelfUpdate.cpp). Replace: UpdateSelf when the element's
    // digest is not the running executable's; its outcome ends the run. Report: the sink hears
    // of a folder copy that differs, and the run goes on (nothing returned).
    std::optional<RunOutcome> SelfCheck(const pugi::xml_node& self, std::vector<File>& entries);
    bool CheckAndDownload(std::vector<File>& entries, bool fullCheck);
    // `vouched`: a signed run's vouched stamp (Manifest.h), which it raises to the list's. A
    // complete run deletes the files `dropped` names first.
    RunOutcome RecordStamp(bool complete, int64_t manifestStamp, std::optional<int64_t> vouched,
                           bool nothingFetched, const DroppedFiles& dropped);

    const bool backup_;
    const bool forceFullCheck_;
    const SelfUpdateMode selfUpdate_;
    UpdaterEvents& updaterEvents_;
    const std::string applicationName_;
    int64_t storedStamp_;
    // Why files.xml.sig was not usable: its failed request, or no signature by the key in it.
    std::string signatureCause_;
    mutable std::mutex outcomeMutex_;
    RunOutcome outcome_;
};
