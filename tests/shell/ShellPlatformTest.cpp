// The launcher's platform pieces: message boxes from any thread, the taskbar progress signal
// on D-Bus, the desktop shortcut.
#include "LauncherTestSupport.h"
#include "platform/gui/DBusTaskbarProgress.h"
#include "platform/gui/WidgetMessageSink.h"
#include "shell/DesktopShortcut.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <thread>

using namespace launchertest;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

namespace {

// Drives the launcher's platform code against live Qt widgets, a throwaway D-Bus daemon and a
// temporary home folder, then looks at what a user or desktop would see. The message tests find
// visible boxes by their text and click their buttons while the main thread pumps events, because
// a worker asking a question is blocked until its box is answered. The taskbar tests pass a clock
// into the sender, so its rate limit is tested without waiting, and read the signals back over a
// second connection. The shortcut tests redirect the environment first, then parse the written
// desktop entries back to the original strings.
std::vector<QMessageBox*> openBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

// Matches the full text exactly and returns the first visible hit, or null when none is open, so
// boxes that are open together need different texts. The pointer is borrowed and is only good
// while the box exists.
QMessageBox* openBox(const QString& text) {
    for (QMessageBox* box : openBoxes())
        if (box->text() == text)
            return box;
    return nullptr;
}

} // namespace

TEST(WidgetMessageSink, WorkersWaitForTheirOwnNonModalBoxesWhileTheWindowKeepsRunning) {
    platform::WidgetMessageSink sink;
    // From here platform::showMessage reaches this sink, which is why the workers below can ask
    // without holding a reference to it.
    platform::ScopedMessageSink scoped(&sink);
    auto* owner = new QWidget();
    owner->show();
    sink.keepAbove(owner);
    // Counts timer events on the main thread. The count can only rise while that thread's event
    // loop is served, so it shows whether an open box blocks the window.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);

    // -1 means "not answered yet". The results are stored as plain integers so the main thread can
    // poll them with >= 0 while the workers are still blocked.
    std::atomic<int> first{-1}, second{-1};
    // The text carries markup on purpose: the box must show the tags literally, which the
    // PlainText check below confirms.
    std::thread a([&] {
        first = static_cast<int>(
            platform::showMessage("first <b>box</b>", "One", MsgIcon::Warning, MsgButtons::YesNo));
    });
    std::thread b([&] {
        second = static_cast<int>(
            platform::showMessage("second box", "Two", MsgIcon::Error, MsgButtons::OkCancel));
    });
    ASSERT_TRUE(qttest::spinUntil([] { return openBoxes().size() == 2; }, 10000));
    // A snapshot taken once both boxes are up, so earlier ticks don't count. With 7 ticks here,
    // the check below needs at least 11.
    const int ticksWithBoxesOpen = ticks;
    qttest::spinUntil([&] { return ticks > ticksWithBoxesOpen + 3; }, 2000);
    EXPECT_GT(ticks, ticksWithBoxesOpen + 3) << "the window's thread kept serving its events";

    QMessageBox* one = openBox(QStringLiteral("first <b>box</b>"));
    QMessageBox* two = openBox(QStringLiteral("second box"));
    ASSERT_TRUE(one && two);
    // No parent and no modality means the box neither blocks the owner's input nor is deleted with
    // it. The stacking above the owner comes only from the native window's transient parent, which
    // is set separately.
    for (QMessageBox* box : {one, two}) {
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->windowHandle()->transientParent(), owner->windowHandle())
            << "kept above the window";
    }
    // The window goes first: the boxes stay, above nothing in particular.
    delete owner;
    // Gives anything queued by the owner's deletion a chance to run before the boxes are examined
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(one->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(one->windowTitle(), QStringLiteral("One"));
    EXPECT_EQ(one->icon(), QMessageBox::Warning);
    EXPECT_EQ(two->icon(), QMessageBox::Critical);

    // Answered in the other order than asked.
    two->button(QMessageBox::Cancel)->click();
    // The answer travels from the click on this thread to the blocked worker, so the loop keeps
    // pumping events until the worker has stored it.
    ASSERT_TRUE(qttest::spinUntil([&] { return second.load() >= 0; }, 10000));
    // Answering the second box must release only the second worker; the first is still waiting on
    // its own box.
    EXPECT_EQ(first.load(), -1);
    one->button(QMessageBox::No)->click();
    ASSERT_TRUE(qttest::spinUntil([&] { return first.load() >= 0; }, 10000));
    // Joined only after both answers are in. A join blocks this thread, and this thread serves the
    // boxes, so joining earlier would leave a worker waiting for a click that cannot be handled.
    a.join();
    b.join();
    EXPECT_EQ(static_cast<MsgResult>(first.load()), MsgResult::No);
    EXPECT_EQ(static_cast<MsgResult>(second.load()), MsgResult::Cancel);
}

TEST(WidgetMessageSink, OnTheWindowsThreadTheBoxRunsItsOwnLoop) {
    platform::WidgetMessageSink sink;
    platform::ScopedMessageSink scoped(&sink);
    QString seen;
    // Has to be scheduled before showMessage, which does not return until the box is answered. The
    // timer then fires inside the box's own event loop and clicks Yes from there. The title is
    // kept for checking afterwards.
    QTimer::singleShot(50, [&] {
        QMessageBox* box = openBox(QStringLiteral("local"));
        ASSERT_NE(box, nullptr);
        seen = box->windowTitle();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(platform::showMessage("local", "Here", MsgIcon::Information, MsgButtons::YesNo),
              MsgResult::Yes);
    EXPECT_EQ(seen, QStringLiteral("Here"));
}

TEST(WidgetMessageSink, AWaitingWorkerIsAnsweredWhenTheSinkGoesAway) {
    // Held by pointer so the test can destroy the sink at a chosen moment, while the worker is
    // still inside show().
    auto sink = std::make_unique<platform::WidgetMessageSink>();
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer =
            static_cast<int>(sink->show({"pending", "P", MsgIcon::None, MsgButtons::OkCancel}));
    });
    ASSERT_TRUE(
        qttest::spinUntil([] { return openBox(QStringLiteral("pending")) != nullptr; }, 10000));
    // Destroying the sink has to wake the worker; otherwise the join on the next line would never
    // return. The worker is then expected to see Ok, although nobody pressed a button.
    sink.reset();
    worker.join();
    EXPECT_EQ(static_cast<MsgResult>(answer.load()), MsgResult::Ok);
    // The box may disappear only after further events are handled, so its closing is polled for
    // rather than checked at once.
    EXPECT_TRUE(
        qttest::spinUntil([] { return openBox(QStringLiteral("pending")) == nullptr; }, 5000));
}

TEST(WidgetMessageSink, StandardErrorBoxIsCriticalAndTitledWithTheApplicationsName) {
    // Records the request instead of opening a window, so nothing has to be clicked and
    // showErrorBox returns at once.
    platform::RecordingMessageSink boxes;
    platform::ScopedMessageSink scoped(&boxes);
    platform::showErrorBox("It broke");
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].caption, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(boxes.records()[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes.records()[0].text, "It broke");
}

namespace {

// A private session bus on 127.0.0.1 (anonymous, so no cookie files), stopped by the test and
// by itself after two minutes.
class PrivateBus {
public:
    // Leaves address_ empty when a step fails: no temporary folder, no program to start, or no
    // address printed in time. Callers test address() for emptiness instead of catching an error.
    PrivateBus() {
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!dir_.isValid() || !config.open(QIODevice::WriteOnly))
            return;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port
        // is known only from the address the daemon prints once it is listening.
        config.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=0</listen>\n"
            "  <auth>ANONYMOUS</auth>\n"
            "  <allow_anonymous/>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
        // Closing flushes the file, so the daemon started next reads a complete configuration.
        config.close();
        // --nofork keeps the daemon as timeout's direct child, so signals reach it, and
        // --print-address=1 writes the address to standard output, where this process object can
        // read it.
        process_.start(QStringLiteral("timeout"),
                       {QStringLiteral("120"), QStringLiteral("dbus-daemon"),
                        QStringLiteral("--config-file=") + config.fileName(),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(5000))
            return;
        // Waits for a whole line, so a half-written address is never taken. If none arrives,
        // readLine yields nothing and the address stays empty.
        qttest::spinUntil([&] { return process_.canReadLine(); }, 5000);
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // timeout passes SIGTERM on to the daemon; SIGKILL would end timeout alone and leave
        // the daemon running without its time limit.
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString address() const { return address_; }

private:
    // Declared before process_ and therefore destroyed after it: the folder with the configuration
    // outlives the daemon.
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
};

// Keeps received signals in arrival order. The string-based SLOT() connection used for D-Bus looks
// the slot up by its signature, so the class needs Q_OBJECT and the parameter types must match the
// signal's string and property map.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    QList<std::pair<QString, QVariantMap>> updates;
public slots:
    void update(const QString& app, const QVariantMap& properties) {
        updates.push_back({app, properties});
    }
};

} // namespace

TEST(DBusTaskbarProgress, SendsLauncherEntryUpdatesForTheDesktopId) {
    PrivateBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon could not be started";
    // Sender and listener are separate named connections to the same daemon, so a signal really
    // crosses the bus before it is recorded.
    QDBusConnection sender = QDBusConnection::connectToBus(bus.address(), QStringLiteral("sender"));
    QDBusConnection listener =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("listener"));
    ASSERT_TRUE(sender.isConnected()) << sender.lastError().message().toStdString();
    ASSERT_TRUE(listener.isConnected());
    SignalRecorder recorder;
    // The empty service name accepts the signal from any sender; path, interface and member still
    // have to match. It is connected before anything is sent, since D-Bus does not replay signals.
    ASSERT_TRUE(listener.connect(QString(),
                                 QString::fromStdString(platform::DBusTaskbarProgress::Path),
                                 QString::fromStdString(platform::DBusTaskbarProgress::Interface),
                                 QString::fromStdString(platform::DBusTaskbarProgress::Member),
                                 &recorder, SLOT(update(QString, QVariantMap))));

    // Values a second apart all go out.
    int64_t now = 0;
    // The clock is in nanoseconds and moves on one second at each reading, so the rate limit never
    // holds back a value in this half of the test.
    std::unique_ptr<platform::TaskbarProgress> taskbar = platform::DBusTaskbarProgress::create(
        sender, "quellmarch", [&now] { return now += 1'000'000'000; });
    ASSERT_NE(taskbar, nullptr);
    // Five calls give four signals: visible, 0.25, 0.0 and hidden. The repeated 25 of 100 is
    // dropped, and 3 of 0 must become 0.0 rather than a division by zero.
    taskbar->SetProgressState(platform::TaskbarState::Normal);
    taskbar->SetProgressValue(25, 100);
    taskbar->SetProgressValue(25, 100); // no visible change: not sent again
    taskbar->SetProgressValue(3, 0);    // an empty total reads as nothing done
    taskbar->SetProgressState(platform::TaskbarState::NoProgress);
    ASSERT_TRUE(qttest::spinUntil([&] { return recorder.updates.size() >= 4; }, 10000));
    // Leaves time for an unwanted fifth signal to arrive; without the pause the exact count below
    // could pass too early.
    QTest::qWait(100);
    ASSERT_EQ(recorder.updates.size(), 4);
    for (const auto& [app, properties] : recorder.updates)
        EXPECT_EQ(app, QStringLiteral("application://quellmarch.desktop"));
    // Compares the whole map, so a state change must carry the visibility key alone and no
    // progress value.
    EXPECT_EQ(recorder.updates[0].second,
              (QVariantMap{{QStringLiteral("progress-visible"), true}}));
    EXPECT_DOUBLE_EQ(recorder.updates[1].second.value(QStringLiteral("progress")).toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(recorder.updates[2].second.value(QStringLiteral("progress")).toDouble(), 0.0);
    EXPECT_EQ(recorder.updates[3].second,
              (QVariantMap{{QStringLiteral("progress-visible"), false}}));

    // A 14 MB update in 16 kB chunks over ten seconds: a few values a second, the first and the
    // complete one among them.
    recorder.updates.clear();
    now = 0;
    // A fresh object starts without a last sent value or time. Its clock does not advance by
    // itself; the loop below sets it.
    std::unique_ptr<platform::TaskbarProgress> chunked =
        platform::DBusTaskbarProgress::create(sender, "quellmarch", [&now] { return now; });
    // 14,680,064 bytes in pieces of 16,384 make 896 chunks, about 11 ms apart over the ten
    // seconds.
    constexpr int64_t total = 14 * 1024 * 1024, chunk = 16 * 1024, chunks = total / chunk;
    constexpr int64_t seconds = 10;
    for (int64_t i = 1; i <= chunks; ++i) {
        // Multiplying before dividing keeps the rounding error under a nanosecond: chunk 1 falls
        // at 11,160,714 ns and chunk 896 at exactly 10,000,000,000. The largest product, about
        // 9e12, fits easily in 64 bits.
        now = i * seconds * 1'000'000'000 / chunks;
        chunked->SetProgressValue(i * chunk, total);
    }
    // Waits for the final 1.0 rather than for a count, because the exact number of signals depends
    // on how the limit falls between chunks.
    ASSERT_TRUE(qttest::spinUntil(
        [&] {
            return !recorder.updates.isEmpty() &&
                   recorder.updates.back().second.value(QStringLiteral("progress")) == 1.0;
        },
        10000));
    QTest::qWait(100);
    const qsizetype sent = recorder.updates.size();
    // Ten seconds allow 30 to 42 signals out of 896 calls: at least three a second, at most four,
    // plus two for the first and the complete value.
    EXPECT_GE(sent, seconds * 3);
    EXPECT_LE(sent, seconds * 4 + 2);
    // The first chunk, 1/896 or about 0.0011, must go out at once instead of waiting for the limit
    // to expire.
    EXPECT_DOUBLE_EQ(recorder.updates.front().second.value(QStringLiteral("progress")).toDouble(),
                     1.0 / static_cast<double>(chunks));
    // Qt keeps named connections for the whole process, so they are removed by name to leave the
    // names free.
    QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

TEST(DBusTaskbarProgress, NoBusMeansNoTaskbar) {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/quellmarch-test-bus"), QStringLiteral("none"));
    // A connection that never opened gives a null pointer, not an object that fails later, so
    // callers have to check the result.
    EXPECT_EQ(platform::DBusTaskbarProgress::create(none, "quellmarch"), nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

namespace {

// A home folder of its own, so the shortcut lands in a temporary desktop folder.
class ShortcutTest : public ::testing::Test {
protected:
    // Saves the old values before changing any of them, so TearDown can put the process
    // environment back for the tests that follow.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR"})
            saved_.push_back({name, qgetenv(name)});
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
        qunsetenv("XDG_DESKTOP_DIR");
        desktop_ = home_.path() + QStringLiteral("/Desktop");
        // The folder has to exist beforehand, because the shortcut code does not create a missing
        // desktop folder; a test below relies on that.
        QDir().mkpath(desktop_);
    }
    // A null value means the variable was not set and is removed again, while one that was set but
    // empty is restored as empty.
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    QStringList desktopFiles() const {
        // Hidden files are listed too, so a temporary file left behind under a dotted name would
        // be noticed.
        return QDir(desktop_).entryList(QDir::Files | QDir::Hidden);
    }

    // The keys of a desktop entry with its string escapes undone.
    static QMap<QString, QString> readEntry(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QMap<QString, QString> keys;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
        for (const QString& line : lines.mid(1)) {
            // Splits at the first equals sign only, so a value may contain more of them. Lines
            // without one, such as the empty last line, are skipped.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            QString value;
            const QString raw = line.mid(eq + 1);
            for (qsizetype i = 0; i < raw.size(); ++i) {
                // Undoes one level of escaping: a backslash with s, n or t gives a space, line
                // break or tab, and with another character gives that character. A lone backslash
                // at the end is kept. Exec values still have their quoting afterwards, which
                // execProgram removes.
                if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                    const QChar next = raw[++i];
                    value += next == QLatin1Char('s')   ? QChar(' ')
                             : next == QLatin1Char('n') ? QChar('\n')
                             : next == QLatin1Char('t') ? QChar('\t')
                                                        : next;
                } else {
                    value += raw[i];
                }
            }
            // A repeated key replaces the earlier one, so a second Exec line smuggled into the
            // file would show up as a wrong program.
            keys.insert(line.left(eq), value);
        }
        return keys;
    }

    // The program of an Exec value made of one quoted argument, as a launcher reads it.
    static QString execProgram(const QString& exec) {
        EXPECT_TRUE(exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"')))
            << exec.toStdString();
        QString program;
        // Walks between the outer quotes. A backslash yields the character after it and a doubled
        // percent sign yields one, so "/a b/100%%" becomes /a b/100%. Reading exec[i + 1] stays in
        // range because the closing quote always follows.
        for (qsizetype i = 1; i + 1 < exec.size(); ++i) {
            if (exec[i] == QLatin1Char('\\'))
                program += exec[++i];
            else if (exec[i] == QLatin1Char('%') && exec[i + 1] == QLatin1Char('%'))
                program += exec[++i];
            else
                program += exec[i];
        }
        return program;
    }

    QTemporaryDir home_;
    QString desktop_;
    // Filled with string literals, so keeping the bare name pointers is fine; a null value marks a
    // variable that was not set.
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

} // namespace

TEST_F(ShortcutTest, WritesAnExecutableDesktopEntryThatStartsTheTarget) {
    // A plain path, one with the characters that are special inside a quoted Exec value (space,
    // quote, dollar, backtick, percent), and one with a backslash and non-ASCII letters. All use
    // the same shortcut name, so later rounds overwrite the file.
    const QString targets[] = {
        QStringLiteral("/opt/games/quellmarch"),
        QStringLiteral("/opt/My Games/quell\"march $HOME `id` 100%.bin"),
        QStringLiteral("/tmp/back\\slash/ünï 地图/quellmarch"),
    };
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        CreateDesktopIcon(target, QStringLiteral("Quell March"), QStringLiteral("/opt/My Games/"),
                          QStringLiteral("Play Quellmarch"));
        const QString path = desktop_ + QStringLiteral("/Quell March.desktop");
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ExeOwner);
        const QMap<QString, QString> entry = readEntry(path);
        EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Quell March"));
        // A round trip through both layers: four backslashes in the file become two in readEntry
        // and one here, matching the single one in the target.
        EXPECT_EQ(execProgram(entry.value(QStringLiteral("Exec"))), target);
        EXPECT_EQ(entry.value(QStringLiteral("Path")), QStringLiteral("/opt/My Games/"));
        EXPECT_EQ(entry.value(QStringLiteral("Comment")), QStringLiteral("Play Quellmarch"));
        EXPECT_EQ(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
        EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), kWindowClass);
        EXPECT_TRUE(QFile::exists(entry.value(QStringLiteral("Icon"))));
        // Rewritten in place, through a temporary file that does not stay behind.
        EXPECT_EQ(desktopFiles(), QStringList{QStringLiteral("Quell March.desktop")});
    }
}

TEST_F(ShortcutTest, UnusableNamesWriteNothing) {
    for (const QString& name :
         {QString(), QStringLiteral("../evil"), QStringLiteral("a/b"),
          QStringLiteral("line\nbreak"), QStringLiteral("tab\tname"), QStringLiteral("del\x7f")}) {
        SCOPED_TRACE(name.toStdString());
        // The check and the writer are tested separately: the name must be reported as unusable,
        // and CreateDesktopIcon must also refuse it by itself. Empty names, path separators and
        // control characters, DEL included, are covered.
        EXPECT_EQ(IsUsableShortcutName(name), false);
        CreateDesktopIcon(QStringLiteral("/opt/q"), name, QStringLiteral("/opt/"),
                          QStringLiteral("x"));
    }
    EXPECT_TRUE(desktopFiles().isEmpty());
    // A target with a line break would add keys of its own.
    CreateDesktopIcon(QStringLiteral("/opt/q\nExec=/bin/evil"), QStringLiteral("ok"),
                      QStringLiteral("/opt/"), QStringLiteral("x"));
    EXPECT_TRUE(desktopFiles().isEmpty());
}

TEST_F(ShortcutTest, WithoutADesktopFolderNoShortcutIsWritten) {
    QDir(desktop_).removeRecursively();
    CreateDesktopIcon(QStringLiteral("/opt/q"), QStringLiteral("Q"), QStringLiteral("/opt/"),
                      QStringLiteral("x"));
    // The missing folder must stay missing: the writer gives up quietly instead of creating it.
    EXPECT_FALSE(QFileInfo::exists(desktop_));
}

TEST(DesktopId, IsTheShortcutNameOrTheLaunchersFileNameInDesktopIdCharacters) {
    const struct {
        QString shortcut, executable, id;
    } rows[] = {
        {QStringLiteral("Quellmarch"), QStringLiteral("/opt/q/quellmarch"), "Quellmarch"},
        {QStringLiteral("Other Game"), QStringLiteral("/opt/q/quellmarch"), "Other_Game"},
        {QStringLiteral("ünï 地图-2.0"), QStringLiteral("/opt/q/quellmarch"), "_n____-2.0"},
        {QString(), QStringLiteral("/opt/q/quellmarch"), "quellmarch"},
        {QStringLiteral("../evil"), QStringLiteral("/opt/My Games/run me"), "run_me"},
    };
    // Characters outside the allowed set turn into one underscore each: "ünï 地图-2.0" becomes
    // "_n____-2.0", with the n, digits, dash and dot kept. An empty or unusable name falls back to
    // the executable's file name, so "../evil" with "run me" gives "run_me".
    for (const auto& row : rows)
        EXPECT_EQ(DesktopId(row.shortcut, row.executable), row.id) << row.shortcut.toStdString();
}

TEST_F(ShortcutTest, TheBackgroundWindowWritesTheApplicationEntryAndTheShortcutUnlessSwitchedOff) {
    registerFonts();
    // One start of the launcher: the two settings going in, whether a desktop shortcut is
    // expected, and the id expected everywhere else.
    struct Row {
        bool skip;
        QString name;
        bool shortcut;
        QString entry; // the applications entry and the taskbar's desktop id
    };
    // Switching the shortcut off, or having no name for it, suppresses only the desktop file. The
    // applications entry is expected in all four rows, named after the launcher's file when the
    // name is empty.
    const Row rows[] = {
        {false, QStringLiteral("Quellmarch"), true, QStringLiteral("Quellmarch")},
        {true, QStringLiteral("Quellmarch"), false, QStringLiteral("Quellmarch")},
        {false, QString(), false, QStringLiteral("quellmarch")},
        {true, QStringLiteral("Other Game"), false, QStringLiteral("Other_Game")},
    };
    platform::RecordingMessageSink boxes;
    platform::ScopedMessageSink scoped(&boxes);
    QTemporaryDir app;
    const QString applications = home_.path() + QStringLiteral("/data/applications/");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // Both folders are emptied per row, so a file from the previous row cannot satisfy this
        // one.
        QDir(desktop_).removeRecursively();
        QDir().mkpath(desktop_);
        QDir(applications).removeRecursively();
        Settings settings;
        settings.skipShortcut = row.skip;
        settings.shortcutName = row.name.toStdString();
        ShellContext shell = testContext(app.path() + QLatin1Char('/'), settings);
        QString taskbarId;
        // Captures the id the launcher would use on the bus and returns no taskbar, so the test
        // needs no D-Bus and covers a start without one.
        shell.makeTaskbar = [&taskbarId](const QString& id) {
            taskbarId = id;
            return std::unique_ptr<platform::TaskbarProgress>();
        };
        std::make_unique<LauncherWindows>(shell).reset(); // what the start leaves behind counts
        EXPECT_EQ(desktopFiles().size(), row.shortcut ? 1 : 0);
        if (row.shortcut) {
            const QMap<QString, QString> entry =
                readEntry(desktop_ + QStringLiteral("/Quellmarch.desktop"));
            EXPECT_EQ(execProgram(entry.value(QStringLiteral("Exec"))),
                      app.path() + QStringLiteral("/quellmarch"));
            EXPECT_EQ(entry.value(QStringLiteral("Path")), app.path() + QLatin1Char('/'));
            EXPECT_EQ(entry.value(QStringLiteral("Comment")), QStringLiteral("Play Quellmarch"));
        }
        EXPECT_EQ(QDir(applications).entryList(QDir::Files),
                  QStringList{row.entry + QStringLiteral(".desktop")});
        const QMap<QString, QString> application =
            readEntry(applications + row.entry + QStringLiteral(".desktop"));
        EXPECT_EQ(execProgram(application.value(QStringLiteral("Exec"))),
                  app.path() + QStringLiteral("/quellmarch"));
        // With no configured name the entry still needs a visible one, and the id takes its place.
        EXPECT_EQ(application.value(QStringLiteral("Name")),
                  row.name.isEmpty() ? row.entry : row.name);
        EXPECT_EQ(taskbarId, row.entry);
        // The desktop file name is process-wide and survives from row to row, so a start that
        // failed to set it would show the previous row's id when the two differ.
        EXPECT_EQ(QGuiApplication::desktopFileName(), row.entry);
    }
    EXPECT_TRUE(boxes.records().empty());
}

#include "ShellPlatformTest.moc"
