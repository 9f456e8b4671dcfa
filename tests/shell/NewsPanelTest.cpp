// The news panel on the real browser engine (skipped where the plugin is not built): hidden
// until a document completes, then every navigation leaves for the default browser and new
// windows are refused with a box naming the page on show.
#include "LauncherTestSupport.h"
#include "platform/MessageBox.h"

#include <QDesktopServices>
#include <QFrame>
#include <QPluginLoader>
#include <QUrl>

#include <unistd.h>

using namespace launchertest;

namespace {

// The browser engine wants shared OpenGL contexts before the application object exists, and
// its sandbox refuses to run as root.
const bool browserEnvironment = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlRecorder() override {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

NewsPanelFactory* pluginFactory() {
#ifdef QM_NEWS_PLUGIN
    static QPluginLoader loader(QStringLiteral(QM_NEWS_PLUGIN));
    return qobject_cast<NewsPanelFactory*>(loader.instance());
#else
    return nullptr;
#endif
}

void writePage(const QString& path, const QByteArray& html) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(html);
}

} // namespace

class NewsPanelTest : public WindowPairTest {};

TEST_F(NewsPanelTest, ShownOnceADocumentCompletesThenNavigationsAndNewWindowsLeave) {
    (void)browserEnvironment;
    if (!pluginFactory())
        GTEST_SKIP() << "the news panel plugin (Qt WebEngine) is not built";
    platform::RecordingMessageSink boxes;
    platform::ScopedMessageSink scoped(&boxes);
    UrlRecorder urls;

    // b.html is the document that completes; a.html moves on to it before completing.
    const QString b = appDir_ + QStringLiteral("b.html");
    writePage(appDir_ + QStringLiteral("a.html"),
              "<html><body><script>location.replace('b.html');</script></body></html>");
    writePage(b, "<html><body style='background:#223'>news<script>"
                 "setTimeout(function(){ location.href='https://news.example/next'; }, 300);"
                 "setTimeout(function(){ location.href='file:///etc/hostname'; }, 600);"
                 "setTimeout(function(){ window.open('https://news.example/popup'); }, 900);"
                 "</script></body></html>");

    shell_.newsFactory = [] { return pluginFactory(); };
    makePair();
    EXPECT_EQ(fg()->FBrowser, nullptr) << "the panel is made after the windows appear";
    ASSERT_TRUE(qttest::spinUntil([&] { return fg()->FBrowser != nullptr; }, 10000));
    QWidget* view = fg()->FBrowser->widget();
    EXPECT_EQ(view->geometry(), fg()->Panel1->geometry());
    EXPECT_TRUE(view->isHidden());

    // A document that does not load leaves the panel hidden.
    fg()->FBrowser->load(QUrl::fromLocalFile(appDir_ + QStringLiteral("missing.html")));
    qttest::spinUntil([] { return false; }, 1500);
    EXPECT_FALSE(fg()->FBrowserReady);
    EXPECT_TRUE(view->isHidden());

    fg()->FBrowser->load(QUrl::fromLocalFile(appDir_ + QStringLiteral("a.html")));
    ASSERT_TRUE(qttest::spinUntil([&] { return fg()->FBrowserReady; }, 30000));
    EXPECT_EQ(fg()->FBrowser->locationUrl(), QUrl::fromLocalFile(b)) << "a.html went on inside";
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(urls.urls.isEmpty());

    // Later navigations are cancelled: web addresses go to the default browser, others nowhere.
    ASSERT_TRUE(qttest::spinUntil([&] { return boxes.records().size() == 1; }, 30000));
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl(QStringLiteral("https://news.example/next"))});
    EXPECT_EQ(fg()->FBrowser->locationUrl(), QUrl::fromLocalFile(b));
    const platform::MessageRequest box = boxes.records().front();
    EXPECT_EQ(box.caption, "NewWindow2");
    EXPECT_EQ(box.text, QUrl::fromLocalFile(b).toString().toStdString())
        << "the page on show, not the popup";
    EXPECT_EQ(box.icon, platform::MsgIcon::Information);
}

#include "NewsPanelTest.moc"
