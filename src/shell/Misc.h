#pragma once
// The desktop shortcut: a launcher file (.desktop) on the user's desktop, plus the application
// entry that docks use to match the launcher's window and taskbar progress.
#include <QString>

#include <optional>

// The desktop id of the launcher: QGuiApplication::desktopFileName and the application entry.
inline const QString kDesktopId = QStringLiteral("quellmarch");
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

// Writes `name`.desktop into the desktop folder (QStandardPaths::DesktopLocation), replacing a
// previous one, and the application entry quellmarch.desktop into the user's applications
// folder. An empty or unusable name writes nothing. Missing folders are not created: a user
// without a desktop folder gets no shortcut. Failures are not fatal; they are logged.
void CreateDesktopIcon(const QString& target, const QString& name, const QString& folder,
                       const QString& description);

// Writes `text` to `path` through a temporary file renamed over it, with the execute bits set.
bool WriteExecutableText(const QString& path, const QString& text);
