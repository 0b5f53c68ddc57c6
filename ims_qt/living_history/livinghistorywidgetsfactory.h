// The history page's plug-in factory, which every timeline installs on its
// page: a push button or a progress bar where the page embeds an object of
// that class id.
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
