// GoogleTest main for the widget tests: a QApplication on the offscreen platform, so tests can
// use event loops, timers and real widgets.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Where the tests find the sources and the build, unless the caller says otherwise.
    if (qEnvironmentVariableIsEmpty("QM_SOURCE_DIR"))
        qputenv("QM_SOURCE_DIR", QM_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QM_BINARY_DIR"))
        qputenv("QM_BINARY_DIR", QM_TEST_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-executes the binary so the child starts clean.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
