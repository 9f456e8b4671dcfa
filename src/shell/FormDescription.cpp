/*
 * Turns a form description into live Qt widgets in two stages. The first reads the description and
 * applies the window's font, keeping the control entries in the Form; the second consumes those
 * entries and creates one child widget for each. The stages can run apart, so a window can take
 * its caption and size without making controls. The order matters, because labels start from the
 * window's font. Widgets belong to the window through Qt's parent link, and the Form holds plain
 * pointers to them.
 */
#include "FormDescription.h"

#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"

#include <QFile>
#include <QFrame>
#include <QImageReader>
#include <QLabel>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// The compiled-in resources live in a static library: referencing their initialisers keeps them.
static void initFormResources() {
    // Q_INIT_RESOURCE declares an external function and must be used outside a namespace, hence
    // this global helper.
    Q_INIT_RESOURCE(launcher_form);
    Q_INIT_RESOURCE(form);
}

namespace form {

void initResources() {
    // A function-local static runs the initialisers once, however often this is called.
    static const bool initialised = (initFormResources(), true);
    Q_UNUSED(initialised);
}

namespace {

// Returns a null image both for a role without a picture and for one that fails to load; only the
// second logs a warning, and building goes on.
QImage picture(const ControlSpec& control, const std::string& role) {
    const QString path = QString::fromStdString(pictureOf(control, role));
    if (path.isEmpty())
        return {};
    // The form's pictures are PNG: Qt's own reader only, without loading every image plugin to
    // probe them.
    QImageReader reader(path, "png");
    // With detection left on, the reader would try other formats when the PNG one does not match.
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        qWarning("Form picture missing: %s", qPrintable(path));
    return image;
}

// Without a spec the base font comes back unchanged. Substitutions are looked up at this moment,
// so those registered later do not reach a font made here.
QFont fontOf(const std::optional<FontSpec>& spec, const QFont& base) {
    QFont font = base;
    if (!spec)
        return font;
    font.setFamilies(familiesFor(QString::fromStdString(spec->name)));
    font.setPixelSize(spec->height);
    if (spec->clearType)
        font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QLabel* makeLabel(QWidget* window, const ControlSpec& c) {
    auto* label = new QLabel(window);
    label->setObjectName(QString::fromStdString(c.name));
    label->setText(QString::fromStdString(c.caption));
    // Captions are shown literally, even when they contain something that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((c.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    label->setAutoFillBackground(!c.transparent);
    label->setFont(fontOf(c.font, window->font()));
    if (c.font && c.font->color) {
        const std::array<uint8_t, 3>& rgb = *c.font->color;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(rgb[0], rgb[1], rgb[2]));
        label->setPalette(palette);
    }
    return label;
}

skin::TALProgressBar* makeBar(QWidget* window, const ControlSpec& c) {
    auto* bar = new skin::TALProgressBar(window);
    bar->setObjectName(QString::fromStdString(c.name));
    bar->SetBackground(picture(c, "background"));
    bar->SetBar(picture(c, "bar"));
    bar->SetDecoration(picture(c, "decoration"));
    bar->SetPeak(picture(c, "peak"));
    bar->SetMax(c.max);
    bar->SetPeakX(c.peakOffsetX);
    bar->SetPeakY(c.peakOffsetY);
    return bar;
}

skin::TImgBtn* makeButton(QWidget* window, const ControlSpec& c) {
    auto* button = new skin::TImgBtn(window);
    // Named first: the button names itself in its messages about the pictures.
    button->setObjectName(QString::fromStdString(c.name));
    button->move(c.x, c.y);
    button->resize(c.w, c.h);
    button->SetAutoSize(c.autoSize);
    const QImage shown = picture(c, "picture");
    // A missing picture is not handed over, so Picture() is left alone and buildControls can still
    // see that it is empty and apply the described size.
    if (!shown.isNull())
        button->Picture().SetPng(shown);
    button->SetOverPict(picture(c, "overPict"));
    button->SetDownPict(picture(c, "downPict"));
    button->SetUpPict(picture(c, "upPict"));
    button->SetDisPict(picture(c, "disPict"));
    return button;
}

} // namespace

// A null control and a control without the property both give 0.
int tagOf(const QObject* control) {
    return control ? control->property("Tag").toInt() : 0;
}

void setTagOf(QObject* control, int tag) {
    control->setProperty("Tag", tag);
}

// For a face "A" substituted by "B", the result is "A", "B": the requested name keeps priority.
QStringList familiesFor(const QString& face) {
    QStringList families{face};
    families += QFont::substitutes(face);
    return families;
}

namespace {

FormSpec readDescription(const QString& path) {
    // Must come before the open: the default path points into the compiled-in resources, which are
    // not visible until they are initialised.
    initResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Form description missing");
    return readForm(file.readAll().toStdString());
}

Form frameOf(QWidget* window, FormSpec spec) {
    Form form;
    form.caption = QString::fromStdString(spec.caption);
    form.clientWidth = spec.clientWidth;
    form.clientHeight = spec.clientHeight;
    // Set before any control exists, since makeLabel takes the window's font as its base. The
    // client size is only passed on in the Form; the window is not resized here.
    window->setFont(fontOf(spec.font, window->font()));
    form.controlDescriptions = std::move(spec.controls);
    return form;
}

} // namespace

Form buildFrame(QWidget* window, const QString& path) {
    return frameOf(window, readDescription(path));
}

Form build(QWidget* window, const ClickBinder& bindClick, const QString& path) {
    Form form = buildFrame(window, path);
    buildControls(window, form, bindClick);
    return form;
}

void buildControls(QWidget* window, Form& form, const ClickBinder& bindClick) {
    // The exchange empties the stored list before the first control is made, so a second call
    // creates nothing. If an entry throws, the entries after it are dropped, while the controls
    // already made stay children of the window.
    for (const ControlSpec& c : std::exchange(form.controlDescriptions, {})) {
        QWidget* control = nullptr;
        if (c.kind == "label") {
            control = makeLabel(window, c);
        } else if (c.kind == "image") {
            // Made without a picture; the window's code sets the pixmap later.
            auto* image = new QLabel(window);
            image->setScaledContents(false);
            control = image;
        } else if (c.kind == "TALProgressBar") {
            control = makeBar(window, c);
        } else if (c.kind == "TImgBtn") {
            control = makeButton(window, c);
        } else if (c.kind == "panel") {
            auto* panel = new QFrame(window);
            panel->setFrameShape(QFrame::NoFrame);
            control = panel;
        } else {
            throw std::runtime_error("Form description: unknown control kind " + c.kind);
        }
        control->setObjectName(QString::fromStdString(c.name));
        setTagOf(control, c.tag);
        // Controls that took their size from a picture keep it: a bar follows its background,
        // a self-sizing button the picture it shows.
        bool sized = false;
        // A button described as 100 wide that sizes itself to an 80-wide picture stays 80 wide;
        // without a picture it gets the 100.
        if (auto* button = qobject_cast<skin::TImgBtn*>(control))
            sized = button->AutoSize() && !button->Picture().IsEmpty();
        else if (auto* bar = qobject_cast<skin::TALProgressBar*>(control))
            sized = !bar->Background().isNull();
        control->move(c.x, c.y);
        if (!sized)
            control->resize(c.w, c.h);
        // An explicit hide survives showing the parent window, which would otherwise show its
        // children too.
        if (!c.visible)
            control->hide();
        if (!c.enabled)
            control->setEnabled(false);
        // The binder may be an empty function, and calling that would throw. It gets the control
        // with name, tag and geometry already set.
        if (!c.onClick.empty() && bindClick)
            bindClick(control, QString::fromStdString(c.onClick));
        // Qt puts each new sibling above the earlier ones, so this order matches the stacking
        // order.
        form.controls.push_back(control);
    }
}

} // namespace form
