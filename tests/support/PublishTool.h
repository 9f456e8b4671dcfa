#pragma once
// Runs the qm-publish tool of this build, for tests that need a published web root.
//
//   auto r = testsupport::runPublish({gameDir, webRoot, "--critical", "bin/*"});
//   ASSERT_EQ(r.exitCode, 0) << r.errors;
#include <QString>
#include <QStringList>

namespace testsupport {

struct PublishResult {
    int exitCode = -1; // -1: did not run or crashed
    QString output;    // standard output
    QString errors;    // standard error
};

QString publishToolPath();
PublishResult runPublish(const QStringList& arguments);

} // namespace testsupport
