#pragma once
// Runs the qm-publish tool of this build, for tests that need a published web root.
//
//   auto r = testsupport::runPublish({gameDir, webRoot, "--critical", "bin/*"});
//   ASSERT_EQ(r.exitCode, 0) << r.errors;
#include <QByteArray>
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

// The settings resource of a configured launcher copy (tallowin's layout), and `program` with a
// resource block holding it: what qm-publish --self accepts as a launcher.
QByteArray launcherSettingsResource();
QByteArray configuredLauncher(const QByteArray& program);

} // namespace testsupport
