#include "NewsPanel.h"

#include <QFileInfo>
#include <QPluginLoader>

QString newsPanelPluginPath(const QString& appDir) {
    return appDir + QStringLiteral("libqm_news_webengine.so");
}

NewsPanelFactory* loadNewsPanelFactory(const QString& appDir, QString* error) {
    // The plugin comes only from the launcher's own folder: a library found anywhere else
    // would run inside the launcher.
    const QString path = newsPanelPluginPath(appDir);
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("no news panel plugin at ") + path;
        return nullptr;
    }
    // The loader stays: unloading would take the factory's code away.
    auto* loader = new QPluginLoader(path);
    auto* factory = qobject_cast<NewsPanelFactory*>(loader->instance());
    if (!factory && error)
        *error = loader->errorString();
    return factory;
}
