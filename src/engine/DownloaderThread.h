#pragma once
// One update run on its own thread: fetch files.xml, read it, choose the check mode, check the
// local files, download what is missing or different, record the manifest's stamp in data.dat
// and hand the window back to the player.
//
// The window makes a new object for every run, passing create-suspended = true, and calls
// start(). Every change to the window's controls is made on the window's thread
// (settings.ui), the engine waiting for each refresh.
#include "engine/DownloadSettings.h"
#include "engine/Fields.h"
#include "platform/TaskbarProgress.h"
#include "transfer/File.h"
#include "transfer/TransferThread.h"

#include <pugixml.hpp>

#include <cstdint>
#include <vector>

class TDownloaderThread : public TTransferThread {
public:
    // Checks the base address (a box and the process end with code 1 when it does not end
    // with "/"); libcurl is initialised when the thread starts. `taskbar` is the address of the
    // window's taskbar pointer (either may be null); `storedStamp` the process-wide install stamp.
    TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                      platform::TaskbarProgress* const* taskbar, int64_t* storedStamp);
    ~TDownloaderThread() override;

    // The run itself.
    void Execute();

    // Window's thread: apply the raised fields in their fixed order / the buttons' state.
    void ApplyFields();
    void ApplyButtons();

    // Engine thread: synchronous refreshes.
    void Refresh() override;
    void RefreshButtons();
    void SetMessageNumber(int number) override;
    void SetSizeLabelVisible(bool visible) override;
    void SetSpeedLabelVisible(bool visible) override;
    QString StatusMessage(int number) const override;
    void SetTaskbarState(platform::TaskbarState state) override;

    // libcurl callbacks of the manifest transfer (user pointer: the thread object).
    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* thread);
    static size_t OnManifestData(char* data, size_t size, size_t count, void* thread);

    int64_t* storedStamp;
    bool buttonsEnabled = false;
    QByteArray manifestBody;

protected:
    void run() override;
    // Stage 4, the self check, for a "self" element standing right after the stamp element,
    // with the run's (still empty) work list. Returns whether the run goes on with the
    // following elements; when it does not, the check has ended the run itself (Finish, or the
    // process on its way out). By default the launcher's: UpdateSelf when the element's digest
    // is not the running executable's (SelfUpdate.cpp).
    virtual bool SelfCheck(const pugi::xml_node& self, std::vector<File>& entries);
    // Downloads the new copy, writes and starts update.sh and asks the main loop to end; after
    // a refused path or a failed download it ends the run through stage 10 (SelfUpdate.cpp).
    void UpdateSelf(const pugi::xml_node& self, std::vector<File>& entries);

    // Stage 10: release the handle, bars full, labels hidden, no taskbar progress, buttons on.
    void Finish(std::vector<File>& entries);
    // A box with the error icon, then status message 3.
    void FailRun(const QString& text, const QString& caption);

private:
    bool curlInitialised_ = false; // by run(), on the engine thread
    void Run();
    void ApplyPending();
    void OnUi(const std::function<void()>& call);

    // Label changes that take effect with the next refresh, before the fields.
    struct PendingLabels {
        bool tagSet = false;
        int tag = 0;
        bool sizeVisibleSet = false;
        bool sizeVisible = false;
        bool speedVisibleSet = false;
        bool speedVisible = false;
    } pending_;
    // totalBar's maximum as of the latest refresh, read on the window's thread.
    int64_t totalBarMax_ = 0;
};

// Moves every entry larger than the single-request limit ahead of the others in one pass;
// the large entries keep their order and the end entry stays last.
void MoveLargeFirst(std::vector<File>& entries);
