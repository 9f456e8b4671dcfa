#include "support/PublishTool.h"

#include "platform/ResourceBlock.h"
#include "settings/SettingsResource.h"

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

QByteArray launcherSettingsResource() {
    SettingsTexts texts;
    texts.baseUrl = QStringLiteral("http://127.0.0.1/game/");
    texts.shortcutSwitch = QStringLiteral("1");
    texts.backupSwitch = QStringLiteral("0");
    texts.gamePath = QStringLiteral("bin/game.sh");
    return EncodeSettingsResource(texts).value_or(QByteArray());
}

QByteArray configuredLauncher(const QByteArray& program) {
    platform::ResourceBlock block;
    block.set(platform::ResourceBlock::RcData, QString::number(kSettingsResourceId),
              launcherSettingsResource());
    return program + block.serialize();
}

} // namespace testsupport
