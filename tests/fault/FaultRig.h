#pragma once
// A rig for whole update runs in tests: a game folder as the working directory, a web root
// served by the fault server, a recording window and message sink, and the run itself, whose
// outcome tells whether the launcher would end.
#include "CutProxy.h"
#include "engine/Updater.h"
#include "frontend/ViewEvents.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/FaultServer.h"
#include "support/QueueUiThread.h"
#include "support/RecordingView.h"
#include "support/TestUtil.h"
#include "transfer/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace faulttest {

namespace fs = std::filesystem;

inline std::vector<std::string> englishTexts() {
    const auto bytes = platform::readFile(testutil::sourceDir() + "/resources/strings.txt");
    if (!bytes)
        return {};
    const auto table = platform::StringTable::parse(*bytes);
    return table ? table->block(0) : std::vector<std::string>();
}

// "caption: text", the text cut short and made printable (decoder boxes show raw bytes): its
// first `keep` characters, each one outside printable ASCII shown as ".".
inline std::string boxLine(const platform::MessageRequest& box, int keep = 40) {
    std::string text;
    const std::string& raw = box.text;
    int kept = 0;
    for (size_t i = 0; i < raw.size() && kept < keep;) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte < 0x80) {
            text += byte < 0x20 || byte == 0x7f ? '.' : static_cast<char>(byte);
            ++i;
            ++kept;
            continue;
        }
        // One dot per character (two for one beyond the BMP, as UTF-16 counts it); a byte that
        // starts no well-formed sequence counts as a character of its own.
        const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        bool wellFormed = length > 1 && i + length <= raw.size();
        for (size_t k = 1; wellFormed && k < length; ++k)
            wellFormed = (static_cast<unsigned char>(raw[i + k]) & 0xc0) == 0x80;
        const int units = wellFormed && length == 4 ? 2 : 1;
        for (int u = 0; u < units && kept < keep; ++u, ++kept)
            text += '.';
        i += wellFormed ? length : 1;
    }
    return box.caption + ": " + text;
}

// `pattern` with "." matching every character, line breaks included.
inline std::string dotMatchesEverything(const std::string& pattern) {
    std::string out;
    bool inClass = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
        } else if (inClass) {
            inClass = c != ']';
            out += c;
        } else if (c == '[') {
            inClass = true;
            out += c;
        } else if (c == '.') {
            out += "[\\s\\S]";
        } else {
            out += c;
        }
    }
    return out;
}

inline bool matches(const std::string& pattern, const platform::MessageRequest& box) {
    const std::regex re(dotMatchesEverything(pattern));
    return std::regex_match(box.caption + ": " + box.text, re);
}

// Boxes of a child process, appended to a file as they are shown.
class FileSink : public platform::MessageSink {
public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    platform::MsgResult show(const platform::MessageRequest& request) override {
        std::ofstream file(path_, std::ios::binary | std::ios::app);
        if (file)
            file << boxLine(request, 200) << '\n';
        return platform::defaultAnswer(request.buttons);
    }

private:
    std::string path_;
};

inline std::string tempPath() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

// Shared with the children of death tests (they inherit the environment).
inline std::string runFolder() {
    static const std::string folder = [] {
        const char* set = std::getenv("QM_FAULT_RUN_ID");
        std::string id = set ? set : "";
        if (id.empty()) {
            id = std::to_string(::getpid());
            ::setenv("QM_FAULT_RUN_ID", id.c_str(), 1);
        }
        return tempPath() + "/qm-fault-" + id;
    }();
    return folder;
}

inline void removeTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(fs::path(path), ec);
}

inline bool makePath(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
    return !ec && fs::is_directory(fs::path(path), ec);
}

inline bool setCurrent(const std::string& path) {
    std::error_code ec;
    fs::current_path(fs::path(path), ec);
    return !ec;
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// An update rig: a game folder as the working directory, a web root, the fault server over it,
// a recording window and message sink.
class UpdateRig : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = runFolder() + "/" + info->test_suite_name() + "-" + info->name();
        removeTree(base);
        ASSERT_TRUE(makePath(web()));
        std::error_code ec;
        previous_ = fs::current_path(ec).string();
        faultServer = std::make_unique<testsupport::FaultServer>(web(), 600000);
        ASSERT_NE(faultServer->port(), 0);
    }
    void TearDown() override {
        setCurrent(previous_);
        faultServer.reset();
        removeTree(base);
        std::error_code ec;
        fs::remove(fs::path(runFolder()), ec); // once the last suite's folder is gone
    }

    virtual std::string web() const { return base + "/web"; }
    std::string game() const { return base + "/game"; }
    std::string local(const std::string& manifestPath) const {
        return game() + "/" + LocalPath(manifestPath);
    }
    std::string causeLog() const { return base + "/quellmarch.log"; }
    std::string dataDat() const { return game() + "/data.dat"; }
    std::string packed(const std::string& manifestPath) const {
        return web() + "/" + LocalPath(manifestPath) + ".bz2";
    }

    void freshGame() {
        removeTree(game());
        ASSERT_TRUE(makePath(game()));
        ASSERT_TRUE(setCurrent(game()));
        stamp = 0;
        sink.clear();
        view.log.clear();
        ended = false;
    }

    // One run through `proxy`. `ended` tells whether the launcher would end after it; without
    // `hook` the process ends then, as the launcher does.
    void runUpdate(CutProxy& proxy, bool hook = true) {
        DownloadSettings s;
        s.baseUrl = proxy.baseUrl();
        s.gamePath = "game.sh";
        s.texts = &texts;
        s.appDir = game() + "/";
        // As the launcher does, beside the game folder so that no run counts it as stray.
        s.logFile = causeLog();
        ViewEvents events(view.views(), &ui, &taskbar);
        std::atomic<bool> over{false};
        events.onEnded = [&over](const RunOutcome&) { over = true; };
        Updater thr(s, events, stamp);
        ASSERT_TRUE(thr.start());
        ASSERT_TRUE(testutil::spinUntil([&] { return over.load(); }, 120000));
        testutil::spinUntil([] { return false; }, 20);
        // Joined before the process may end below, so that no finished thread is left behind.
        const RunOutcome outcome = thr.wait();
        stamp = outcome.installStamp;
        ended = outcome.endsLauncher();
        if (ended && !hook)
            platform::endProcess(0);
    }

    // Every file under `folder` (whatever is not a folder), relative to it, sorted.
    static std::vector<std::string> filesUnder(const std::string& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(fs::path(folder), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code statError;
            if (!it->is_directory(statError))
                found.push_back(it->path().lexically_relative(fs::path(folder)).string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string base;
    std::string previous_;
    std::unique_ptr<testsupport::FaultServer> faultServer;
    testsupport::RecordingView view;
    TextList texts{englishTexts()};
    platform::TaskbarProgress* taskbar = &view.taskbar;
    int64_t stamp = 0;
    bool ended = false;
    testsupport::QueueUiThread ui;
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scope{&sink};
};

} // namespace faulttest
