// The run's log on the way of its events: every box is in the log, with its cause, by the
// time the front end shows it, and each cause reaches the front end right after its box.
#include "engine/LoggedEvents.h"
#include "platform/Files.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The events as a front end receives them; each box also notes the log as it stood then.
class Recorder : public UpdaterEvents {
public:
    explicit Recorder(std::string logPath) : logPath_(std::move(logPath)) {}

    platform::MsgResult show(const platform::MessageRequest& request) override {
        seen.push_back("box " + request.caption);
        logAtBox.push_back(platform::readFile(logPath_).value_or(std::string()));
        return platform::MsgResult::Ok;
    }
    void cause(const std::string& line) override { seen.push_back("cause " + line); }
    int64_t refresh(const RunRefresh& changes) override {
        seen.push_back("status " + changes.statusText.value_or(std::string()));
        return 0;
    }
    void checkProgress(int64_t, bool) override {}
    void fileFetched(const std::string& path, int64_t) override { seen.push_back("file " + path); }
    void buttons(bool) override { seen.push_back("buttons"); }
    void taskbar(platform::TaskbarState) override {}
    void newLauncher(const std::string&) override {}
    void ended(const RunOutcome&) override { seen.push_back("ended"); }

    std::vector<std::string> seen;
    std::vector<std::string> logAtBox;

private:
    std::string logPath_;
};

RunRefresh status(const std::string& text) {
    RunRefresh r;
    r.statusText = text;
    return r;
}

std::vector<std::string> lines(const std::string& path) {
    return testutil::split(platform::readFile(path).value_or(std::string()), '\n', true);
}

TEST(LoggedEvents, EachBoxIsLoggedWithItsCauseBeforeItShowsAndTheCauseFollowsIt) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("quellmarch.log");
    Recorder front(path);
    LoggedEvents events(front, CauseLog(path, CauseLog::kDefaultBound, std::string()));

    // A failure as the run reports it: the cause first, then its box, then the status.
    events.cause("http://h/files.xml: HTTP 404 Not Found");
    events.show({"", "Unable to download...", platform::MsgIcon::Error});
    events.refresh(status("Could not update files"));
    // A box without a cause of its own.
    events.show({"Hashes mismatch!", "data\\a.txt", platform::MsgIcon::Error});
    // A cause that no box takes goes on before the next event.
    events.cause("noted alone");
    events.buttons(true);
    events.cause("at the end");
    events.ended(RunOutcome{});

    EXPECT_EQ(front.seen, (std::vector<std::string>{
                              "box Unable to download...",
                              "cause http://h/files.xml: HTTP 404 Not Found",
                              "status Could not update files",
                              "box data\\a.txt",
                              "cause noted alone",
                              "buttons",
                              "cause at the end",
                              "ended",
                          }));
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ";
    const std::vector<std::string> expected = {
        stamp + "\\[error\\] Unable to download\\.\\.\\. -- cause: http://h/files\\.xml: HTTP "
                "404 Not Found",
        stamp + "\\[error\\] data\\\\a\\.txt: Hashes mismatch!",
        stamp + "cause: noted alone",
        stamp + "cause: at the end",
    };
    const std::vector<std::string> logged = lines(path);
    ASSERT_EQ(logged.size(), expected.size()) << testutil::join(logged, "\n");
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(logged[i], std::regex(expected[i]))) << logged[i];
    // Each box's line was in the file before the box showed: a window closed while it is open
    // has recorded it.
    ASSERT_EQ(front.logAtBox.size(), 2u);
    EXPECT_EQ(front.logAtBox[0], logged[0] + '\n');
    EXPECT_EQ(front.logAtBox[1], logged[0] + '\n' + logged[1] + '\n');
}

TEST(LoggedEvents, WithoutALogTheEventsKeepTheSameOrder) {
    Recorder front("");
    LoggedEvents events(front, std::nullopt);
    events.cause("why");
    events.refresh(status("Checking files"));
    events.cause("disk full");
    events.show({"n = 0", "28", platform::MsgIcon::Error});
    events.fileFetched("a", 1);
    EXPECT_EQ(front.seen, (std::vector<std::string>{"cause why", "status Checking files", "box 28",
                                                    "cause disk full", "file a"}));
}

} // namespace
