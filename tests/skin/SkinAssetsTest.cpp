// The committed skin pictures and the built pack: sizes, places, transparency, and screenshots
// of the window and every control (written to docs/skin/ when QM_UPDATE_SKIN_DOCS is set).
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/PackImage.h"

#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

using namespace skin;

namespace {

// The path starts at the source directory, so the tests read the committed files and not a copy in
// the build tree.
QString skinFile(const QString& name) {
    return QString::fromStdString(testutil::sourceDir()) + QStringLiteral("/resources/skin/") +
           name;
}

// A file that is missing or cannot be decoded gives a null image of size 0 x 0 and no error, so
// the callers' size checks are what catch it.
QImage formPicture(const QString& name) {
    return QImage(skinFile(QStringLiteral("form/") + name));
}

// ASSERT macros need a void function, so a failure here is only recorded: the caller goes on with
// whatever pack Load left behind, and its own checks are likely to fail too.
TPngPack loadPack() {
    QFile file(QStringLiteral(QM_SKIN_PACK));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "build target qm_skin_pack";
    TPngPack pack;
    EXPECT_TRUE(pack.Load(file.readAll().toStdString()));
    return pack;
}

// Nothing is checked here. Callers judge the picture by its size and pixels.
QImage packImage(const TPngPack& pack, int number) {
    QImage image;
    skin::GetImage(pack, number, image);
    return image;
}

// The rectangle is in the coordinates of the background picture, so its top left corner serves
// both as the control's position in the window and as the offset into the background's pixels.
struct Place {
    QString name;
    QRect rect;
};

// Button controls with pictures of their own, at their places in the window.
const std::vector<Place>& formButtons() {
    // Each rectangle is x, y, width, height: CloseBtn is 13 x 11 at (724, 140). The size is also
    // the size its up, over and down pictures must have.
    static const std::vector<Place> places{
        {"CloseBtn", {724, 140, 13, 11}},    {"MinBtn", {705, 162, 13, 11}},
        {"WebsiteBtn", {231, 434, 102, 27}}, {"ForumBtn", {8, 34, 121, 21}},
        {"FbBtn", {451, 434, 102, 27}},      {"CpBtn", {341, 434, 102, 27}},
        {"engBtn", {479, 8, 19, 12}},        {"secondlangBtn", {504, 8, 19, 12}}};
    return places;
}

// The checks and the Window helper below share these places, so the screenshots cannot drift from
// the layout that was tested.
const QRect StartPlace(617, 458, 146, 109), FullCheckPlace(100, 481, 120, 31),
    CancelPlace(100, 518, 120, 31), FilePlace(249, 479, 279, 26), TotalPlace(249, 505, 279, 30);

// The remainder folds both languages onto one layout: 153 % 100 is 53, which gives FullCheckPlace.
// 55 to 57 reach the default, but so would a number outside the known range, so callers must keep
// to 50..57 and 150..157.
QRect packPlace(int number) {
    switch (number % 100) {
    case 50:
    case 51:
        return CancelPlace;
    case 52:
    case 53:
    case 54:
        return FullCheckPlace;
    default:
        return StartPlace;
    }
}

// The mask drops alpha, so white counts however transparent it is: in a picture stored as ARGB32,
// 0x00ffffff is counted just like 0xffffffff.
int pureWhitePixels(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xffffff) == 0xffffff;
    return count;
}

// A button picture must be see-through exactly where the window is: where the background is
// opaque the picture is too (no holes, no light fringes against the key colour), and alpha 0
// only where the background has none.
int seeThroughMismatches(const QImage& picture, const QImage& background, QPoint at) {
    // ARGB32 is not premultiplied, and with one known format the alpha reads the same way whatever
    // format the PNG was decoded to.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            // The picture, moved by its place, must lie wholly inside the background, because
            // QImage::pixel has no meaningful value for a point outside.
            const int b = qAlpha(background.pixel(at.x() + x, at.y() + y));
            // A pixel counts at most once, as the whole condition is one bool. With b = 255, a =
            // 254 counts. With b = 128, a = 0 counts but any a from 1 up passes. With b = 0
            // nothing counts.
            count += (b == 255 && a != 255) || (a == 0 && b != 0);
        }
    }
    return count;
}

} // namespace

TEST(SkinAssets, ThePackHoldsEveryPictureOfBothLanguagesAtItsButtonsSize) {
    const TPngPack pack = loadPack();
    const QImage background = packImage(pack, -1);
    EXPECT_EQ(background.size(), QSize(800, 600));
    EXPECT_TRUE(background.hasAlphaChannel());
    EXPECT_EQ(qAlpha(background.pixel(0, 0)), 0) << "the corner lies outside the shape";
    // An opaque middle matters for the checks below: against a background of alpha 0 throughout,
    // seeThroughMismatches would count nothing for any picture.
    EXPECT_EQ(qAlpha(background.pixel(400, 300)), 255);
    // The second language has the same pictures 100 numbers higher, so the loops visit 50..57 and
    // then 150..157, sixteen pictures in all.
    for (int base : {0, 100}) {
        for (int number = base + 50; number <= base + 57; ++number) {
            SCOPED_TRACE(number);
            const QImage image = packImage(pack, number);
            EXPECT_EQ(image.size(), packPlace(number).size());
            // This compares decoded images and not file bytes, so the pack may encode a PNG
            // differently as long as the picture stays the same.
            EXPECT_EQ(image, QImage(skinFile(QStringLiteral("pack/%1.png").arg(number))))
                << "the pack is built from the committed pictures";
            EXPECT_EQ(pureWhitePixels(image), 0);
            EXPECT_EQ(seeThroughMismatches(image, background, packPlace(number).topLeft()), 0);
        }
    }
    EXPECT_EQ(pureWhitePixels(background), 0);
}

TEST(SkinAssets, FormPicturesFitTheirControlsAndTheBackground) {
    // The background comes from the committed files, so this test does not open the built pack.
    const QImage background(skinFile(QStringLiteral("pack/-1.png")));
    // The alpha checks below read this picture's pixels, so there is no point in going on without
    // it.
    ASSERT_FALSE(background.isNull());
    for (const Place& place : formButtons()) {
        for (const char* state : {"up", "over", "down"}) {
            // Both places are filled in one call: "CloseBtn" and "over" give "CloseBtn_over.png".
            const QString name = QStringLiteral("%1_%2.png").arg(place.name, QLatin1String(state));
            SCOPED_TRACE(name.toStdString());
            const QImage picture = formPicture(name);
            // The test stops here on a wrong size, since the alpha check would then compare pixels
            // beyond the control's place. A missing file stops here too, with its size of 0 x 0.
            ASSERT_EQ(picture.size(), place.rect.size());
            EXPECT_TRUE(picture.hasAlphaChannel());
            EXPECT_EQ(pureWhitePixels(picture), 0);
            EXPECT_EQ(seeThroughMismatches(picture, background, place.rect.topLeft()), 0);
        }
    }
    // The first entry spells out std::pair so that the list's element type can be deduced. The
    // second may then be plain braces.
    for (const auto& [bar, place] : {std::pair{QStringLiteral("file_progress"), FilePlace},
                                     {QStringLiteral("total_progress"), TotalPlace}}) {
        SCOPED_TRACE(bar.toStdString());
        const QImage back = formPicture(bar + QStringLiteral("_background.png"));
        const QImage full = formPicture(bar + QStringLiteral("_bar.png"));
        const QImage decoration = formPicture(bar + QStringLiteral("_decoration.png"));
        const QImage peak = formPicture(bar + QStringLiteral("_peak.png"));
        EXPECT_EQ(back.size(), place.size());
        EXPECT_EQ(full.size(), place.size());
        EXPECT_EQ(decoration.size(), place.size());
        EXPECT_TRUE(decoration.hasAlphaChannel());
        EXPECT_TRUE(peak.hasAlphaChannel());
        // Only an odd width has a middle column: in a picture 5 wide, column 2 has two columns on
        // either side.
        EXPECT_EQ(peak.width() % 2, 1) << "the peak is centred on the bar's edge";
        EXPECT_LE(peak.height(), place.height());
        for (const QImage& image : {back, full, decoration, peak})
            EXPECT_EQ(pureWhitePixels(image), 0);
        // The bar differs from the background only inside the trough, so revealing it leaves
        // the frame around the trough as it was.
        int changedRows = 0;
        // Column 1 stands for the frame at the left of the trough. It is compared row by row over
        // the whole height, but no other column of the frame is looked at.
        for (int y = 0; y < place.height(); ++y)
            changedRows += full.pixel(1, y) != back.pixel(1, y);
        EXPECT_EQ(changedRows, 0);
        // The middle must differ, or a bar picture identical to its background would pass the
        // check above and never show any progress.
        EXPECT_NE(full.pixel(place.width() / 2, place.height() / 2),
                  back.pixel(place.width() / 2, place.height() / 2));
    }
}

namespace {

// A widget that paints one picture: the window's background, or the desk behind it.
class PictureWidget : public QWidget {
public:
    // The widget takes the picture's size, so drawing at (0, 0) covers it exactly. With a null
    // parent it is a top-level widget, otherwise the parent owns it.
    PictureWidget(QWidget* parent, const QImage& image) : QWidget(parent), image_(image) {
        resize(image.size());
    }

protected:
    // The temporary painter lives until the end of the statement, so painting has ended before the
    // handler returns. Where the picture is transparent, the parent's painting shows through.
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

private:
    QImage image_;
};

// RGB32 has no transparency, so whatever is drawn on the desk ends up opaque and can be saved
// without alpha.
QImage desk(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(58, 72, 88));
    g.setColorAt(1, QColor(30, 36, 46));
    // A new QImage has undefined pixels. This fill covers them all before the grid is drawn on
    // top.
    p.fillRect(image.rect(), g);
    // At alpha 14 of 255 a white line moves the colour beneath only about 5 percent of the way to
    // white.
    p.setPen(QColor(255, 255, 255, 14));
    for (int x = 0; x < size.width(); x += 16)
        p.drawLine(x, 0, x, size.height());
    for (int y = 0; y < size.height(); y += 16)
        p.drawLine(0, y, size.width(), y);
    return image;
}

// Only a run with QM_UPDATE_SKIN_DOCS set writes into the source tree, and an empty value counts
// as set. Any other run writes below QM_BINARY_DIR, or below the temporary folder when that is
// unset, and leaves the committed pictures alone.
QString shotFolder() {
    if (qEnvironmentVariableIsSet("QM_UPDATE_SKIN_DOCS"))
        return QString::fromStdString(testutil::sourceDir()) + QStringLiteral("/docs/skin");
    const QString build = qEnvironmentVariable("QM_BINARY_DIR", QDir::tempPath());
    return build + QStringLiteral("/skin-shots");
}

void saveShot(const QImage& image, const QString& name) {
    // mkpath creates missing parents and also succeeds when the folder exists, so each shot can
    // call it without an order among them.
    QDir().mkpath(shotFolder());
    // The conversion drops the alpha channel, which is fine for shots over the opaque desk.
    // Quality 0 asks for the strongest PNG compression; the pixels stay the same, as PNG is
    // lossless.
    EXPECT_TRUE(image.convertToFormat(QImage::Format_RGB32)
                    .save(shotFolder() + QLatin1Char('/') + name, "PNG", 0))
        << name.toStdString();
}

// A control as it paints itself, over nothing (no window background behind it).
QImage rendered(QWidget* control) {
    QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
    // The new image has undefined pixels. Cleared first, it keeps alpha 0 wherever the control
    // paints nothing, so the control can later be drawn over the desk.
    image.fill(Qt::transparent);
    // The default flags would also draw the window background, so only DrawChildren is passed.
    control->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The event goes straight to the button and has been handled when sendEvent returns, so no real
// pointer or event loop is needed. (2, 2) lies inside even the smallest buttons, which are 13 x
// 11.
void enter(TImgBtn* button) {
    const QPointF at(2, 2);
    QEnterEvent event(at, at, button->mapToGlobal(at));
    QCoreApplication::sendEvent(button, &event);
}

// No release is sent, so what is rendered next is the button while held down.
void pressLeft(TImgBtn* button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &event);
}

// The window as the launcher lays it out, built from the committed pictures and the pack.
struct Window {
    // The frame owns the whole tree through Qt's parents: it owns window, which owns the bars,
    // buttons and labels. The raw pointers below are valid just as long as the frame is.
    std::unique_ptr<PictureWidget> frame;
    PictureWidget* window = nullptr;
    // The keys are the names used in the constructor. Looking up an unknown name with [] would
    // insert a null pointer, so a misspelt name in a test crashes rather than fails.
    std::map<QString, TImgBtn*> buttons;
    std::map<QString, QLabel*> labels;
    TALProgressBar* file = nullptr;
    TALProgressBar* total = nullptr;

    // base picks the language: 0 for pictures 50 to 57, 100 for 150 to 157. The background and the
    // form pictures are the same for both.
    Window(const TPngPack& pack, int base, const QString& family) {
        frame = std::make_unique<PictureWidget>(nullptr, desk(QSize(840, 640)));
        window = new PictureWidget(frame.get(), packImage(pack, -1));
        // The 800 x 600 window leaves a border of 20 on each side of the 840 x 640 desk.
        // pixelsNotShown adds the same 20, so the two must change together.
        window->move(20, 20);
        auto bar = [&](const QString& name, QRect place, int peakY) {
            auto* control = new TALProgressBar(window);
            control->SetBackground(formPicture(name + QStringLiteral("_background.png")));
            control->SetBar(formPicture(name + QStringLiteral("_bar.png")));
            control->SetDecoration(formPicture(name + QStringLiteral("_decoration.png")));
            control->SetPeak(formPicture(name + QStringLiteral("_peak.png")));
            control->SetPeakX(-11);
            control->SetPeakY(peakY);
            // Only the position is set. The size is left to the control.
            control->move(place.topLeft());
            return control;
        };
        file = bar(QStringLiteral("file_progress"), FilePlace, -1);
        total = bar(QStringLiteral("total_progress"), TotalPlace, 0);
        // Both groups of buttons go through here, so each one ends up in the map under its own
        // object name.
        auto button = [&](const QString& name, QRect place) {
            auto* control = new TImgBtn(window);
            control->setObjectName(name);
            control->setGeometry(place);
            control->SetAutoSize(true);
            buttons[name] = control;
            return control;
        };
        for (const Place& place : formButtons()) {
            TImgBtn* control = button(place.name, place.rect);
            const QImage up = formPicture(place.name + QStringLiteral("_up.png"));
            control->SetUpPict(up);
            control->SetOverPict(formPicture(place.name + QStringLiteral("_over.png")));
            control->SetDownPict(formPicture(place.name + QStringLiteral("_down.png")));
            // Picture() is the picture on show, the one pixelsNotShown compares with the shot, so
            // it is set here along with the three state pictures.
            control->Picture().SetPng(up);
            // The suffix catches secondlangBtn but not engBtn, which is therefore named itself.
            // Hidden buttons stay in the map, because the sheet of button states still draws them.
            if (place.name == QLatin1String("ForumBtn") ||
                place.name.endsWith(QLatin1String("langBtn")) ||
                place.name == QLatin1String("engBtn"))
                control->hide();
        }
        // The numbers are those of the first language and base is added to them: StartBtn's over
        // picture is 57, or 157 with base 100. CancelBtn uses 50 both as disabled and as normal
        // picture.
        const struct {
            const char* name;
            QRect place;
            int disabled, up, over;
        } packButtons[] = {{"CancelBtn", CancelPlace, 50, 50, 51},
                           {"FullCheckBtn", FullCheckPlace, 52, 53, 54},
                           {"StartBtn", StartPlace, 55, 56, 57}};
        for (const auto& b : packButtons) {
            TImgBtn* control = button(QLatin1String(b.name), b.place);
            control->SetDisPict(packImage(pack, base + b.disabled));
            control->SetUpPict(packImage(pack, base + b.up));
            // Buttons from the pack use their up picture for down as well, so on the sheet pressed
            // may look like normal for them.
            control->SetDownPict(packImage(pack, base + b.up));
            control->SetOverPict(packImage(pack, base + b.over));
            // The up picture is on show at first although a disabled one is set, so a later
            // setEnabled(false) has to change the picture itself. The test checks that for
            // StartBtn.
            control->Picture().Assign(&control->UpPict());
        }
        auto label = [&](const QString& name, QRect place, QColor colour, int pixels,
                         Qt::Alignment align) {
            auto* control = new QLabel(window);
            control->setGeometry(place);
            QFont font(family);
            // A size in pixels keeps the text the same size whatever the screen's resolution,
            // which a size in points would not.
            font.setPixelSize(pixels);
            control->setFont(font);
            // palette() gives a read-only reference, so a copy is changed and set back.
            QPalette palette = control->palette();
            palette.setColor(QPalette::WindowText, colour);
            control->setPalette(palette);
            control->setAlignment(align | Qt::AlignVCenter);
            labels[name] = control;
        };
        const QColor dim(117, 119, 115), bright(135, 138, 133);
        label(QStringLiteral("downloadStatus"), {278, 468, 233, 12}, dim, 11, Qt::AlignHCenter);
        label(QStringLiteral("lblStatus"), {225, 535, 344, 15}, bright, 11, Qt::AlignHCenter);
        label(QStringLiteral("speedStatus"), {548, 468, 51, 12}, dim, 11, Qt::AlignLeft);
        label(QStringLiteral("fileProgress"), {536, 485, 69, 11}, dim, 9, Qt::AlignLeft);
        label(QStringLiteral("totalProgress"), {536, 514, 79, 11}, dim, 9, Qt::AlignLeft);
    }

    // grab paints the frame and its children without the window ever being shown on a screen.
    QImage shot() const { return frame->grab().toImage(); }
};

// Every opaque pixel of the button's shown picture appears in the shot at the button's place.
int pixelsNotShown(const QImage& shot, const TImgBtn* button) {
    // Only fully opaque pixels can be compared, since the others are blended with what lies behind
    // them. The shot's pixels read as alpha 255 too, so whole values can be compared.
    const QImage picture = button->Picture().Image().convertToFormat(QImage::Format_ARGB32);
    // pos() counts from the window, and 20 is the window's own offset in the frame. This takes one
    // shot pixel per widget unit, that is a device pixel ratio of 1.
    const QPoint at = button->pos() + QPoint(20, 20);
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            count += qAlpha(picture.pixel(x, y)) == 255 &&
                     shot.pixel(at.x() + x, at.y() + y) != picture.pixel(x, y);
    return count;
}

QString cinzel() {
    const int id =
        QFontDatabase::addApplicationFont(QString::fromStdString(testutil::sourceDir()) +
                                          QStringLiteral("/resources/fonts/Cinzel-Regular.ttf"));
    // When the font cannot be loaded the id is -1 and the list is empty, so the shots fall back to
    // the generic serif family instead of failing.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QStringLiteral("serif") : families.front();
}

} // namespace

TEST(SkinScreenshots, TheWindowInBothLanguagesAndEveryControlInEveryState) {
    const TPngPack pack = loadPack();
    const QString family = cinzel();

    // English, during an update: Start and Full check disabled, the pointer on a link.
    Window english(pack, 0, family);
    english.file->SetPosition(62);
    english.total->SetPosition(37);
    english.buttons["StartBtn"]->setEnabled(false);
    english.buttons["FullCheckBtn"]->setEnabled(false);
    enter(english.buttons["WebsiteBtn"]);
    english.labels["downloadStatus"]->setText(QStringLiteral("34.21 MB / 55.12 MB"));
    english.labels["speedStatus"]->setText(QStringLiteral("2.4 MB/s"));
    english.labels["lblStatus"]->setText(QStringLiteral("Downloading data\\maps\\northmarch.pak"));
    english.labels["fileProgress"]->setText(QStringLiteral("File Progress"));
    english.labels["totalProgress"]->setText(QStringLiteral("Total Progress"));
    // The shot is taken after all states and texts are set, as it is a copy that later changes do
    // not reach.
    const QImage englishShot = english.shot();
    saveShot(englishShot, QStringLiteral("window.png"));
    for (const auto& [name, button] : english.buttons) {
        // isHidden is true only for the buttons hidden on purpose. isVisible would be false for
        // all of them, since the frame is never shown, and the loop would check nothing.
        if (!button->isHidden()) {
            EXPECT_EQ(pixelsNotShown(englishShot, button), 0) << name.toStdString();
        }
    }
    EXPECT_EQ(english.buttons["WebsiteBtn"]->Picture().Image(),
              formPicture(QStringLiteral("WebsiteBtn_over.png")));
    // 55 is StartBtn's disabled picture; 56 would mean that disabling it left the normal one on
    // show.
    EXPECT_EQ(english.buttons["StartBtn"]->Picture().Image(), packImage(pack, 55));

    // Second language, up to date: Start ready under the pointer.
    Window chinese(pack, 100, family);
    chinese.file->SetPosition(100);
    chinese.total->SetPosition(100);
    enter(chinese.buttons["StartBtn"]);
    chinese.labels["lblStatus"]->setText(QStringLiteral("你可以開始遊戲"));
    chinese.labels["fileProgress"]->setText(QStringLiteral("文件進度"));
    chinese.labels["totalProgress"]->setText(QStringLiteral("更新進度"));
    const QImage chineseShot = chinese.shot();
    saveShot(chineseShot, QStringLiteral("window-zh.png"));
    // Base 100 plus 57, the over picture.
    EXPECT_EQ(chinese.buttons["StartBtn"]->Picture().Image(), packImage(pack, 157));
    EXPECT_EQ(pixelsNotShown(chineseShot, chinese.buttons["StartBtn"]), 0);

    // Every button in its states, side by side: normal, hover, pressed, disabled.
    const QStringList order{"StartBtn", "FullCheckBtn", "CancelBtn",    "WebsiteBtn",
                            "CpBtn",    "FbBtn",        "ForumBtn",     "CloseBtn",
                            "MinBtn",   "engBtn",       "secondlangBtn"};
    std::vector<std::vector<QImage>> rows;
    for (Window* w : {&english, &chinese}) {
        // For the second language only StartBtn, FullCheckBtn and CancelBtn are drawn again, as
        // only their pictures depend on base. They must stay the first three names in the list.
        // That makes 11 + 3 = 14 rows.
        for (const QString& name : w == &english ? order : order.mid(0, 3)) {
            TImgBtn* button = w->buttons[name];
            std::vector<QImage> row;
            // The buttons still carry the states of the shots above, such as a disabled StartBtn
            // or a hovered WebsiteBtn. Both are reset so that the row's first picture is the
            // normal state.
            button->setEnabled(true);
            button->Picture().Assign(&button->UpPict());
            row.push_back(rendered(button));
            enter(button);
            row.push_back(rendered(button));
            pressLeft(button);
            row.push_back(rendered(button));
            // Only buttons from the pack were given a disabled picture, so a row has three images
            // or four.
            if (!button->DisPict().IsEmpty()) {
                button->setEnabled(false);
                row.push_back(rendered(button));
            }
            EXPECT_NE(row[0], row[1]) << name.toStdString() << ": hover looks like normal";
            rows.push_back(row);
        }
    }
    // A margin of 10 on top and 10 below each row, the same sums as for y when drawing. StartBtn,
    // 109 high, moves the next row from 10 to 129.
    int height = 10;
    for (const auto& row : rows)
        height += row[0].height() + 10;
    // Four states in columns of 160, which leaves a gap even beside the widest button at 146.
    QImage sheet = desk(QSize(4 * 160 + 10, height));
    {
        // The painter lives in its own block, so it has finished with the sheet before the sheet
        // is saved.
        QPainter p(&sheet);
        int y = 10;
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i)
                p.drawImage(10 + int(i) * 160, y, row[i]);
            y += row[0].height() + 10;
        }
    }
    saveShot(sheet, QStringLiteral("buttons.png"));

    // Both bars along the way, and at their ends.
    const std::vector<int> positions{0, 4, 33, 62, 96, 100};
    // Six positions give 6 * 40 + 10 = 250 in height. A column of 300 holds a bar 279 wide.
    QImage bars = desk(QSize(2 * 300 + 10, int(positions.size()) * 40 + 10));
    {
        QPainter p(&bars);
        for (size_t i = 0; i < positions.size(); ++i) {
            // The English window's bars can be moved freely here, since its screenshot has already
            // been taken.
            english.file->SetPosition(positions[i]);
            english.total->SetPosition(positions[i]);
            const QImage f = rendered(english.file);
            const QImage t = rendered(english.total);
            p.drawImage(10, 10 + int(i) * 40, f);
            // The total bar is 30 high and the file bar 26, so it starts 2 higher to share the
            // same middle line: 8 + 15 = 10 + 13.
            p.drawImage(310, 8 + int(i) * 40, t);
        }
    }
    saveShot(bars, QStringLiteral("progress.png"));
}
