#include "support/NginxServer.h"

#include <QDeadlineTimer>
#include <QUrl>

#include <algorithm>

namespace testsupport {

NginxServer::NginxServer(const QString& webRoot, int lifetimeSeconds, const QString& phpFpm) {
    if (!phpFpm.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QM_PHP_FPM"), phpFpm);
        process_.setProcessEnvironment(environment);
    }
    process_.setProgram(QStringLiteral("bash"));
    process_.setArguments({QStringLiteral(QM_SERVE_LOCAL_SCRIPT), QStringLiteral("--until-eof"),
                           QStringLiteral("--timeout"), QString::number(lifetimeSeconds),
                           QStringLiteral("--"), webRoot});
    process_.start();
    if (!process_.waitForStarted(10000))
        return;
    // The first line on standard output is the base address, printed once nginx answers.
    QByteArray line;
    const QDeadlineTimer deadline(30000);
    while (!process_.canReadLine() && !deadline.hasExpired() &&
           process_.state() == QProcess::Running)
        process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    if (process_.canReadLine())
        line = process_.readLine().trimmed();
    const QUrl url(QString::fromLatin1(line));
    if (url.isValid() && url.scheme() == QLatin1String("http") && url.port() > 0) {
        baseUrl_ = QString::fromLatin1(line);
        port_ = static_cast<quint16>(url.port());
    }
}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::isRunning() const {
    return !baseUrl_.isEmpty() && process_.state() == QProcess::Running;
}

QString NginxServer::errorText() {
    stderr_ += process_.readAllStandardError();
    return QString::fromLocal8Bit(stderr_);
}

void NginxServer::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(15000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace testsupport
