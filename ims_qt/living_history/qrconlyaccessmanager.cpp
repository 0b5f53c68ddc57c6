/*
 * Records every requested URL and serves only GETs of qrc: resources; the rest are also recorded
 * as refused.
 */
#include "qrconlyaccessmanager.h"

#include <QNetworkRequest>

QNetworkReply* QrcOnlyAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoingData) {
  const QUrl url = request.url();
  m_requested.append(url.toString());
  // Both tests must hold: a POST to a qrc: address is refused as well.
  if (op == GetOperation && url.scheme() == "qrc") {
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
  }
  m_refused.append(url.toString());
  // A resource that does not exist: the engine gets an ordinary error.
  return QNetworkAccessManager::createRequest(GetOperation,
                                              QNetworkRequest(QUrl("qrc:/refused")), nullptr);
}
