#include "engine/DownloaderThread.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

TEST(EngineStart, BaseAddressWithoutFinalSlashEndsTheProcessWithCodeOne) {
    for (const char* address : {"http://127.0.0.1/updates", ""}) {
        DownloadSettings s;
        s.baseUrl = QString::fromLatin1(address);
        EXPECT_EXIT(
            {
                platform::setMessageSink(nullptr); // boxes go to standard error
                TDownloaderThread thr(true, s, nullptr, nullptr);
            },
            ::testing::ExitedWithCode(1),
            "\\[error\\] Error: Address is not ending with \"/\"! \\(Did you use Tallowin\\?\\)")
            << address;
    }
}
