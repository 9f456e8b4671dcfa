// GoogleTest main with a Qt application object, so tests can use event loops, timers and
// (for widget tests) real widgets on the offscreen platform.
#include <gtest/gtest.h>

#ifdef QM_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    // Where the tests find the sources and the build, unless the caller says otherwise.
    if (qEnvironmentVariableIsEmpty("QM_SOURCE_DIR"))
        qputenv("QM_SOURCE_DIR", QM_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QM_BINARY_DIR"))
        qputenv("QM_BINARY_DIR", QM_TEST_BINARY_DIR);
#ifdef QM_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-executes the binary so the child starts clean.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
