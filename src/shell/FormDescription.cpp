#include "FormDescription.h"

#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"

#include <QFile>
#include <QFrame>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <stdexcept>
#include <utility>

// The compiled-in resources live in a static library: referencing their initialisers keeps them.
static void initFormResources() {
    Q_INIT_RESOURCE(launcher_form);
    Q_INIT_RESOURCE(form);
}

namespace form {

void initResources() {
    static const bool initialised = (initFormResources(), true);
    Q_UNUSED(initialised);
}

namespace {

QImage picture(const QJsonObject& control, const char* key) {
    const QString path = control.value(QLatin1String(key)).toString();
    if (path.isEmpty())
        return {};
    // The form's pictures are PNG: Qt's own reader only, without loading every image plugin to
    // probe them.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        qWarning("Form picture missing: %s", qPrintable(path));
    return image;
}

QFont fontOf(const QJsonObject& spec, const QFont& base) {
    QFont font = base;
    if (spec.isEmpty())
        return font;
    font.setFamilies(familiesFor(spec.value(QLatin1String("name")).toString()));
    // A character height in pixels, as designed at 96 pixels per inch.
    font.setPixelSize(spec.value(QLatin1String("height")).toInt(11));
    if (spec.value(QLatin1String("quality")).toString() == QLatin1String("ClearType"))
        font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QLabel* makeLabel(QWidget* window, const QJsonObject& c) {
    auto* label = new QLabel(window);
    label->setObjectName(c.value(QLatin1String("name")).toString());
    label->setText(c.value(QLatin1String("caption")).toString());
    label->setTextFormat(Qt::PlainText);
    const QString alignment = c.value(QLatin1String("alignment")).toString();
    label->setAlignment((alignment == QLatin1String("center") ? Qt::AlignHCenter : Qt::AlignLeft) |
                        Qt::AlignTop);
    label->setAutoFillBackground(!c.value(QLatin1String("transparent")).toBool(false));
    const QJsonObject font = c.value(QLatin1String("font")).toObject();
    label->setFont(fontOf(font, window->font()));
    const QJsonArray rgb = font.value(QLatin1String("color")).toArray();
    if (rgb.size() == 3) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt()));
        label->setPalette(palette);
    }
    return label;
}

skin::TALProgressBar* makeBar(QWidget* window, const QJsonObject& c) {
    auto* bar = new skin::TALProgressBar(window);
    bar->setObjectName(c.value(QLatin1String("name")).toString());
    bar->SetBackground(picture(c, "background"));
    bar->SetBar(picture(c, "bar"));
    bar->SetDecoration(picture(c, "decoration"));
    bar->SetPeak(picture(c, "peak"));
    bar->SetMax(c.value(QLatin1String("max")).toInt(100));
    bar->SetPeakX(c.value(QLatin1String("peakOffsetX")).toInt(0));
    bar->SetPeakY(c.value(QLatin1String("peakOffsetY")).toInt(0));
    return bar;
}

skin::TImgBtn* makeButton(QWidget* window, const QJsonObject& c) {
    auto* button = new skin::TImgBtn(window);
    // Named first: the button names itself in its messages about the pictures.
    button->setObjectName(c.value(QLatin1String("name")).toString());
    button->move(c.value(QLatin1String("x")).toInt(), c.value(QLatin1String("y")).toInt());
    button->resize(c.value(QLatin1String("w")).toInt(), c.value(QLatin1String("h")).toInt());
    button->SetAutoSize(c.value(QLatin1String("autoSize")).toBool(false));
    const QImage shown = picture(c, "picture");
    if (!shown.isNull())
        button->Picture().SetPng(shown);
    button->SetOverPict(picture(c, "overPict"));
    button->SetDownPict(picture(c, "downPict"));
    button->SetUpPict(picture(c, "upPict"));
    button->SetDisPict(picture(c, "disPict"));
    return button;
}

} // namespace

int tagOf(const QObject* control) {
    return control ? control->property("Tag").toInt() : 0;
}

void setTagOf(QObject* control, int tag) {
    control->setProperty("Tag", tag);
}

QStringList familiesFor(const QString& face) {
    QStringList families{face};
    families += QFont::substitutes(face);
    return families;
}

namespace {

QJsonObject readDescription(const QString& path) {
    initResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Form description missing");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull())
        throw std::runtime_error("Form description unreadable: " +
                                 error.errorString().toStdString());
    return document.object();
}

Form frameOf(QWidget* window, const QJsonObject& root) {
    Form form;
    form.caption = root.value(QLatin1String("caption")).toString();
    form.clientWidth = root.value(QLatin1String("clientWidth")).toInt();
    form.clientHeight = root.value(QLatin1String("clientHeight")).toInt();
    window->setFont(fontOf(root.value(QLatin1String("font")).toObject(), window->font()));
    form.controlDescriptions = root.value(QLatin1String("controls")).toArray();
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
    for (const QJsonValue& value : std::exchange(form.controlDescriptions, QJsonArray())) {
        const QJsonObject c = value.toObject();
        const QString kind = c.value(QLatin1String("kind")).toString();
        QWidget* control = nullptr;
        if (kind == QLatin1String("label")) {
            control = makeLabel(window, c);
        } else if (kind == QLatin1String("image")) {
            auto* image = new QLabel(window);
            image->setScaledContents(false);
            control = image;
        } else if (kind == QLatin1String("TALProgressBar")) {
            control = makeBar(window, c);
        } else if (kind == QLatin1String("TImgBtn")) {
            control = makeButton(window, c);
        } else if (kind == QLatin1String("panel")) {
            auto* panel = new QFrame(window);
            panel->setFrameShape(QFrame::NoFrame);
            control = panel;
        } else {
            throw std::runtime_error("Form description: unknown control kind " +
                                     kind.toStdString());
        }
        control->setObjectName(c.value(QLatin1String("name")).toString());
        setTagOf(control, c.value(QLatin1String("tag")).toInt(0));
        // Controls that took their size from a picture keep it: a bar follows its background,
        // a self-sizing button the picture it shows.
        bool sized = false;
        if (auto* button = qobject_cast<skin::TImgBtn*>(control))
            sized = button->AutoSize() && !button->Picture().IsEmpty();
        else if (auto* bar = qobject_cast<skin::TALProgressBar*>(control))
            sized = !bar->Background().isNull();
        control->move(c.value(QLatin1String("x")).toInt(), c.value(QLatin1String("y")).toInt());
        if (!sized)
            control->resize(c.value(QLatin1String("w")).toInt(),
                            c.value(QLatin1String("h")).toInt());
        if (!c.value(QLatin1String("visible")).toBool(true))
            control->hide();
        if (!c.value(QLatin1String("enabled")).toBool(true))
            control->setEnabled(false);
        const QString onClick = c.value(QLatin1String("onClick")).toString();
        if (!onClick.isEmpty() && bindClick)
            bindClick(control, onClick);
        form.controls.push_back(control);
    }
}

} // namespace form
