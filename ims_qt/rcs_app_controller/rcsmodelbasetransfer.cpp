/*
 * Keeps a transfer's history row and file row from start to end. record fills the item,
 * addTransfer stores both rows and remembers them under the service handle, and finish looks them
 * up there to write the final state.
 */
#include "rcsmodelbasetransfer.h"

#include <QDateTime>

#include "rcsctrldataprovider.h"
#include "rcsctrlvoip.h"

RcsModelBaseTransfer::RcsModelBaseTransfer(HistoryServiceType serviceType)
    : m_serviceType(serviceType) {}

void RcsModelBaseTransfer::record(quint32 hService, const QString& remoteUri,
                                  const QString& filePath, qint64 fileSize, bool outgoing) {
  CommunicationHistoryItem item;
  item.number = remoteUri;
  item.serviceType = m_serviceType;
  item.direction = outgoing;
  item.startTime = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  addTransfer(item, filePath, fileSize, hService);
}

bool RcsModelBaseTransfer::addTransfer(CommunicationHistoryItem item, QString filePath,
                                       qint64 fileSize, quint32 hService) {
  // A handle still remembered is refused, so a repeated start adds no second row.
  if (m_commHistoryIds.contains(hService)) return false;
  RCSCtrlDataProvider* store = RCSCtrlDataProvider::instance();
  // Trimmed first: the contact lookup and the stored row both need the bare URI.
  item.number = RcsCtrlVoip::trimUri(item.number);
  item.contactId = store->getContactByUserId(item.number).recordId;
  const int id = store->insertCommunicationHistory(item);
  if (id == -1) return false;
  FileImageHistoryItem file;
  file.commHistoryId = id;
  file.fileSize = fileSize;
  file.state = FileStateStartedOrFailed;
  file.filePath = filePath;
  // Remembered before the file row is written, so the handle stays known to finish even when that
  // insert returns false.
  m_commHistoryIds.insert(hService, id);
  m_fileHistory.insert(hService, file);
  return store->insertFileImageHistory(file);
}

// A failed write keeps the transfer, so a later end writes again.
void RcsModelBaseTransfer::finish(quint32 hService, HistoryFileState state) {
  if (!m_commHistoryIds.contains(hService)) return;
  FileImageHistoryItem file = m_fileHistory.value(hService);
  file.state = state;
  if (!writeUpdate(file)) return;
  m_commHistoryIds.remove(hService);
  m_fileHistory.remove(hService);
}
