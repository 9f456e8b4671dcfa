// End to end with a game of more files than download.php takes in one list: qm-publish writes
// it, nginx + php-fpm serve it, qm-update installs it. A test of its own for its time bound.
#include "UpdateRun.h"
#include "server/ServerTestUtil.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace servertest;
using namespace e2e;

namespace fs = std::filesystem;

// More files than download.php takes in one list: the run splits them into batches the
// endpoint accepts, and every file arrives.
TEST(UpdateE2EManyFiles, AGameOfMoreFilesThanOneBatchTakesInstalls) {
    constexpr int kFiles = 100001;
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string web = tmp.filePath("web");
    const std::string dir = tmp.filePath("player");
    ASSERT_TRUE(write(game, "bin/game.sh", "#!/bin/sh\n"));
    char name[32];
    for (int i = 1; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "d/%06d.txt", i);
        ASSERT_TRUE(write(game, name, std::to_string(i) + "\n")) << name;
    }
    const auto published = testsupport::runPublish({"--stamp", "100", game, web});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    testsupport::NginxServer server(web, 600);
    ASSERT_TRUE(server.isRunning()) << server.errorText();

    const UpdateRun run = runUpdateTool(
        {"--folder", dir, "--base-url", server.baseUrl(), "--game-path", "bin\\game.sh", "--quiet"},
        {}, 240000);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir + "/d")) {
        const std::string stem = entry.path().stem().string();
        ASSERT_EQ(readBytes(entry.path().string()), std::to_string(std::stoi(stem)) + "\n");
        ++count;
    }
    EXPECT_EQ(count, kFiles - 1);
    EXPECT_TRUE(readBytes(dir + "/" + "bin/data.dat") == stampBytes(0x100));
}
