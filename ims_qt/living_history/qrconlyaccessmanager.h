// The history page's network: the compiled-in resources (qrc:) and
// nothing else. Every other request is answered with an error and kept
// in the refused list.
#ifndef OSTREL_QRCONLYACCESSMANAGER_H
#define OSTREL_QRCONLYACCESSMANAGER_H

#include <QNetworkAccessManager>
#include <QStringList>

class QrcOnlyAccessManager : public QNetworkAccessManager {
  Q_OBJECT
 public:
  using QNetworkAccessManager::QNetworkAccessManager;
  QStringList requested() const { return m_requested; }
  QStringList refused() const { return m_refused; }

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* outgoingData) override;

 private:
  QStringList m_requested;
  QStringList m_refused;
};

#endif
