// GoogleTest main for the tests of the Qt-free layers: no application object, no event loop.
// Window calls run where a test spins (testutil::spinUntil, QueueUiThread::runPending).
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-executes the binary so the child starts clean.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
