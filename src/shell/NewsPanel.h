#pragma once
// The news panel behind a small interface. The browser engine lives in a plugin (a shared
// library loaded at run time) so the launcher starts and updates where it is not installed.
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <memory>

// What the window answers to the browser. Called on the window's thread, synchronously.
class NewsPanelEvents {
public:
    virtual ~NewsPanelEvents() = default;
    // A document finished loading; `ok` false for failed or refused loads.
    virtual void BrowserDocumentComplete(bool ok) = 0;
    // A navigation of the panel's main frame is about to start; true cancels it.
    virtual bool BrowserBeforeNavigate2(const QUrl& url) = 0;
    // The page asks for a new window (its address `requested`); true refuses it.
    virtual bool BrowserNewWindow2(const QUrl& requested) = 0;
};

class NewsPanel {
public:
    virtual ~NewsPanel() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    // The address of the document on show.
    virtual QUrl locationUrl() const = 0;
};

class NewsPanelFactory {
public:
    virtual ~NewsPanelFactory() = default;
    // A hidden panel, child of `parent`, reporting to `events` (which outlives it).
    virtual std::unique_ptr<NewsPanel> create(QWidget* parent, NewsPanelEvents* events) = 0;
};

#define QM_NEWS_PANEL_FACTORY_IID "org.quellmarch.NewsPanelFactory/1"
Q_DECLARE_INTERFACE(NewsPanelFactory, QM_NEWS_PANEL_FACTORY_IID)

// Loads the plugin from the launcher's folder, then from the build tree; nullptr when neither
// loads (no browser engine installed). The factory lives as long as the process.
NewsPanelFactory* loadNewsPanelFactory(const QString& appDir, QString* error = nullptr);
// Where that plugin is looked for.
QString newsPanelPluginPath(const QString& appDir);
