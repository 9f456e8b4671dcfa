// The launcher's window pair on real widgets (offscreen platform): the form, the background
// and foreground windows, the region, dragging, the language switch and the commands.
#include "LauncherTestSupport.h"
#include "platform/MessageBox.h"
#include "shell/Links.h"
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gmock/gmock.h>

using namespace launchertest;

namespace {

// Receives what the link commands hand to the default browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // QDesktopServices keeps one handler per scheme for the whole process and calls it by slot
    // name, so openUrl on an http or https address ends up in open() and no browser starts.
    UrlRecorder() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // The registrations are process-wide, so both schemes are given back here; otherwise they
    // would outlast the test that made the recorder.
    ~UrlRecorder() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Addresses in the order they were opened; tests compare the whole list, so a repeated or
    // misplaced one shows up.
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// geometry() is in the parent's coordinates, so for a direct child of the window the result can be
// passed as it is to mask(), IsDragArea() or a mouse event on that window. The centre is rounded
// down to whole pixels: lblStatus at (225, 535) sized 344 x 15 gives (396, 542).
QPoint centreOf(const QWidget* control) {
    return control->geometry().center();
}

// Adds a recording message sink to the shared fixture, so a box raised by the launcher becomes a
// record in messages_ that a test can inspect.
class WindowPair : public WindowPairTest {
protected:
    void SetUp() override {
        WindowPairTest::SetUp();
        sink_ = std::make_unique<platform::ScopedMessageSink>(&messages_);
    }
    // The base is torn down first, while the sink is still installed, so a box raised during that
    // step is still recorded.
    void TearDown() override {
        WindowPairTest::TearDown();
        sink_.reset();
    }
    // Declared before sink_, which holds its address: members are destroyed in reverse order, so
    // the recorder outlives the scope that uses it.
    platform::RecordingMessageSink messages_;
    std::unique_ptr<platform::ScopedMessageSink> sink_;
};

} // namespace

TEST_F(WindowPair, ForegroundWindowHoldsTheFormsControlsAsDescribed) {
    makePair();
    struct Row {
        const char* name;
        QRect rect;
        int tag;
        bool visible;
        bool enabled;
    };
    // The order matters as much as the values, because row i is compared with Controls()[i]. A
    // control added to the form needs its row at the same position.
    const Row rows[] = {
        {"background", {0, 0, 800, 600}, 0, true, true}, // sized by its picture
        {"file_progress", {249, 479, 279, 26}, 1, true, true},
        {"CloseBtn", {724, 140, 13, 11}, 0, true, true},
        {"total_progress", {249, 505, 279, 30}, 1, true, true},
        {"MinBtn", {705, 162, 13, 11}, 0, true, true},
        {"WebsiteBtn", {231, 434, 102, 27}, 0, true, true},
        {"ForumBtn", {8, 34, 121, 21}, 0, false, false},
        {"FbBtn", {451, 434, 102, 27}, 0, true, true},
        {"CpBtn", {341, 434, 102, 27}, 0, true, true},
        {"downloadStatus", {278, 468, 233, 12}, 1, true, true},
        {"StartBtn", {617, 458, 146, 109}, 0, true, false},
        {"FullCheckBtn", {100, 481, 120, 31}, 0, true, false},
        {"lblStatus", {225, 535, 344, 15}, 1, true, true},
        {"engBtn", {479, 8, 19, 12}, 0, false, false},
        {"secondlangBtn", {504, 8, 19, 12}, 100, false, false},
        {"speedStatus", {548, 468, 51, 12}, 1, true, true},
        {"CancelBtn", {100, 518, 120, 31}, 0, true, true},
        {"fileProgress", {536, 485, 69, 11}, 0, true, true},
        {"totalProgress", {536, 514, 79, 11}, 0, true, true},
        {"Panel1", {8, 8, 465, 17}, 0, false, true},
    };
    const std::vector<QWidget*>& controls = fg()->Controls();
    // Fatal on a mismatch, since the loop below indexes both lists with the same i and would
    // otherwise read past the shorter one.
    ASSERT_EQ(controls.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        QWidget* control = controls[i];
        EXPECT_EQ(control->objectName(), QLatin1String(row.name)); // creation order
        EXPECT_EQ(control->geometry(), row.rect);
        EXPECT_EQ(form::tagOf(control), row.tag);
        // isHidden() reports the control's own state, whereas isVisible() would also depend on
        // whether the window is on show.
        EXPECT_EQ(!control->isHidden(), row.visible);
        EXPECT_EQ(control->isEnabled(), row.enabled);
    }

    struct LabelRow {
        QLabel* label;
        int pixels;
        QColor colour;
        QString caption;
    };
    const LabelRow labels[] = {
        {fg()->downloadStatus, 11, QColor(117, 119, 115), QString()},
        {fg()->lblStatus, 11, QColor(135, 138, 133), QStringLiteral("Checking files")},
        {fg()->speedStatus, 11, QColor(117, 119, 115), QString()},
        {fg()->fileProgress, 9, QColor(117, 119, 115), QStringLiteral("File Progress")},
        {fg()->totalProgress, 9, QColor(117, 119, 115), QStringLiteral("Total Progress")},
    };
    for (const LabelRow& row : labels) {
        SCOPED_TRACE(row.label->objectName().toStdString());
        // "Trajan Pro" is the embedded font under its own family name.
        EXPECT_EQ(QFontInfo(row.label->font()).family(), QStringLiteral("Cinzel"));
        // Sizes are set in pixels; for a font sized in points pixelSize() would return -1.
        EXPECT_EQ(row.label->font().pixelSize(), row.pixels);
        EXPECT_EQ(row.label->palette().color(QPalette::WindowText), row.colour);
        EXPECT_EQ(row.label->text(), row.caption);
        // Without a filled background the picture behind the label shows through around its text.
        EXPECT_FALSE(row.label->autoFillBackground());
    }
    // Tested with & because alignment() also carries the vertical flags, so a plain comparison
    // could fail on those.
    EXPECT_TRUE(fg()->lblStatus->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(fg()->speedStatus->alignment() & Qt::AlignLeft);

    // The language's pictures: Start and Full check disabled, Cancel as pack image 50.
    EXPECT_EQ(fg()->StartBtn->Picture().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(picture::StartDisabled));
    EXPECT_EQ(fg()->FullCheckBtn->Picture().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(picture::FullCheckDisabled));
    EXPECT_EQ(fg()->CancelBtn->Picture().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(picture::Cancel));
    // The hover picture is already loaded although the button is still disabled, so enabling it
    // later needs no further loading. QImage's == also compares the pixel format, hence the
    // conversion to ARGB32 in these checks.
    EXPECT_EQ(fg()->FullCheckBtn->OverPict().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(picture::FullCheckHover));
}

TEST_F(WindowPair, BackgroundWindowIsThePicturesAlphaAndOwnsTheForegroundWindow) {
    // Cut to every visible pixel with a compositor, where the picture is at least half opaque
    // without one.
    for (const bool compositor : {true, false}) {
        SCOPED_TRACE(compositor ? "compositor" : "no compositor");
        // Has to be set before makePair(), because the pair built there takes its translucency and
        // masks from it.
        shell_.compositor = compositor;
        makePair();
        EXPECT_EQ(bg()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1u)
            << "only the owned foreground window";
        EXPECT_EQ(bg()->size(), QSize(800, 600));
        EXPECT_EQ(bg()->testAttribute(Qt::WA_TranslucentBackground), compositor);
        EXPECT_EQ(fg()->testAttribute(Qt::WA_TranslucentBackground), compositor);
        EXPECT_EQ(bg()->windowTitle(), QStringLiteral("Quellmarch"));
        EXPECT_FALSE(bg()->mask().contains(kBackgroundHole));
        EXPECT_TRUE(bg()->mask().contains(QPoint(400, 300)));
        // Alpha 60 is visible but below half of 255, so this pixel belongs to the window only with
        // a compositor. Alpha 128 in the next check is just above half and stays in both cases.
        EXPECT_EQ(bg()->mask().contains(QPoint(400, 585)), compositor); // alpha 60
        EXPECT_TRUE(bg()->mask().contains(QPoint(400, 595)));           // alpha 128

        // Colour c at alpha a is stored as (c·a + 127) / 255.
        const QRgb band = bg()->Picture().pixel(400, 585);
        EXPECT_EQ(qAlpha(band), 60);
        // Worked through for this band: red (12000 + 127) / 255 = 47, green (6000 + 127) / 255 =
        // 24 and blue (3000 + 127) / 255 = 12. The added 127 makes the integer division round to
        // nearest instead of down.
        EXPECT_EQ(qRed(band), (200 * 60 + 127) / 255);
        EXPECT_EQ(qGreen(band), (100 * 60 + 127) / 255);
        EXPECT_EQ(qBlue(band), (50 * 60 + 127) / 255);
        // The foreground window's background label shows the same picture.
        EXPECT_EQ(fg()->background->pixmap().toImage(), bg()->Picture());
        if (!compositor) {
            // Opaque without a compositor: the screen shows the premultiplied colour.
            const QImage shown = bg()->grab().toImage();
            // The alpha byte is masked off, since the grabbed window is opaque while the stored
            // pixel has alpha 60; only the colour bytes can agree.
            EXPECT_EQ(shown.pixel(400, 585) & 0xffffffu, band & 0xffffffu);
            EXPECT_EQ(shown.pixel(400, 300) & 0xffffffu,
                      bg()->Picture().pixel(400, 300) & 0xffffffu);
        }

        EXPECT_EQ(fg()->parentWidget(), bg());
        // A child widget would normally be drawn inside its parent; the Tool flag makes it a
        // top-level window of its own that still belongs to the background window.
        EXPECT_TRUE(fg()->windowFlags().testFlag(Qt::Tool));
        EXPECT_TRUE(fg()->windowFlags().testFlag(Qt::FramelessWindowHint));
        // The widget parent alone says nothing about the native windows; the transient parent is
        // what tells the window system that one belongs to the other.
        EXPECT_EQ(fg()->windowHandle()->transientParent(), bg()->windowHandle());
        // Both windows share one origin, so a point in one has the same coordinates in the other.
        EXPECT_EQ(fg()->pos(), bg()->pos());
        EXPECT_TRUE(fg()->isVisible());
        // Destroys this pair before the next turn builds one with the other compositor setting.
        pair_.reset();
    }
}

namespace {

// A news panel that shows a plain colour.
class PlainPanel : public NewsPanel, public NewsPanelFactory {
public:
    QWidget* widget() override { return widget_; }
    // Loads nothing and reports nothing, so a test has to announce the finished document itself.
    void load(const QUrl&) override {}
    QUrl locationUrl() const override { return {}; }
    // The new widget belongs to parent through Qt's object tree, so widget_ is good only as long
    // as that window lives. The events pointer is ignored.
    std::unique_ptr<NewsPanel> create(QWidget* parent, NewsPanelEvents*) override {
        widget_ = new QWidget(parent);
        // A plain child widget does not paint its palette's window colour unless this is on;
        // without it the colour check on the grabbed panel would see whatever lies behind.
        widget_->setAutoFillBackground(true);
        QPalette palette = widget_->palette();
        palette.setColor(QPalette::Window, QColor(30, 60, 90));
        widget_->setPalette(palette);
        // The caller's unique_ptr deletes what it is given. The PlainPanel is a local variable of
        // the test, so a heap-allocated Handle goes out in its place and forwards each call.
        return std::unique_ptr<NewsPanel>(new Handle(this));
    }

private:
    // The window owns what the factory hands out; the panel itself stays with the test.
    struct Handle : NewsPanel {
        explicit Handle(PlainPanel* panel) : panel(panel) {}
        QWidget* widget() override { return panel->widget(); }
        void load(const QUrl& url) override { panel->load(url); }
        QUrl locationUrl() const override { return panel->locationUrl(); }
        // Not owned: the panel must outlive the Handle, which is why the test drops the pair
        // before its panel goes out of scope.
        PlainPanel* panel;
    };
    // Null until create() has run.
    QWidget* widget_ = nullptr;
};

} // namespace

TEST_F(WindowPair, ForegroundRegionIsTheVisibleControlsLessClearAndWhitePixels) {
    // The same shape whether or not a compositor runs; where the background is fully
    // transparent (under the news panel) neither window takes the pointer until the panel shows.
    for (const bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "compositor" : "no compositor");
        PlainPanel panel;
        shell_.compositor = compositor;
        // The panel serves as its own factory. The lambda captures a local by reference, so it may
        // be called only while this turn of the loop lasts.
        shell_.newsFactory = [&panel] { return &panel; };
        settings_.newsUrl = "https://news.example/";
        makePair();
        const QPoint start = fg()->StartBtn->pos();
        const QPoint cancel = fg()->CancelBtn->pos();
        struct Row {
            const char* what;
            QPoint point;
            bool inside;
        };
        // Each Start or Cancel point is the button's position plus an offset inside its picture,
        // so one button is probed at an opaque, a clear and a white pixel. Hidden controls and
        // bare background must stay outside as well.
        const Row rows[] = {
            {"status label", centreOf(fg()->lblStatus), true},
            {"hidden Panel1 over a transparent background", centreOf(fg()->Panel1), false},
            {"opaque Start pixel", start + QPoint(70, 60), true},
            {"clear Start pixel", start + kClearCorner, false},
            {"white Start pixel", start + kWhiteSpot, false},
            {"clear Cancel pixel", cancel + kClearCorner, false},
            {"hidden ForumBtn", centreOf(fg()->ForumBtn), false},
            {"no control", QPoint(400, 100), false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // Region() is what the window computes and mask() is what was applied to it; checking
            // both catches a region that was worked out but never set.
            EXPECT_EQ(fg()->Region().contains(row.point), row.inside);
            EXPECT_EQ(fg()->mask().contains(row.point), row.inside);
        }
        EXPECT_EQ(fg()->Panel1->geometry(), kPanelPlace);
        // The background is cut out here too, so with the panel hidden a click at this point
        // reaches neither window.
        EXPECT_FALSE(bg()->mask().contains(centreOf(fg()->Panel1)));

        // Once its document is complete the panel is on show, all of it.
        ASSERT_TRUE(qttest::spinUntil([&] { return fg()->FBrowser != nullptr; }, 10000));
        // Called directly because PlainPanel never reports a finished load.
        fg()->BrowserDocumentComplete(true);
        EXPECT_TRUE(panel.widget()->isVisible());
        for (const QPoint corner : {kPanelPlace.topLeft(), kPanelPlace.bottomRight()})
            EXPECT_TRUE(fg()->mask().contains(corner));
        // The grabbed image starts at the panel's top left corner, so (10, 8) is relative to the
        // panel and not to the window.
        EXPECT_EQ(fg()->grab(kPanelPlace).toImage().pixelColor(10, 8), QColor(30, 60, 90));
        // Showing the panel adds to the region and must not drop the controls that were already in
        // it.
        EXPECT_TRUE(fg()->mask().contains(centreOf(fg()->lblStatus)));
        // The pair goes first because it may still reach the panel, which is destroyed at the end
        // of this turn.
        pair_.reset();
    }
}

TEST_F(WindowPair, DragAreasAreTheVisibleTaggedControlsThatAreNoButtons) {
    makePair();
    struct Row {
        QWidget* control;
        bool drags;
    };
    // The five that drag are visible with Tag 1. The two captions and the two buttons have Tag 0,
    // and Panel1 is hidden as well.
    const Row rows[] = {
        {fg()->file_progress, true},  {fg()->total_progress, true}, {fg()->downloadStatus, true},
        {fg()->lblStatus, true},      {fg()->speedStatus, true},    {fg()->fileProgress, false},
        {fg()->totalProgress, false}, {fg()->StartBtn, false},      {fg()->CloseBtn, false},
        {fg()->Panel1, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(fg()->IsDragArea(centreOf(row.control)), row.drags)
            << row.control->objectName().toStdString();
    // A drag area's own pixels only, and nothing outside the window.
    const QRect status = fg()->lblStatus->geometry();
    // QRect's bottomRight() is the last pixel inside, here (568, 549), so (569, 550) is the first
    // point diagonally outside. The point above the label, (225, 534), also misses total_progress,
    // which reaches down to y = 534 but starts at x = 249.
    EXPECT_TRUE(fg()->IsDragArea(status.topLeft()));
    EXPECT_TRUE(fg()->IsDragArea(status.bottomRight()));
    EXPECT_FALSE(fg()->IsDragArea(status.bottomRight() + QPoint(1, 1)));
    EXPECT_FALSE(fg()->IsDragArea(status.topLeft() - QPoint(0, 1)));
    // The window is 800 x 600, so x = 800 and y = 600 are the first coordinates beyond it, just as
    // -1 is on the other sides.
    for (const QPoint outside : {QPoint(-1, 0), QPoint(0, -1), QPoint(800, 10), QPoint(10, 600)})
        EXPECT_FALSE(fg()->IsDragArea(outside));
}

TEST_F(WindowPair, PressAndMoveOnADragAreaMovesBothWindows) {
    makePair();
    // Needed because the last row clicks a link button; without the recorder that click would go
    // to the real browser.
    UrlRecorder urls;
    const QPoint origin = bg()->pos();
    const QPoint delta(40, 25);
    struct Row {
        const char* what;
        QWindow* window;
        QPoint press;
        bool moves;
    };
    const Row rows[] = {
        {"foreground status label", fg()->windowHandle(), centreOf(fg()->lblStatus), true},
        {"foreground total bar", fg()->windowHandle(), centreOf(fg()->total_progress), true},
        {"background picture", bg()->windowHandle(), QPoint(400, 300), true},
        {"foreground label with Tag 0", fg()->windowHandle(), centreOf(fg()->fileProgress), false},
        {"foreground link button", fg()->windowHandle(), centreOf(fg()->WebsiteBtn), false},
    };
    // Accumulates over the rows, as the windows are not put back between them: the three dragging
    // rows add up to (120, 75), and the last two must leave that unchanged.
    QPoint expected = origin;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTest::mousePress(row.window, Qt::LeftButton, {}, row.press);
        QTest::mouseMove(row.window, row.press + delta);
        // Coordinates are relative to the window. After a drag by delta the window has moved
        // along, so the pointer is over the press point again. For the link button the pointer
        // leaves and comes back, which still counts as a click.
        QTest::mouseRelease(row.window, Qt::LeftButton, {}, row.press);
        if (row.moves)
            expected += delta;
        // Both positions are checked whichever window was pressed, so a drag that leaves the
        // partner behind fails on the row that caused it.
        EXPECT_EQ(bg()->pos(), expected);
        EXPECT_EQ(fg()->pos(), expected);
    }
    // The press on the button was a click.
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_EQ(urls.urls.front(), QUrl(links::Website));

    // A disabled window neither drags nor moves its partner.
    fg()->setEnabled(false);
    QTest::mousePress(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(fg()->lblStatus));
    QTest::mouseMove(fg()->windowHandle(), centreOf(fg()->lblStatus) + delta);
    QTest::mouseRelease(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(fg()->lblStatus));
    EXPECT_EQ(fg()->pos(), expected);
    // Even with the drag flag forced on, moving the disabled foreground window must not carry the
    // background along.
    pair_->setDragFlag(true);
    fg()->move(expected + delta);
    EXPECT_EQ(bg()->pos(), expected);
}

TEST_F(WindowPair, ForegroundMovesItsPartnerOnlyWhileDragging) {
    makePair();
    const QPoint origin = bg()->pos();
    pair_->setDragFlag(false);
    fg()->move(origin + QPoint(7, 7)); // moved by the background, say: no echo
    EXPECT_EQ(bg()->pos(), origin);
    // The other direction works without the flag. The foreground takes over the background's
    // position instead of adding the offset: it stood at origin + (7, 7) and ends at origin + (30,
    // 10), not at (37, 17).
    bg()->move(origin + QPoint(30, 10));
    EXPECT_EQ(fg()->pos(), origin + QPoint(30, 10));
}

TEST_F(WindowPair, LanguageSwitchRebuildsTheDownloadCaptionInTheOtherLanguage) {
    makePair();
    // A space, a backslash and characters outside ASCII, so a path that is cut or re-encoded
    // during the switch would show in the caption.
    const std::string path = "data\\Übersicht 地图\\Karte ä.txt";
    // The engine sets the caption and the Tag in either order.
    for (const bool tagFirst : {false, true}) {
        SCOPED_TRACE(tagFirst ? "tag first" : "caption first");
        StatusLabelAdapter& status = fg()->StatusView();
        if (tagFirst)
            status.setTag(-4);
        // Text entry 4 is the "Downloading " prefix. Together with Tag -4 it marks the caption as
        // prefix plus path, so the switch can swap the prefix and keep the path.
        status.setCaption(pair_->texts().at(4) + path);
        if (!tagFirst)
            status.setTag(-4);

        fg()->secondlangBtnClick();
        // The base is added to picture numbers: with 100 in force, Start's disabled picture is
        // read from 100 + StartDisabled.
        EXPECT_EQ(fg()->FLanguageBase, 100);
        EXPECT_EQ(fg()->lblStatus->text(), QString::fromStdString("下載 " + path));
        EXPECT_EQ(pair_->texts().at(6), "你可以開始遊戲");
        EXPECT_EQ(pair_->texts().size(), 14);
        // DisPict() is the picture held for the disabled state and Picture() the one on show.
        // Start is disabled here, so after the switch both must be the new language's.
        EXPECT_EQ(fg()->StartBtn->DisPict().Image().convertToFormat(QImage::Format_ARGB32),
                  packImage(100 + picture::StartDisabled));
        EXPECT_EQ(fg()->StartBtn->Picture().Image().convertToFormat(QImage::Format_ARGB32),
                  packImage(100 + picture::StartDisabled));
        EXPECT_EQ(fg()->CancelBtn->OverPict().Image().convertToFormat(QImage::Format_ARGB32),
                  packImage(100 + picture::CancelHover));

        // Checks the way back and also returns the window to its first language, from which the
        // second turn of the loop starts.
        fg()->engBtnClick();
        EXPECT_EQ(fg()->FLanguageBase, 0);
        EXPECT_EQ(fg()->lblStatus->text(), QString::fromStdString("Downloading " + path));
        EXPECT_EQ(fg()->StartBtn->DisPict().Image().convertToFormat(QImage::Format_ARGB32),
                  packImage(picture::StartDisabled));
    }
}

TEST_F(WindowPair, LanguageSwitchEdgeCases) {
    makePair();
    // The language in force: nothing is assigned again, not even a picture.
    QSignalSpy assigned(&fg()->StartBtn->UpPict(), &skin::TPicture::changed);
    fg()->engBtnClick();
    EXPECT_EQ(assigned.count(), 0);

    // Tag 0: caption and fonts stay, the pictures follow the language.
    fg()->StatusView().setTag(0);
    fg()->StatusView().setCaption("kept");
    const QFont font = fg()->lblStatus->font();
    fg()->secondlangBtnClick();
    EXPECT_EQ(fg()->lblStatus->text(), QStringLiteral("kept"));
    EXPECT_EQ(fg()->lblStatus->font(), font);
    // The same spy, still at 0 after the first step, proves that pictures were reassigned although
    // caption and font stayed.
    EXPECT_GT(assigned.count(), 0);
    EXPECT_EQ(fg()->StartBtn->UpPict().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(100 + picture::Start));

    // A positive Tag shows that entry of the new language.
    fg()->StatusView().setTag(7);
    fg()->engBtnClick();
    EXPECT_EQ(fg()->lblStatus->text(), QStringLiteral("All files are up to date"));

    // An enabled Start shows its normal picture after the switch.
    fg()->StartBtn->setEnabled(true);
    fg()->secondlangBtnClick();
    EXPECT_EQ(fg()->StartBtn->Picture().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(100 + picture::Start));
}

TEST_F(WindowPair, StartRunsTheGameFromTheLaunchersFolderAndClosesTheMainWindow) {
    struct Row {
        QString gamePath; // as the settings hold it
        QString file;     // where it lands
    };
    // The second path has a backslash and spaces: it must land in a subfolder and still be run as
    // one program, not be split into a name and arguments.
    const Row rows[] = {
        {QStringLiteral("game.sh"), QStringLiteral("game.sh")},
        {QStringLiteral("my game\\start game.sh"), QStringLiteral("my game/start game.sh")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        // The name differs per row, so the second row cannot be satisfied by the file the first
        // one left behind.
        const QString marker = appDir_ + QStringLiteral("ran-") + QString::number(qHash(row.file));
        QDir().mkpath(QFileInfo(appDir_ + row.file).path());
        // The script writes to a .tmp file and renames it at the end. The wait below looks only
        // for the marker's existence, so the marker must not appear before its content is
        // complete.
        QFile script(appDir_ + row.file);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Records the folder it runs in and its own path; written without execute permission,
        // as a download leaves it.
        script.write(QStringLiteral("#!/bin/sh\n{ pwd; echo \"$0\"; echo \"$#\"; } > '%1.tmp'\n"
                                    "mv '%1.tmp' '%1'\n")
                         .arg(marker)
                         .toUtf8());
        // Closed before the launch so that the buffered text is on disk when the shell reads it.
        script.close();
        // Without execute permission the script could not be run directly, so the launcher has to
        // add it; the check for ExeOwner after the click confirms that.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        settings_.gamePath = row.gamePath.toStdString();
        makePair();
        QSignalSpy closed(bg(), &TBackgroundWindow::mainWindowClosed);
        // Start is disabled once the pair is built, and a disabled button would ignore the click.
        fg()->StartBtn->setEnabled(true); // as at the end of a run
        QTest::mouseClick(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(fg()->StartBtn));

        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(bg()->isVisible());
        EXPECT_TRUE(script.permissions() & QFileDevice::ExeOwner);
        // The game is a separate process and may still be running after the click returns, so its
        // result has to be waited for.
        ASSERT_TRUE(qttest::spinUntil([&] { return QFile::exists(marker); }, 10000));
        QFile result(marker);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(result.readAll()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 3);
        // Canonical paths on both sides, since pwd and Qt may spell the same folder differently
        // when a symbolic link is involved.
        EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(),
                  QFileInfo(QDir::currentPath()).canonicalFilePath());
        EXPECT_EQ(lines[1], appDir_ + row.file);
        EXPECT_EQ(lines[2], QStringLiteral("0")); // no arguments
        pair_.reset();
    }
}

TEST_F(WindowPair, CloseCancelAndWindowSystemClosesEndTheProcessWithCodeZero) {
    makePair();
    // EXPECT_EXIT runs the statement in a child process, so the parent's pair survives and serves
    // all four checks. The empty pattern accepts whatever is printed.
    EXPECT_EXIT(
        QTest::mouseClick(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(fg()->CancelBtn)),
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        QTest::mouseClick(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(fg()->CloseBtn)),
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(fg()->close(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(bg()->close(), ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowPair, MinimiseMinimisesTheMainWindow) {
    makePair();
    QTest::mouseClick(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(fg()->MinBtn));
    // The button sits on the foreground window, but the background window is the one minimised, as
    // it owns the other.
    EXPECT_TRUE(bg()->isMinimized());
}

TEST_F(WindowPair, LinkButtonsOpenTheirAddressesInTheDefaultBrowser) {
    makePair();
    UrlRecorder urls;
    const std::pair<skin::TImgBtn*, QString> rows[] = {
        {fg()->WebsiteBtn, links::Website},
        {fg()->FbBtn, links::ChatInvite},
        {fg()->CpBtn, links::Register},
    };
    for (const auto& [button, address] : rows)
        QTest::mouseClick(fg()->windowHandle(), Qt::LeftButton, {}, centreOf(button));
    // ForumBtn is hidden and cannot be clicked, and the form's controls include no LbBtn, so these
    // two handlers are called directly.
    fg()->ForumBtnClick();
    fg()->LbBtnClick();
    EXPECT_EQ(urls.urls,
              (QList<QUrl>{QUrl(links::Website), QUrl(links::ChatInvite), QUrl(links::Register),
                           QUrl(links::Forum), QUrl(links::Library)}));
    // Pins how the address is put together: the page is chosen by the query, on the root path.
    EXPECT_EQ(QUrl(links::Register).path(), QStringLiteral("/"));
    EXPECT_EQ(QUrl(links::Register).query(), QStringLiteral("page=register"));
}

TEST_F(WindowPair, MissingSettingsEndTheProcessWithCodeOne) {
    // An empty optional stands for settings that could not be loaded. The makePair() below runs
    // only in the child process, so the parent never has a window here.
    shell_.loadSettings = [] { return std::optional<Settings>(); };
    EXPECT_EXIT(makePair(), ::testing::ExitedWithCode(1), "");
}

TEST_F(WindowPair, AMissingOrDamagedImagePackEndsTheProcessWithCodeOneAndNoBox) {
    std::string damaged = makePack(packImages());
    // Flips a single bit, so the pack keeps its length and only its content is wrong.
    damaged[100] = static_cast<char>(damaged[100] ^ 0x04);
    platform::ResourceBlock withDamaged = resources();
    withDamaged.set(platform::ResourceBlock::RcData, "1", damaged);
    platform::ResourceBlock without = resources();
    // Fatal if there was nothing to remove, as the block would then not test a missing pack.
    ASSERT_TRUE(without.remove(platform::ResourceBlock::RcData, "1"));
    for (const platform::ResourceBlock* block : {&withDamaged, &without}) {
        shell_.resources = block;
        // The child prints any box it shows, so the parent can see there was none.
        messages_.setObserver([](const platform::MessageRequest& box) {
            std::fprintf(stderr, "box: %s / %s\n", box.caption.c_str(), box.text.c_str());
        });
        // The child's copy of messages_ is out of the parent's reach; stderr is what comes back,
        // and it must hold no "box:" line.
        EXPECT_EXIT(makePair(), ::testing::ExitedWithCode(1),
                    ::testing::Not(::testing::HasSubstr("box:")));
    }
}

TEST_F(WindowPair, BothWindowsDrawFromThePackReadOnceAndNeverReadTheResourcesAgain) {
    // A pack of its own, told apart by its Start picture, handed over as main() hands the one
    // read at start; the resources the windows could read instead hold no pack at all.
    std::map<int, QImage> images = packImages();
    // Only Start differs from the standard pack, in a picture of the button's own size, so seeing
    // it on the button proves which pack was used.
    images[picture::Start] = buttonPicture(picture::Start + 7, QSize(146, 109));
    platform::ResourceBlock withPack;
    withPack.set(platform::ResourceBlock::RcData, "1", makePack(images));
    const LauncherArt art = LoadLauncherArt(&withPack);
    ASSERT_NE(art.pack, nullptr);
    platform::ResourceBlock without = resources();
    ASSERT_TRUE(without.remove(platform::ResourceBlock::RcData, "1"));
    shell_.resources = &without;
    int reads = 0;
    // Counts the calls and returns a copy captured by value. One call has to serve both windows,
    // which is why the count is 1 after makePair().
    shell_.art = [&reads, art] {
        ++reads;
        return art;
    };
    makePair();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(messages_.records().empty());
    EXPECT_EQ(bg()->Picture(), art.background.picture);
    EXPECT_EQ(fg()->background->pixmap().toImage(), art.background.picture);
    EXPECT_EQ(fg()->StartBtn->UpPict().Image().convertToFormat(QImage::Format_ARGB32),
              images[picture::Start].convertToFormat(QImage::Format_ARGB32));
    // The other language's pictures come from the same pack.
    fg()->secondlangBtnClick();
    // This picture was not replaced, so it equals the standard one; the resources block has no
    // pack it could have come from.
    EXPECT_EQ(fg()->StartBtn->DisPict().Image().convertToFormat(QImage::Format_ARGB32),
              packImage(100 + picture::StartDisabled));
    EXPECT_EQ(reads, 1);
}

TEST_F(WindowPair, AnUpdateAddressWithoutTheFinalSlashEndsTheProcessWithCodeOneAfterItsBox) {
    settings_.baseUrl = "http://127.0.0.1:9/files";
    // The address is checked by the first run and not while the windows are built. The child
    // therefore goes on processing events after makePair(), with a condition that is never true:
    // it leaves by the exit or by the time limit, and the latter fails the test.
    shell_.startRun = true;
    messages_.setObserver([](const platform::MessageRequest& box) {
        std::fprintf(stderr, "box: %s / %s\n", box.caption.c_str(), box.text.c_str());
    });
    // The first run starts once the window is up; the process ends before it fetches anything.
    EXPECT_EXIT(
        {
            makePair();
            qttest::spinUntil([] { return false; }, 10000);
        },
        ::testing::ExitedWithCode(1),
        "box: Error / Address is not ending with \"/\"! \\(Did you use Tallowin\\?\\)");
}

TEST_F(WindowPair, AFontResourceThatFailsEndsTheProcessWithItsFailureBox) {
    platform::ResourceBlock block = resources();
    // Stored in capitals while the entries below say EmptyFont and BadFont: the lookup must ignore
    // case, or both rows would already fail at FindResource.
    block.set(platform::ResourceBlock::RcData, "EMPTYFONT", "");
    block.set(platform::ResourceBlock::RcData, "BADFONT", "not a font");
    struct Row {
        const char* fontEntry;
        const char* title;
    };
    // Each row gets one step further: the resource is not found, found but empty, or found with
    // bytes that are no font. The box title names the step that failed.
    const Row rows[] = {
        {"MissingFont|Trajan Pro", "FindResource"},
        {"Trajan Pro", "FindResource"}, // no "|": an empty resource name
        {"EmptyFont|Trajan Pro", "LoadResource"},
        {"BadFont|Trajan Pro", "AddFontMemResourceEx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fontEntry);
        // One entry per line: number, tab, quoted text. Entry 0 carries the font as resource name,
        // "|" and family name.
        const std::optional<platform::StringTable> table = platform::StringTable::parse(
            std::string("0\t\"") + row.fontEntry + "\"\n1\t\"Checking files\"\n");
        ASSERT_TRUE(table);
        shell_.strings = &*table;
        shell_.resources = &block;
        platform::RecordingMessageSink boxes;
        // Takes over from the fixture's sink for this turn only. It is declared after boxes, so it
        // is removed before the recorder it points to is destroyed.
        platform::ScopedMessageSink scoped(&boxes);
        // The child prints what its box showed, so the parent can see it.
        boxes.setObserver([](const platform::MessageRequest& box) {
            std::fprintf(stderr, "box: %s / %s\n", box.caption.c_str(), box.text.c_str());
        });
        EXPECT_EXIT(makePair(), ::testing::ExitedWithCode(1),
                    std::string("box: ") + row.title + " / Failure");
    }
}

TEST_F(WindowPair, AnErrorInTheCreationHandlerIsShownAndTheWindowStillAppears) {
    // A pack without the second Start picture: the language step raises "No such image!".
    std::map<int, QImage> images = packImages();
    images.erase(57);
    platform::ResourceBlock block = resources();
    block.set(platform::ResourceBlock::RcData, "1", makePack(images));
    shell_.resources = &block;
    // Returns normally, unlike with a missing or damaged pack: a readable pack that lacks one
    // picture costs a message box and not the process.
    makePair();
    ASSERT_EQ(messages_.records().size(), 1u);
    const platform::MessageRequest box = messages_.records().front();
    EXPECT_EQ(box.text, "No such image!");
    EXPECT_EQ(box.caption, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(box.icon, platform::MsgIcon::Error);
    EXPECT_TRUE(fg()->isVisible());
    // Still empty because the error left the handler before the hit mask was set.
    EXPECT_FALSE(fg()->FHitMask.has_value()) << "the rest of the handler is skipped";
    EXPECT_TRUE(bg()->isVisible());
}

#include "WindowPairTest.moc"
