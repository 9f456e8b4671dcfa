#pragma once
// Builds a window's controls from the form description (resources/form/MainWnd.json, compiled
// in as :/form/MainWnd.json, read by the reader both launchers share). Each control becomes a
// child widget named as in the description, with its place, size, Tag, visibility, font, colour
// and pictures.
#include "shell/form/FormReader.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace form {

// The Tag every control carries (a dynamic property "Tag"; 0 when unset).
int tagOf(const QObject* control);
void setTagOf(QObject* control, int tag);

struct Form {
    QString caption;
    int clientWidth = 0;
    int clientHeight = 0;
    // Controls in creation order, which is also their stacking order from bottom to top.
    std::vector<QWidget*> controls;
    // The controls' entries that buildFrame() read and buildControls() has not made yet.
    std::vector<ControlSpec> controlDescriptions;
};

// Called for every control with an "onClick" entry: the handler's name.
using ClickBinder = std::function<void(QWidget* control, const QString& handler)>;

// Reads the description at `path` and creates its controls as children of `window`. Throws
// std::runtime_error on a description that cannot be read.
Form build(QWidget* window, const ClickBinder& bindClick,
           const QString& path = QStringLiteral(":/form/MainWnd.json"));

// Reads the description at `path` for the window alone: caption, client size and font; the
// controls are only read. Throws as build() does.
Form buildFrame(QWidget* window, const QString& path = QStringLiteral(":/form/MainWnd.json"));
// Creates the controls that buildFrame() read, as build() does.
void buildControls(QWidget* window, Form& form, const ClickBinder& bindClick);

// Makes the compiled-in form description and form pictures available (they live in a static
// library); build() does it by itself.
void initResources();

// The font families to ask for when a face name is wanted: the name itself, then what it is
// substituted by (the embedded font under its real family name).
QStringList familiesFor(const QString& face);

} // namespace form
