// Stand-in for the launcher's start: loads its own embedded settings and data.dat, prints them
// one per line, and ends with exit code 1 when that fails, as the launcher does.
#include "platform/Process.h"
#include "settings/Settings.h"

#include <cstdio>
#include <string>

int main() {
    platform::useBinaryStandardStreams();
    if (!LoadSettings())
        platform::endProcess(1);
    const Settings& s = GlobalSettings;
    const std::string text = "reserved=" + s.reserved + "\nbaseUrl=" + s.baseUrl +
                             "\nshortcutName=" + s.shortcutName + "\ngamePath=" + s.gamePath +
                             "\nskipShortcut=" + (s.skipShortcut ? "true" : "false") +
                             "\nbackup=" + (s.backup ? "true" : "false") +
                             "\ninstallStamp=" + std::to_string(s.installStamp) +
                             "\nnewsUrl=" + s.newsUrl + "\npublicKey=" + s.publicKey + "\n";
    std::fputs(text.c_str(), stdout);
    platform::endProcess(0);
}
