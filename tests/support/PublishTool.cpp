#include "support/PublishTool.h"

#include <QProcess>

namespace testsupport {

QString publishToolPath() {
    return QStringLiteral(QM_PUBLISH_TOOL);
}

PublishResult runPublish(const QStringList& arguments) {
    PublishResult r;
    QProcess p;
    p.start(publishToolPath(), arguments);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        r.errors = QStringLiteral("qm-publish did not run or did not finish: ") + p.errorString();
        return r;
    }
    r.output = QString::fromUtf8(p.readAllStandardOutput());
    r.errors = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    return r;
}

} // namespace testsupport
