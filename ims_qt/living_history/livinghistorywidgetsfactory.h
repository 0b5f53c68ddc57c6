// A plug-in factory for the history page: a push button or a progress bar
// where a page embeds an object of that class id. The page embeds none and
// no timeline installs it; plug-ins are off in the page's settings.
#ifndef OSTREL_LIVINGHISTORYWIDGETSFACTORY_H
#define OSTREL_LIVINGHISTORYWIDGETSFACTORY_H

#include <QWebPluginFactory>

class LivingHistoryWidgetsFactory : public QWebPluginFactory {
  Q_OBJECT
 public:
  explicit LivingHistoryWidgetsFactory(QObject* parent = nullptr) : QWebPluginFactory(parent) {}
  QList<Plugin> plugins() const override;
  QObject* create(const QString& mimeType, const QUrl& url, const QStringList& argumentNames,
                  const QStringList& argumentValues) const override;
};

#endif
