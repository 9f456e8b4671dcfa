// Stand-in for the launcher's start: loads its own embedded settings and data.dat, prints them
// one per line, and ends with exit code 1 when that fails, as the launcher does.
#include "platform/Process.h"
#include "settings/Settings.h"

#include <cstdio>

int main() {
    if (!LoadSettings())
        platform::endProcess(1);
    const Settings& s = GlobalSettings;
    const QString text = QStringLiteral("reserved=%1\nbaseUrl=%2\nshortcutName=%3\ngamePath=%4\n"
                                        "skipShortcut=%5\nbackup=%6\ninstallStamp=%7\nnewsUrl=%8\n"
                                        "publicKey=%9\n")
                             .arg(s.reserved, s.baseUrl, s.shortcutName, s.gamePath,
                                  QLatin1String(s.skipShortcut ? "true" : "false"),
                                  QLatin1String(s.backup ? "true" : "false"),
                                  QString::number(s.installStamp), s.newsUrl, s.publicKey);
    std::fputs(text.toUtf8().constData(), stdout);
    platform::endProcess(0);
}
