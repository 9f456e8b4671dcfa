#include "engine/CauseLog.h"
#include "platform/Files.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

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

} // namespace
