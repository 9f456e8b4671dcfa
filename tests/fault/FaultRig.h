#pragma once
// A rig for whole update runs in tests: a game folder as the working directory, a web root
// served by the fault server, a recording window and message sink, and the run itself, whose
// outcome tells whether the launcher would end.
#include "CutProxy.h"
#include "engine/CauseLog.h"
#include "engine/DownloaderThread.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/FaultServer.h"
#include "support/RecordingView.h"
#include "support/TestUtil.h"
#include "transfer/File.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace faulttest {

inline QStringList englishTexts() {
    QFile file(testutil::sourceDir() + QStringLiteral("/resources/strings.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto table = platform::StringTable::parse(file.readAll());
    return table ? table->block(0) : QStringList();
}

// "caption: text", the text cut short and made printable (decoder boxes show raw bytes).
inline QString boxLine(const platform::MessageRequest& box, int keep = 40) {
    QString text = box.text.left(keep);
    for (QChar& ch : text)
        if (ch.unicode() < 0x20 || ch.unicode() >= 0x7f)
            ch = QLatin1Char('.');
    return box.caption + QStringLiteral(": ") + text;
}

inline bool matches(const QString& pattern, const platform::MessageRequest& box) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                QRegularExpression::DotMatchesEverythingOption);
    return re.match(box.caption + QStringLiteral(": ") + box.text).hasMatch();
}

// Boxes of a child process, appended to a file as they are shown.
class FileSink : public platform::MessageSink {
public:
    explicit FileSink(QString path) : path_(std::move(path)) {}
    platform::MsgResult show(const platform::MessageRequest& request) override {
        QFile file(path_);
        if (file.open(QIODevice::Append))
            file.write(boxLine(request, 200).toUtf8() + '\n');
        return platform::defaultAnswer(request.buttons);
    }

private:
    QString path_;
};

// Shared with the children of death tests (they inherit the environment).
inline QString runFolder() {
    static const QString folder = [] {
        QByteArray id = qgetenv("QM_FAULT_RUN_ID");
        if (id.isEmpty()) {
            id = QByteArray::number(QCoreApplication::applicationPid());
            qputenv("QM_FAULT_RUN_ID", id);
        }
        return QDir::tempPath() + QStringLiteral("/qm-fault-") + QString::fromLatin1(id);
    }();
    return folder;
}

// An update rig: a game folder as the working directory, a web root, the fault server over it,
// a recording window and message sink.
class UpdateRig : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = runFolder() + QLatin1Char('/') + QString::fromLatin1(info->test_suite_name()) +
               QLatin1Char('-') + QString::fromLatin1(info->name());
        QDir(base).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(web()));
        previous_ = QDir::currentPath();
        faultServer = std::make_unique<testsupport::FaultServer>(web(), 600000);
        ASSERT_NE(faultServer->port(), 0);
    }
    void TearDown() override {
        QDir::setCurrent(previous_);
        faultServer.reset();
        QDir(base).removeRecursively();
        QDir().rmdir(runFolder()); // once the last suite's folder is gone
    }

    virtual QString web() const { return base + QStringLiteral("/web"); }
    QString game() const { return base + QStringLiteral("/game"); }
    QString local(const QString& manifestPath) const {
        return game() + QLatin1Char('/') + LocalPath(manifestPath);
    }
    QString causeLog() const { return base + QStringLiteral("/quellmarch.log"); }
    QString dataDat() const { return game() + QStringLiteral("/data.dat"); }
    QString packed(const QString& manifestPath) const {
        return web() + QLatin1Char('/') + LocalPath(manifestPath) + QStringLiteral(".bz2");
    }

    void freshGame() {
        QDir(game()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(game()));
        ASSERT_TRUE(QDir::setCurrent(game()));
        stamp = 0;
        sink.clear();
        view.log.clear();
        ended = false;
    }

    // One run through `proxy`. `ended` tells whether the launcher would end after it; without
    // `hook` the process ends then, as the launcher does.
    void runUpdate(CutProxy& proxy, bool hook = true) {
        DownloadSettings s;
        s.baseUrl = proxy.baseUrl();
        s.gamePath = QStringLiteral("game.sh");
        view.fill(s);
        s.texts = &texts;
        s.ui = &ui;
        s.appDir = game() + QLatin1Char('/');
        // As the launcher does, beside the game folder so that no run counts it as stray.
        s.causeSink = [log = CauseLog(causeLog())](const QString& text) { log.append(text); };
        TDownloaderThread thr(true, s, &taskbar, &stamp);
        thr.start();
        ASSERT_TRUE(testutil::spinUntil([&] { return thr.isFinished(); }, 120000));
        testutil::spinUntil([] { return false; }, 20);
        ended = thr.Outcome().endsLauncher();
        if (ended && !hook)
            platform::endProcess(0);
    }

    // Every file under `folder`, relative to it.
    static QStringList filesUnder(const QString& folder) {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(folder).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    QString base;
    QString previous_;
    std::unique_ptr<testsupport::FaultServer> faultServer;
    testsupport::RecordingView view;
    TextList texts{englishTexts()};
    platform::TaskbarProgress* taskbar = &view.taskbar;
    int64_t stamp = 0;
    bool ended = false;
    QObject context;
    platform::UiThread ui{&context};
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scope{&sink};
};

} // namespace faulttest
