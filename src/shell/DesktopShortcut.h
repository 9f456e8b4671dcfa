#pragma once
// The desktop shortcut: a launcher file (.desktop) on the user's desktop, and the application
// entry that docks use to match the launcher's window and taskbar progress.
#include <QString>

#include <optional>

// The name of the launcher's icon file.
inline const QString kIconName = QStringLiteral("quellmarch");
// The class part of the windows' WM_CLASS, which StartupWMClass names.
inline const QString kWindowClass = QStringLiteral("Quellmarch");

struct DesktopEntry {
    QString name;
    QString exec;   // program path, quoted in the file
    QString folder; // working folder
    QString icon;   // icon file or theme name
    QString comment;
};

// The text of a desktop entry, or nullopt when a field holds a control character (it would
// break out of its line).
std::optional<QString> DesktopEntryText(const DesktopEntry& entry);

// One Exec argument: always double-quoted, with ", `, $ and \ escaped and % doubled, then the
// key's own backslash escaping applied.
QString QuoteExecArgument(const QString& argument);

// A shortcut name is usable as a file name: not empty, no "/", no control characters.
bool IsUsableShortcutName(const QString& name);

// The launcher's desktop id (QGuiApplication::desktopFileName, the application entry's file
// name, the taskbar signal's application): the shortcut name where it is usable, otherwise the
// launcher's file name, with every character a desktop id may not hold turned into "_". Two
// games configured with different names keep apart.
QString DesktopId(const QString& shortcutName, const QString& executablePath);

// Writes `name`.desktop into the desktop folder (QStandardPaths::DesktopLocation), replacing a
// previous one. An empty or unusable name writes nothing. A missing desktop folder is not
// created: a user without one gets no shortcut. Failures are not fatal; they are logged.
void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description);

// Writes `desktopId`.desktop into the user's applications folder (made if missing), replacing
// a previous one, named `name`; docks find the launcher's window and progress through it.
// Failures are not fatal; they are logged.
void CreateApplicationEntry(const QString& desktopId, const QString& target, const QString& name,
                            const QString& folder, const QString& description);

// Writes `text` to `path` through a temporary file renamed over it, with the execute bits set.
bool WriteExecutableText(const QString& path, const QString& text);
