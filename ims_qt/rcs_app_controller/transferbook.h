// What both transfer controllers share: the offer and file texts they
// hand on, the description of a file to send, and the transfers that are
// over, written on core threads and read on the GUI thread.
#ifndef OSTREL_TRANSFERBOOK_H
#define OSTREL_TRANSFERBOOK_H

#include <QByteArray>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <mutex>

#include "ims_file_transfer.h"

// An offer as the signals carry it.
struct TransferOffer {
  QString filePath;   // where the file lands
  qulonglong size = 0;
  QString name;       // as offered, raw
  QString from;       // the peer's address as given
  QString remoteUri;  // its bare URI, the history's key
};
// Null for a null offer record.
bool TransferOfferRead(const T_Ims_FileOffer* pOffer, const char* pszRemote, TransferOffer* pOut);

// A file to send: its path in the file system's bytes, its 64-bit size and
// its content type by QMimeDatabase; desc() points into these.
struct TransferFile {
  explicit TransferFile(const QFileInfo& info);
  T_Ims_FileDescription desc() const;
  QString path;
  QByteArray pathBytes;
  QByteArray contentType;
  qint64 size = 0;
};

class TransferBook {
 public:
  void end(quint32 hService);
  bool hasEnded(quint32 hService) const;

 private:
  mutable std::mutex m_lock;
  QSet<quint32> m_ended;
};

#endif
