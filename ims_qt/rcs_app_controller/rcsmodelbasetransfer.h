// The file transfers and image shares in the communication history: one
// event row and one file row when a transfer is sent or offered, its final
// state (4 completed, 5 failed, refused or cancelled) when it ends. Lives
// and writes on the GUI thread; the controllers' signals reach it queued
// from the core threads.
#ifndef OSTREL_RCSMODELBASETRANSFER_H
#define OSTREL_RCSMODELBASETRANSFER_H

#include <QMap>
#include <QObject>

#include "historyitems.h"

class RcsModelBaseTransfer : public QObject {
  Q_OBJECT
 public:
  // Records a new transfer once, under the bare URI of item.number; false
  // when it is known or the store refused.
  virtual bool addTransfer(CommunicationHistoryItem item, QString filePath, qint64 fileSize,
                           quint32 hService);

 protected:
  explicit RcsModelBaseTransfer(HistoryServiceType serviceType);
  // The row of a transfer that ended; forgotten once written.
  void finish(quint32 hService, HistoryFileState state);
  // The controller's report of a new transfer.
  void record(quint32 hService, const QString& remoteUri, const QString& filePath,
              qint64 fileSize, bool outgoing);
  virtual bool writeUpdate(const FileImageHistoryItem& item) = 0;

 private:
  HistoryServiceType m_serviceType;
  QMap<quint32, int> m_commHistoryIds;
  QMap<quint32, FileImageHistoryItem> m_fileHistory;
};

#endif
