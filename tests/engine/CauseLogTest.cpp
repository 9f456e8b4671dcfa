#include "engine/CauseLog.h"
#include "platform/Files.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream text(platform::readFile(path).value_or(std::string()));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(CauseLog, AppendsTimeStampedLinesAndKeepsTheNewestWithinItsBound) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("quellmarch.log");
    const CauseLog log(path, 4096);
    log.append("http://h/files.xml: Could not resolve host: h");
    log.append("two\nlines");
    std::vector<std::string> got = lines(path);
    ASSERT_EQ(got.size(), 2u);
    const std::regex stamped("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z "
                             "http://h/files\\.xml: Could not resolve host: h$");
    EXPECT_TRUE(std::regex_match(got[0], stamped)) << got[0];
    EXPECT_TRUE(endsWith(got[1], " two lines")) << got[1];

    for (int i = 0; i < 400; ++i)
        log.append("cause " + std::to_string(i));
    EXPECT_LE(std::filesystem::file_size(path), 4096u);
    got = lines(path);
    ASSERT_FALSE(got.empty());
    // Whole lines only, the newest last.
    EXPECT_TRUE(endsWith(got.back(), " cause 399")) << got.back();
    const std::regex whole("Z cause [0-9]+$");
    for (const std::string& line : got)
        EXPECT_TRUE(std::regex_search(line, whole)) << line;
    EXPECT_GT(got.size(), 20u);
}

// A folder that cannot take the line (here: a file stands where the folder should be, which
// holds for root as well) sends it to the fallback, whose folders are made; the user's state
// folder is the default fallback.
TEST(CauseLog, ALogThatCannotBeWrittenGoesToTheFallbackInTheStateFolder) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(platform::writeFileAtomic(dir.filePath("game"), "not a folder"));
    const std::string blocked = dir.filePath("game/quellmarch.log");
    const std::string fallback = dir.filePath("state/quellmarch/quellmarch.log");
    CauseLog(blocked, CauseLog::kDefaultBound, fallback).append("[error] 13: no room");
    const std::vector<std::string> got = lines(fallback);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(endsWith(got[0], "Z [error] 13: no room")) << got[0];
    // Control characters from a server's text never reach the file raw.
    CauseLog(blocked, CauseLog::kDefaultBound, fallback).append("evil\x1b[2Jtext");
    EXPECT_TRUE(endsWith(lines(fallback).back(), " evil\\x1b[2Jtext")) << lines(fallback).back();

    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string saved = state ? state : "";
    ::setenv("XDG_STATE_HOME", dir.filePath("xdg").c_str(), 1);
    EXPECT_EQ(CauseLog::FallbackPath(), dir.filePath("xdg") + "/quellmarch/quellmarch.log");
    // Only an absolute folder counts; otherwise the default under the home folder.
    ::setenv("XDG_STATE_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(CauseLog::FallbackPath(),
              home ? std::string(home) + "/.local/state/quellmarch/quellmarch.log" : std::string());
    if (state)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

} // namespace
