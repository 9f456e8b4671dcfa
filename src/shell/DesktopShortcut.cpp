/*
 * Writes freedesktop .desktop files for the launcher: one on the user's desktop and one in the
 * applications folder. Both paths build their text through entryText, which also installs the
 * icon, and save it with WriteExecutableText. Failure leaves the entry unwritten and is at most
 * logged, so callers get no result to check.
 */
#include "DesktopShortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // Covers the C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// Escaping of string values: only the backslash needs it once line breaks are refused.
QString escapeValue(QString value) {
    return value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// The icon the shortcut shows: the compiled-in picture, copied once into the user's icon
// folder so that file managers can read it.
QString launcherIcon() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/icons/hicolor/64x64/apps");
    const QString path = dir + QLatin1Char('/') + kIconName + QStringLiteral(".png");
    QFile source(QStringLiteral(":/form/quellmarch.png"));
    // From here on, each failure falls back to the bare icon name, so the entry still has an Icon
    // value.
    if (!source.open(QIODevice::ReadOnly))
        return kIconName;
    const QByteArray bytes = source.readAll();
    QFile existing(path);
    // An identical copy is left alone, so later runs do not rewrite the file.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return path;
    // Releases the old file before QSaveFile replaces it.
    existing.close();
    QSaveFile out(path);
    // The folder must exist before the open, since QSaveFile puts its temporary file beside the
    // target. The target changes at commit, so no half-written icon appears under its name.
    if (!QDir().mkpath(dir) || !out.open(QIODevice::WriteOnly) ||
        out.write(bytes) != bytes.size() || !out.commit())
        return kIconName;
    return path;
}

} // namespace

// Escapes in two layers: first for the quoted Exec argument, then for the string value that holds
// it. A dollar sign becomes \$ and then \\$; a single backslash becomes two and then four.
QString QuoteExecArgument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar ch : argument) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') ||
            ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A lone percent sign would start a field code such as %f, so it is doubled.
        if (ch == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += ch;
    }
    quoted += QLatin1Char('"');
    return escapeValue(quoted);
}

bool IsUsableShortcutName(const QString& name) {
    // The name becomes a file name, and a slash would point into another folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !hasControlCharacter(name);
}

std::optional<QString> DesktopEntryText(const DesktopEntry& entry) {
    // A line break in a value would start a new line and could add a key of its own, so the whole
    // entry is refused rather than altered.
    for (const QString* field :
         {&entry.name, &entry.exec, &entry.folder, &entry.icon, &entry.comment})
        if (hasControlCharacter(*field))
            return std::nullopt;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeValue(entry.name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + escapeValue(entry.comment) + QLatin1Char('\n');
    // Exec does its own value escaping inside QuoteExecArgument; passing it through escapeValue
    // here would double the backslashes again.
    text += QStringLiteral("Exec=") + QuoteExecArgument(entry.exec) + QLatin1Char('\n');
    text += QStringLiteral("Path=") + escapeValue(entry.folder) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + escapeValue(entry.icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("StartupWMClass=") + kWindowClass + QLatin1Char('\n');
    return text;
}

bool WriteExecutableText(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    // Returning without a commit discards the temporary file and keeps an existing target as it
    // was.
    if (file.write(bytes) != bytes.size())
        return false;
    // Set before the commit, so the file appears under its final name with mode 755 already in
    // place.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
    return file.commit();
}

QString DesktopId(const QString& shortcutName, const QString& executablePath) {
    QString id =
        IsUsableShortcutName(shortcutName) ? shortcutName : QFileInfo(executablePath).fileName();
    // ASCII letters, digits, "-" and "." stay and the rest become "_": "My Game!" gives
    // "My_Game_". Different names can therefore share an id, as "a b" and "a_b" do.
    for (QChar& ch : id)
        if (!(ch.isLetterOrNumber() && ch.unicode() < 0x80) && ch != QLatin1Char('-') &&
            ch != QLatin1Char('.'))
            ch = QLatin1Char('_');
    return id;
}

namespace {

// The entry's text for `name`, or nullopt (logged) when a field would break out of its line.
std::optional<QString> entryText(const QString& target, const QString& name, const QString& folder,
                                 const QString& description) {
    // launcherIcon may write the icon file here, even if the entry is then refused.
    const DesktopEntry entry{name, target, folder, launcherIcon(), description};
    std::optional<QString> text = DesktopEntryText(entry);
    if (!text)
        qWarning("Desktop entry not written: a path holds a control character");
    return text;
}

} // namespace

void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description) {
    // An empty name means no shortcut and passes silently, whereas an unusable one is logged.
    if (name.isEmpty())
        return;
    if (!IsUsableShortcutName(name)) {
        qWarning("Desktop shortcut not written: the shortcut name is not a usable file name");
        return;
    }
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop folder is not created when missing, unlike the applications folder below.
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        return;
    const std::optional<QString> text = entryText(target, name, folder, description);
    if (!text)
        return;
    const QString path = desktop + QLatin1Char('/') + name + QStringLiteral(".desktop");
    if (!WriteExecutableText(path, *text))
        qWarning() << "Desktop shortcut not written:" << path;
}

void CreateApplicationEntry(const QString& desktopId, const QString& target, const QString& name,
                            const QString& folder, const QString& description) {
    // The id becomes the file name and is tested just for being empty, so it should be in the form
    // DesktopId returns. The name goes into the entry's text alone, so it may hold a slash here.
    if (desktopId.isEmpty())
        return;
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    // A fresh account may lack this folder, so it is created; if that fails, nothing is written or
    // logged.
    if (applications.isEmpty() || !QDir().mkpath(applications))
        return;
    const std::optional<QString> text = entryText(target, name, folder, description);
    if (!text)
        return;
    const QString path = applications + QLatin1Char('/') + desktopId + QStringLiteral(".desktop");
    if (!WriteExecutableText(path, *text))
        qWarning() << "Application entry not written:" << path;
}
