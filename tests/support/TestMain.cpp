// GoogleTest main for the tests of the Qt-free layers: no application object, no event loop.
// Window calls run where a test spins (testutil::spinUntil, QueueUiThread::runPending).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Where the tests find the sources and the build, unless the caller says otherwise.
    const char* source = std::getenv("QM_SOURCE_DIR");
    if (!source || !*source)
        ::setenv("QM_SOURCE_DIR", QM_TEST_SOURCE_DIR, 1);
    const char* binary = std::getenv("QM_BINARY_DIR");
    if (!binary || !*binary)
        ::setenv("QM_BINARY_DIR", QM_TEST_BINARY_DIR, 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-executes the binary so the child starts clean.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
