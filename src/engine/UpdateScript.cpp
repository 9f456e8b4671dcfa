#include "UpdateScript.h"

#include "platform/Files.h"
#include "transfer/TextConvert.h"

#include <sstream>
#include <vector>

namespace {

// A name relative to the script's folder: "./" in front, so that no name can pass for an
// option of chmod, mv or rm.
std::string here(const std::string& name) {
    return ShellQuote("./" + name);
}

} // namespace

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char ch : text) {
        if (ch == '\'')
            quoted += "'\\''";
        else
            quoted += ch;
    }
    quoted += '\'';
    return quoted;
}

std::string UpdateShText(const UpdateShInput& in) {
    const std::string oldFile = here(in.oldName);
    const std::string newFile = here(in.newFile);
    const std::string target = here(in.target);
    const std::string self = here(kUpdateShName);
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Written by the launcher: puts its new copy in place once it has ended.\n";
    s += "exec </dev/null >/dev/null 2>&1\n";
    s += "cd " + ShellQuote(in.folder) + " || exit 1\n";
    s += "finish() {\n    rm -f " + self + "\n    exit \"$1\"\n}\n";
    s += "pid=" + std::to_string(in.pid) + "\n";
    s += "start=" + ShellQuote(in.startTime) + "\n";
    // The launcher is the process with this pid and this start time (when known) that is not
    // a zombie.
    s += "running() {\n"
         "    stat=$(cat \"/proc/$pid/stat\" 2>/dev/null) || return 1\n"
         "    set -- ${stat##*\") \"}\n"
         "    [ \"$1\" != Z ] && { [ -z \"$start\" ] || [ \"${20}\" = \"$start\" ]; }\n"
         "}\n";
    s += "waited=0\n";
    s += "while running; do\n";
    s += "    waited=$((waited + 1))\n";
    s += "    [ \"$waited\" -eq " + std::to_string(in.waitTenths) + " ] && kill -TERM \"$pid\"\n";
    // Still there after TERM: leave everything as it is; the next start tries again.
    s += "    [ \"$waited\" -ge " + std::to_string(in.waitTenths + in.graceTenths) +
         " ] && finish 1\n";
    s += "    sleep 0.1\n";
    s += "done\n";
    s += "[ -f " + newFile + " ] || finish 1\n";
    s += "chmod --reference=" + oldFile + " " + newFile + " || chmod u+x " + newFile +
         " || finish 1\n";
    if (in.newFile != in.target)
        s += "mv -f " + newFile + " " + target + " || finish 1\n";
    // A copy that came under another name replaces the old file by removing it.
    s += "[ " + target + " -ef " + oldFile + " ] || rm -f " + oldFile + "\n";
    s += "if command -v setsid >/dev/null; then\n";
    s += "    setsid " + target + " </dev/null >/dev/null 2>&1 &\n";
    s += "else\n";
    s += "    nohup " + target + " </dev/null >/dev/null 2>&1 &\n";
    s += "fi\n";
    s += "finish 0\n";
    return s;
}

std::string UpdateBatText(int64_t pid, const std::string& exeName, const std::string& selfPath,
                          bool newExists) {
    std::string s;
    s += "@echo off\r\n";
    s += "chcp 65001\r\n";
    s += "taskkill /PID " + std::to_string(pid) + "\r\n";
    s += "ping 127.0.0.1 -n 3 > nul\r\n";
    s += "del \"" + TextToUtf8(exeName) + "\"\r\n";
    if (newExists)
        s += "ren \"" + selfPath + ".new\" \"" + selfPath + "\"\r\n";
    s += "start \"\" \"" + selfPath + "\"\r\n";
    s += "del update.bat\r\n";
    return s;
}

std::string ProcessStartTime(int64_t pid) {
    const std::optional<std::string> stat =
        platform::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::string();
    // The command name in parentheses may hold spaces and parentheses: count after the last.
    const size_t close = stat->rfind(") ");
    if (close == std::string::npos)
        return std::string();
    std::istringstream rest(stat->substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    // Field 3 (the state) is the first after the name, so field 22 is the twentieth.
    return fields.size() >= 20 ? fields[19] : std::string();
}
