#include "NginxSite.h"

#include "StallServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

namespace {

bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

NginxSite::NginxSite(const QString& serverBlock, const std::optional<Tls>& tls, int lifetimeSeconds)
    : tls_(tls.has_value()) {
    const QString nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    port_ = ClosedPort();
    if (nginx.isEmpty() || port_ == 0 || !dir_.isValid()) {
        error_ = QStringLiteral("needs nginx, a free port and a temporary folder");
        return;
    }
    const QString dir = dir_.path();
    // One process (no master), every path in the temporary folder.
    const QString conf =
        QStringLiteral("daemon off;\nmaster_process off;\npid %1/nginx.pid;\n"
                       "error_log %1/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                       "access_log off;\nclient_body_temp_path %1/body;\n"
                       "fastcgi_temp_path %1/fastcgi;\nproxy_temp_path %1/proxy;\n"
                       "uwsgi_temp_path %1/uwsgi;\nscgi_temp_path %1/scgi;\n"
                       "server {\nlisten 127.0.0.1:%2%3;\n%4%5\n}\n}\n")
            .arg(dir, QString::number(port_), tls ? QStringLiteral(" ssl") : QString(),
                 tls ? QStringLiteral("ssl_certificate %1;\nssl_certificate_key %2;\n")
                           .arg(tls->certificate, tls->key)
                     : QString(),
                 serverBlock);
    QFile file(dir + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) != conf.toUtf8().size()) {
        error_ = QStringLiteral("cannot write the configuration");
        return;
    }
    file.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("timeout"),
                   {QStringLiteral("--kill-after=5"), QString::number(lifetimeSeconds), nginx,
                    QStringLiteral("-p"), dir, QStringLiteral("-e"),
                    dir + QStringLiteral("/error.log"), QStringLiteral("-c"),
                    dir + QStringLiteral("/nginx.conf")});
    if (!process_.waitForStarted(10000))
        return;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
        if (accepts(port_)) {
            running_ = true;
            return;
        }
        QThread::msleep(20);
    }
}

NginxSite::~NginxSite() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString NginxSite::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_);
}

QString NginxSite::errorText() {
    QFile log(dir_.path() + QStringLiteral("/error.log"));
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    return error_ + QString::fromLocal8Bit(process_.readAll() + logged);
}

} // namespace e2e
