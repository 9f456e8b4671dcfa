/*
 * Drives a TImgBtn with synthetic pointer, enable and tick events and checks the picture on show,
 * the state, the press flag and the clicks. State pictures are flat colours or strips; preprocess
 * turns a strip into frames, and OnTimer shows the current frame and steps on. Results are read
 * from the button's Picture, so nothing has to be painted. Pictures of the wrong size raise
 * message boxes, so tests that expect them install a recording sink beforehand, and FramesCount is
 * set before the strips it has to match.
 */
#include "skin/ImgBtn.h"
#include "skin/SkinError.h"

#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace skin;

namespace {

// Spins the window's event loop until `done` holds or `timeoutMs` passes.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    // The condition is tested before the deadline, so one that already holds succeeds even with no
    // time left. A condition that never holds ends in false and a failed test, not in a hang.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // This is where the button's timer gets to fire, since it needs events processed on this
        // thread. The 10 ms cap returns control regularly so that the condition is tested again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The default 4 by 3 matches the size most tests give the button, so with one frame it counts as a
// still picture and raises no box.
QImage solid(QRgb colour, int w = 4, int h = 3) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(colour));
    return image;
}

// A strip whose bands decode to the given frames (band k = frame k XOR frame k-1 in colour,
// alpha of the band set to `bandAlpha` for k >= 1, which the decoder must ignore).
QImage stripOf(const std::vector<QRgb>& frames, int w = 4, int h = 3, int bandAlpha = 0) {
    QImage strip(w, h * int(frames.size()), QImage::Format_ARGB32);
    for (size_t k = 0; k < frames.size(); ++k) {
        // Red (255, 0, 0) followed by green (0, 255, 0) gives the band (255, 255, 0); XOR with red
        // again yields green. The mask removes the XORed alpha so that bandAlpha alone decides the
        // band's alpha.
        const QRgb band =
            k == 0 ? frames[0]
                   : qRgba(0, 0, 0, bandAlpha) | ((frames[k] ^ frames[k - 1]) & 0xffffff);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                strip.setPixel(x, int(k) * h + y, band);
    }
    return strip;
}

// Gives 0 when no picture is on show, which no opaque colour can equal. One pixel is enough
// because the frames whose colour is read this way are flat; the conversion makes the result
// independent of the picture's format.
QRgb shown(const TImgBtn& button) {
    const QImage& image = button.Picture().Image();
    return image.isNull() ? 0 : image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
}

// sendEvent runs the handlers before it returns, so results can be checked straight away. The
// argument which is the button that changed, held the buttons down after the event; a released
// button is therefore absent from held.
void sendMouse(TImgBtn& button, QEvent::Type type, Qt::MouseButton which, Qt::MouseButtons held,
               QPoint pos) {
    QMouseEvent event(type, QPointF(pos), button.mapToGlobal(QPointF(pos)), which, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &event);
}

// LeftUpIn and LeftUpOut differ only in where the release happens, which decides whether it may
// click.
enum class Ev { Enter, Leave, LeftDown, LeftUpIn, LeftUpOut, RightDown, RightUp, Tick, Off, On };

void apply(TImgBtn& button, Ev ev) {
    // The button is 4 by 3, so x = 40 lies well to the right of it.
    const QPoint inside(1, 1), outside(40, 1);
    switch (ev) {
    case Ev::Enter: {
        const QPointF at(inside);
        QEnterEvent event(at, at, button.mapToGlobal(at));
        QCoreApplication::sendEvent(&button, &event);
        break;
    }
    case Ev::Leave: {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &event);
        break;
    }
    case Ev::LeftDown:
        sendMouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, inside);
        break;
    case Ev::LeftUpIn:
        sendMouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, inside);
        break;
    case Ev::LeftUpOut:
        sendMouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, outside);
        break;
    // The left button is reported as held here and in RightUp, as it is when the right one is used
    // during a left press.
    case Ev::RightDown:
        sendMouse(button, QEvent::MouseButtonPress, Qt::RightButton,
                  Qt::RightButton | Qt::LeftButton, inside);
        break;
    case Ev::RightUp:
        sendMouse(button, QEvent::MouseButtonRelease, Qt::RightButton, Qt::LeftButton, inside);
        break;
    // The tick is called directly, so scenarios do not depend on real time.
    case Ev::Tick:
        button.OnTimer();
        break;
    case Ev::Off:
        button.setEnabled(false);
        break;
    case Ev::On:
        button.setEnabled(true);
        break;
    }
}

// Nothing equals what shown() returns for an empty picture.
const QRgb Up = qRgb(0, 0, 200), Over = qRgb(0, 200, 0), Down = qRgb(200, 0, 0),
           Dis = qRgb(90, 90, 90), Nothing = 0;

// An event and what must hold right after it. The click count is the total since the scenario
// began, not the clicks of this step.
struct Step {
    Ev ev;
    QRgb shows;
    TImgBtnState state;
    bool pressed;
    int clicks;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(ImgBtn, StatesFollowTheTransitionTable) {
    // Steps build on each other within a scenario. While pressed, Enter and Leave change nothing;
    // after a right release has cleared the flag, Enter takes effect although the left button is
    // still down. The left release that follows still counts as a click, so a click does not
    // depend on Pressed(). Disabling leaves the press flag set until the release, which then
    // clears it without clicking.
    const std::vector<Scenario> scenarios{
        {"hover, click; release shows the normal picture although the pointer stays",
         {{Ev::Enter, Over, ibsOver, false, 0},
          {Ev::LeftDown, Down, ibsDown, true, 0},
          {Ev::LeftUpIn, Up, ibsUp, false, 1},
          {Ev::Tick, Up, ibsUp, false, 1},
          {Ev::Enter, Over, ibsOver, false, 1},
          {Ev::Leave, Up, ibsUp, false, 1}}},
        {"press, leave, release outside: no click, enter and leave ignored while pressed",
         {{Ev::Enter, Over, ibsOver, false, 0},
          {Ev::LeftDown, Down, ibsDown, true, 0},
          {Ev::Leave, Down, ibsDown, true, 0},
          {Ev::Enter, Down, ibsDown, true, 0},
          {Ev::Tick, Down, ibsDown, true, 0},
          {Ev::LeftUpOut, Up, ibsUp, false, 0},
          {Ev::Enter, Over, ibsOver, false, 0}}},
        {"a right-button release clears the press while the left button is held",
         {{Ev::LeftDown, Down, ibsDown, true, 0},
          {Ev::RightDown, Down, ibsDown, true, 0},
          {Ev::RightUp, Down, ibsDown, false, 0},
          {Ev::Enter, Over, ibsOver, false, 0},
          {Ev::LeftUpIn, Up, ibsUp, false, 1}}},
        {"the right button alone shows nothing and does not click",
         {{Ev::RightDown, Nothing, ibsUp, false, 0}, {Ev::RightUp, Nothing, ibsUp, false, 0}}},
        {"a disabled button ignores the pointer and keeps its disabled picture",
         {{Ev::Off, Dis, ibsDisabled, false, 0},
          {Ev::Enter, Dis, ibsDisabled, false, 0},
          {Ev::LeftDown, Dis, ibsDisabled, false, 0},
          {Ev::LeftUpIn, Dis, ibsDisabled, false, 0},
          {Ev::Leave, Dis, ibsDisabled, false, 0},
          {Ev::Tick, Dis, ibsDisabled, false, 0},
          {Ev::On, Up, ibsUp, false, 0},
          {Ev::Enter, Over, ibsOver, false, 0}}},
        {"disabled while held: the release ends the press without a click",
         {{Ev::LeftDown, Down, ibsDown, true, 0},
          {Ev::Off, Dis, ibsDisabled, true, 0},
          {Ev::LeftUpIn, Dis, ibsDisabled, false, 0},
          {Ev::On, Up, ibsUp, false, 0},
          {Ev::Enter, Over, ibsOver, false, 0}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TImgBtn button;
        // The same size as the pictures, so deriving frames finds still pictures and reports
        // nothing.
        button.resize(4, 3);
        button.SetUpPict(solid(Up));
        button.SetOverPict(solid(Over));
        button.SetDownPict(solid(Down));
        button.SetDisPict(solid(Dis));
        int clicks = 0;
        QObject::connect(&button, &TImgBtn::clicked, [&] { ++clicks; });
        // The setters only store the pictures; the first state change or tick puts one on show.
        EXPECT_EQ(shown(button), Nothing) << "assigning state pictures shows nothing";
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            apply(button, step.ev);
            EXPECT_EQ(shown(button), step.shows) << "step " << i;
            EXPECT_EQ(button.State(), step.state) << "step " << i;
            EXPECT_EQ(button.Pressed(), step.pressed) << "step " << i;
            EXPECT_EQ(clicks, step.clicks) << "step " << i;
        }
    }
}

TEST(ImgBtn, AutoSizeTakesTheSizeOfTheShownPicture) {
    // The pictures here differ from the button's size, so the reports this causes go to the sink.
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(&sink);
    TImgBtn button;
    button.resize(4, 3);
    button.SetUpPict(solid(Up, 6, 5));
    button.Picture().Assign(&button.UpPict());
    // With AutoSize off, a picture on show leaves the size alone.
    EXPECT_EQ(button.size(), QSize(4, 3));
    button.SetAutoSize(true);
    // Switching AutoSize on applies the size of the picture already on show, without waiting for a
    // new one.
    EXPECT_EQ(button.size(), QSize(6, 5));
    button.Picture().SetPng(solid(Over, 13, 11));
    EXPECT_EQ(button.size(), QSize(13, 11));
    EXPECT_EQ(button.sizeHint(), QSize(13, 11));
}

TEST(ImgBtn, StripsBecomeFramesByColourXorWithTheFirstBandsAlpha) {
    // Band 0 red at half alpha, band 1 (255, 255, 0) opaque: frame 1 is green at half alpha,
    // whatever the strip's pixel format.
    const QImage strip = stripOf({qRgba(255, 0, 0, 128), qRgba(0, 255, 0, 128)}, 4, 3, 255);
    // Checks the input itself: row 3 is the first row of band 1, and red XOR green must be opaque
    // yellow, or the cases below would prove nothing.
    ASSERT_EQ(QColor::fromRgba(strip.pixel(0, 3)), QColor(255, 255, 0, 255));
    QImage palette(4, 6, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(255, 0, 0, 128), qRgba(255, 255, 0, 255)});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            palette.setPixel(x, y, y < 3 ? 0 : 1);
    // The same strip in several pixel formats. RGB888 has no alpha channel, so band 0 loses its
    // 128 and the frames come out opaque, hence 255.
    const struct {
        QImage image;
        int alpha;
    } cases[] = {{strip, 128},
                 {strip.convertToFormat(QImage::Format_ARGB32_Premultiplied), 128},
                 {strip.convertToFormat(QImage::Format_RGBA64), 128},
                 {palette, 128},
                 {strip.convertToFormat(QImage::Format_RGB888), 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.format());
        TImgBtn button;
        button.resize(4, 3);
        // Two frames of height 3 make 6 the height a strip must have to be split.
        button.SetFramesCount(2);
        TPicture picture;
        picture.SetPng(c.image);
        std::vector<QImage> frames;
        button.preprocess(&picture, frames);
        ASSERT_EQ(frames.size(), 2u);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(frames[0].pixelColor(x, y), QColor(255, 0, 0, c.alpha));
                EXPECT_EQ(frames[1].pixelColor(x, y), QColor(0, 255, 0, c.alpha));
            }
        }
    }
}

TEST(ImgBtn, ZeroBandsRepeatTheFrameAndDerivingTwiceKeepsNFrames) {
    QImage strip(4, 9, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    // Colour and alpha differ from pixel to pixel, so a frame copied from the wrong row or column
    // would show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            strip.setPixel(x, y, qRgba(x * 60, y * 80, 30, 40 + x * 50));
    // Row 5 is the last row of band 1. Its alpha must not reach the frame, or frames[1] would
    // differ from frames[0].
    strip.setPixel(2, 5, qRgba(0, 0, 0, 255)); // alpha only: no colour change

    TImgBtn button;
    button.resize(4, 3);
    button.SetFramesCount(3);
    button.SetOverPict(strip); // derives twice: once from the notification, once itself
    const std::vector<QImage>& frames = button.Frames(ibsOver);
    // Three and not six: the second derivation replaces the list instead of adding to it.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
    EXPECT_EQ(frames[0].pixelColor(3, 2), QColor::fromRgba(strip.pixel(3, 2)));

    // The same holds for a caller's own vector: two calls into it still leave three frames.
    std::vector<QImage> again;
    button.preprocess(&button.OverPict(), again);
    button.preprocess(&button.OverPict(), again);
    EXPECT_EQ(again.size(), 3u);
}

TEST(ImgBtn, PicturesOfTheWrongSizeAreReportedAtEveryDerivation) {
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(&sink);
    TImgBtn button;
    button.setObjectName(QStringLiteral("FullCheckBtn"));
    button.resize(120, 31);
    // Three frames of 120 by 31 call for a strip of 120 by 93, the second size in the captions
    // below.
    button.SetFramesCount(3);

    auto derive = [&](const TPicture* picture) {
        sink.clear();
        // The vector starts with a dummy frame, so finding it empty proves that preprocess clears
        // it even when no frames can be derived. Clearing the sink first limits the captions to
        // this one call.
        std::vector<QImage> frames{QImage(1, 1, QImage::Format_ARGB32)};
        button.preprocess(picture, frames);
        EXPECT_TRUE(frames.empty());
        std::vector<std::string> captions;
        for (const auto& box : sink.records())
            captions.push_back(box.caption);
        return captions;
    };
    TPicture picture;
    picture.SetPng(solid(Up, 120, 62));
    // The caption gives the actual size, then the wanted one: 62 is two frames high where three
    // are needed.
    EXPECT_EQ(derive(&picture), std::vector<std::string>{"120x62; 120x93"});
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].text, "Wymiarowości się nie zgadzają w \"FullCheckBtn\".");
    EXPECT_EQ(sink.records()[0].icon, platform::MsgIcon::None);
    EXPECT_EQ(sink.records()[0].buttons, platform::MsgButtons::Ok);
    // The height fits this time; a width off by one pixel is enough for a report.
    picture.SetPng(solid(Up, 121, 93));
    EXPECT_EQ(derive(&picture), std::vector<std::string>{"121x93; 120x93"});

    // Silent: a still picture, a picture that is not a PNG, an empty or a missing one.
    picture.SetPng(solid(Up, 120, 31));
    EXPECT_TRUE(derive(&picture).empty());
    // The same size was reported above for a PNG, so the silence comes from the picture's kind and
    // not from its size.
    picture.SetOther(solid(Up, 120, 62));
    EXPECT_TRUE(derive(&picture).empty());
    picture.Clear();
    EXPECT_TRUE(derive(&picture).empty());
    EXPECT_TRUE(derive(nullptr).empty());

    // A setter reports twice (the notification, then the setter); the first tick once more.
    button.SetFramesCount(1);
    sink.clear();
    button.SetUpPict(solid(Up, 120, 62));
    // With one frame the wanted size is the button's own, 120 by 31.
    ASSERT_EQ(sink.records().size(), 2u);
    EXPECT_EQ(sink.records()[1].caption, "120x62; 120x31");
    button.OnTimer();
    button.OnTimer();
    // Two reports from the setter and one from the first tick; the second tick derives nothing
    // again, so a bad picture does not raise a box at each tick.
    EXPECT_EQ(sink.records().size(), 3u);
    EXPECT_EQ(shown(button), Up) << "the button keeps working with the picture as it is";
}

TEST(ImgBtn, AnimatesEveryStateWithOneSharedFrameIndex) {
    const int n = 4;
    // Red encodes the state and green the frame, so a single pixel identifies both: state 2, frame
    // 3 is (100, 160, 77).
    auto frameColour = [](int state, int k) { return qRgb(40 * state + 20, 50 * k + 10, 77); };
    std::vector<QImage> strips;
    // The loop number is the state's value, since the strips are later picked by the state
    // constants.
    for (int state = 0; state < 4; ++state) {
        std::vector<QRgb> frames;
        for (int k = 0; k < n; ++k)
            frames.push_back(frameColour(state, k));
        strips.push_back(stripOf(frames));
    }
    TImgBtn button;
    button.resize(4, 3);
    button.SetFramesCount(0);
    // A count of 0 is raised to 1.
    EXPECT_EQ(button.FramesCount(), 1u);
    // Must precede the pictures: each strip is 4 by 12, which fits a 4 by 3 button only with four
    // frames.
    button.SetFramesCount(n);
    button.SetDisPict(strips[ibsDisabled]);
    button.SetDownPict(strips[ibsDown]);
    button.SetOverPict(strips[ibsOver]);
    button.SetUpPict(strips[ibsUp]);

    // A tick shows the frame at the index and then steps; a pointer event shows the new state at
    // the current index without stepping. So the first tick shows 0 and leaves 1, Enter shows 1,
    // and two ticks show 1 and 2. LeftDown then shows 3, the next tick shows 3 again and wraps to
    // 0. Disabling and enabling put the unsplit strip on show until the next tick.
    struct {
        Ev ev;
        TImgBtnState state;
        int frame; // -1: the whole strip is on show
    } steps[] = {{Ev::Tick, ibsUp, 0},       {Ev::Enter, ibsOver, 1},    {Ev::Tick, ibsOver, 1},
                 {Ev::Tick, ibsOver, 2},     {Ev::LeftDown, ibsDown, 3}, {Ev::Tick, ibsDown, 3},
                 {Ev::Tick, ibsDown, 0},     {Ev::LeftUpIn, ibsUp, 1},   {Ev::Off, ibsDisabled, -1},
                 {Ev::Tick, ibsDisabled, 1}, {Ev::Tick, ibsDisabled, 2}, {Ev::On, ibsUp, -1}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        apply(button, steps[i].ev);
        if (steps[i].frame < 0) {
            EXPECT_EQ(button.Picture().Image().size(), QSize(4, 3 * n)) << "step " << i;
            // The top-left pixel of an unsplit strip belongs to band 0, which is frame 0
            // unchanged.
            EXPECT_EQ(shown(button), frameColour(steps[i].state, 0)) << "step " << i;
        } else {
            EXPECT_EQ(shown(button), frameColour(steps[i].state, steps[i].frame)) << "step " << i;
        }
    }
    for (TImgBtnState state : {ibsDisabled, ibsDown, ibsOver, ibsUp})
        EXPECT_EQ(button.Frames(state).size(), size_t(n));

    // Setting FramesCount again derives every list anew at the next tick, from frame 0.
    button.SetFramesCount(2);
    // The index is reset at once, while the lists wait for the tick.
    EXPECT_EQ(button.FrameIndex(), 0u);
    button.SetUpPict(stripOf({frameColour(ibsUp, 0), frameColour(ibsUp, 3)}));
    // Installed after SetUpPict, so that the count below holds just what the tick reports.
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(&sink);
    apply(button, Ev::Tick);
    // Two frames want 4 by 6. The disabled, down and over strips are still 4 by 12, one report
    // each; the new up strip fits.
    EXPECT_EQ(sink.records().size(), 3u) << "the three 4-band strips no longer fit";
    EXPECT_EQ(button.Frames(ibsUp).size(), 2u);
    apply(button, Ev::Tick);
    // The first tick showed frame 0 and stepped to 1; frame 1 of the new strip was built with the
    // colour of number 3.
    EXPECT_EQ(shown(button), frameColour(ibsUp, 3));
}

TEST(ImgBtn, TheTimerTicksOnTheWindowsThread) {
    TImgBtn button;
    button.resize(4, 3);
    button.SetUpPict(solid(Up));
    button.SetInterval(5);
    EXPECT_EQ(button.Interval(), 5u);
    // Still empty however short the interval, since no events have been processed yet; the timer
    // can act only inside spinUntil.
    EXPECT_EQ(shown(button), Nothing);
    EXPECT_TRUE(spinUntil([&] { return shown(button) == Up; }));
}

// OnChange accepts notifications from the button's own pictures; one that belongs to no button
// must raise SkinError. The try block is used because the message is checked as well as the type,
// and ADD_FAILURE catches the case where nothing is thrown.
TEST(ImgBtn, NotificationsFromOtherPicturesAreRefused) {
    TImgBtn button;
    TPicture foreign;
    try {
        button.OnChange(&foreign);
        ADD_FAILURE() << "no error";
    } catch (const SkinError& error) {
        EXPECT_EQ(error.message(), "Invalid picture!");
    }
}
