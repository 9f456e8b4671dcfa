#include "UpdateScript.h"

#include "transfer/TextConvert.h"

#include <QFile>

namespace {

// A name relative to the script's folder: "./" in front, so that no name can pass for an
// option of chmod, mv or rm.
QByteArray here(const QByteArray& name) {
    return ShellQuote("./" + name);
}

} // namespace

QByteArray ShellQuote(const QByteArray& text) {
    QByteArray quoted = "'";
    for (const char ch : text) {
        if (ch == '\'')
            quoted += "'\\''";
        else
            quoted += ch;
    }
    quoted += '\'';
    return quoted;
}

QByteArray UpdateShText(const UpdateShInput& in) {
    const QByteArray oldFile = here(in.oldName);
    const QByteArray newFile = here(in.newFile);
    const QByteArray target = here(in.target);
    const QByteArray self = here(kUpdateShName);
    QByteArray s;
    s += "#!/bin/sh\n";
    s += "# Written by the launcher: puts its new copy in place once it has ended.\n";
    s += "exec </dev/null >/dev/null 2>&1\n";
    s += "cd " + ShellQuote(in.folder) + " || exit 1\n";
    s += "finish() {\n    rm -f " + self + "\n    exit \"$1\"\n}\n";
    s += "pid=" + QByteArray::number(in.pid) + "\n";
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
    s += "    [ \"$waited\" -eq " + QByteArray::number(in.waitTenths) +
         " ] && kill -TERM \"$pid\"\n";
    // Still there after TERM: leave everything as it is; the next start tries again.
    s += "    [ \"$waited\" -ge " + QByteArray::number(in.waitTenths + in.graceTenths) +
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

QByteArray UpdateBatText(qint64 pid, const QString& exeName, const QByteArray& selfPath,
                         bool newExists) {
    QByteArray s;
    s += "@echo off\r\n";
    s += "chcp 65001\r\n";
    s += "taskkill /PID " + QByteArray::number(pid) + "\r\n";
    s += "ping 127.0.0.1 -n 3 > nul\r\n";
    s += "del \"" + TextToUtf8(exeName) + "\"\r\n";
    if (newExists)
        s += "ren \"" + selfPath + ".new\" \"" + selfPath + "\"\r\n";
    s += "start \"\" \"" + selfPath + "\"\r\n";
    s += "del update.bat\r\n";
    return s;
}

QByteArray ProcessStartTime(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray stat = file.readAll();
    // The command name in parentheses may hold spaces and parentheses: count after the last.
    const qsizetype close = stat.lastIndexOf(") ");
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = stat.mid(close + 2).simplified().split(' ');
    // Field 3 (the state) is the first after the name, so field 22 is the twentieth.
    return fields.size() >= 20 ? fields[19] : QByteArray();
}
