// The publisher's file patterns (--critical, --once, --exclude).
#include "Glob.h"

#include <gtest/gtest.h>

#include <string>

TEST(PublishPatterns, MatchNamesAnywhereAndPathsFromTheTop) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.cfg", "config/settings.cfg", true}, // no separator: the name, in any folder
        {"*.cfg", "settings.cfg", true},
        {"*.cfg", "settings.cfg.bak", false},
        {"bin/*", "bin/game.sh", true},   // with a separator: the whole path
        {"bin/*", "bin/sub/tool", false}, // "*" stays inside one name
        {"bin/*", "other/bin/game.sh", false},
        {"bin\\*", "bin/game.sh", true},     // "\" is a separator too
        {"/readme.txt", "readme.txt", true}, // leading "/" anchors a bare name at the top
        {"/readme.txt", "docs/readme.txt", false},
        {"data/**/*.pak", "data/a.pak", true}, // "**/" is zero or more folders
        {"data/**/*.pak", "data/x/y/a.pak", true},
        {"data/**", "data/x/y/a.pak", true},
        {"data/**", "database/a", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"level[0-9].dat", "maps/level7.dat", true},
        {"level[!0-9].dat", "maps/levelx.dat", true},
        {"level[!0-9].dat", "maps/level7.dat", false},
        {"a+b (1).txt", "a+b (1).txt", true}, // other characters are literal
        {"a.txt", "abtxt", false},
        {"Ö*.map", "maps/Ödland.map", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        publish::GlobSet set;
        std::string error;
        ASSERT_TRUE(set.add(c.pattern, &error)) << error;
        EXPECT_EQ(set.matches(c.path), c.matches);
    }
    publish::GlobSet set;
    std::string error;
    EXPECT_FALSE(set.add(std::string(), &error));
    EXPECT_FALSE(error.empty());
}
