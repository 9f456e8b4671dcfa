// The news panel on Qt WebEngine, built as a plugin.
#include "shell/NewsPanel.h"

#include <QPointer>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Puts the page's own navigations to the events object, which is borrowed and must outlive the
// page.
class NewsPage : public QWebEnginePage {
public:
    NewsPage(QObject* parent, NewsPanelEvents* events) : QWebEnginePage(parent), events_(events) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Frames inside the page load on their own; only the page's own navigations count.
        if (!isMainFrame)
            return true;
        // The senses are opposite: true from the handler cancels the navigation, while Qt takes
        // true as leave to go on.
        return !events_->BrowserBeforeNavigate2(url);
    }

private:
    NewsPanelEvents* events_;
};

class WebEngineNewsPanel : public NewsPanel {
public:
    WebEngineNewsPanel(QWidget* parent, NewsPanelEvents* events)
        : view_(new QWebEngineView(parent)) {
        // The view is the page's parent because setPage does not take ownership; the page thus
        // goes when the view does.
        auto* page = new NewsPage(view_, events);
        view_->setPage(page);
        view_->hide();
        // With the view as context object, the connection ends when the view is destroyed, so the
        // captured events pointer is not used through it afterwards.
        QObject::connect(page, &QWebEnginePage::loadFinished, view_,
                         [events](bool ok) { events->BrowserDocumentComplete(ok); });
        // No createWindow override: a refused request simply opens nothing.
        QObject::connect(page, &QWebEnginePage::newWindowRequested, view_,
                         [events](QWebEngineNewWindowRequest& request) {
                             events->BrowserNewWindow2(request.requestedUrl());
                         });
    }
    // The parent widget may have deleted the view already; the QPointer is then null and the
    // delete does nothing.
    ~WebEngineNewsPanel() override { delete view_.data(); }

    QWidget* widget() override { return view_; }
    void load(const QUrl& url) override { view_->load(url); }
    QUrl locationUrl() const override { return view_->url(); }

private:
    QPointer<QWebEngineView> view_;
};

} // namespace

class WebEngineNewsPanelFactory : public QObject, public NewsPanelFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QM_NEWS_PANEL_FACTORY_IID)
    Q_INTERFACES(NewsPanelFactory)
public:
    std::unique_ptr<NewsPanel> create(QWidget* parent, NewsPanelEvents* events) override {
        return std::make_unique<WebEngineNewsPanel>(parent, events);
    }
};

#include "WebEngineNewsPanel.moc"
