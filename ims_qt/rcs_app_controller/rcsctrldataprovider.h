// The contact and history store: "data.db" in the user's data folder
// through Qt's SQLite driver. It lives on the GUI thread, opens the
// database for each operation and closes it after, answers plain results
// (false, an empty list, a record with recordId -1) and shows nothing.
// History writes that the disk refuses (a full data disk) are held in
// memory and tried again (see HistoryHeld): they answer as written, and
// historyNotStored tells the windows while any wait.
#ifndef OSTREL_RCSCTRLDATAPROVIDER_H
#define OSTREL_RCSCTRLDATAPROVIDER_H

#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QVariant>

#include "historyitems.h"
#include "rcsctrlcontactinfo.h"

class HistoryHeld;
namespace store {
struct Table;
}

class RCSCtrlDataProvider : public QObject {
  Q_OBJECT
 public:
  static RCSCtrlDataProvider* instance();
  ~RCSCtrlDataProvider() override;

  // Each creates its table (or the index) when missing.
  bool createContactsTable();
  bool createCommunicationHistoryTable();
  bool createChatHistoryTable();
  bool createFileImageHistoryTable();
  bool createVoipVideoHistoryTable();
  void createStartTimeIndex();
  // The whole schema, in the order program start creates it.
  void createSchema();

  bool insertContact(RCSCtrlContactInfo contactInfo);
  bool updateContact(RCSCtrlContactInfo contactInfo);
  bool deleteContact(RCSCtrlContactInfo contactInfo);
  RCSCtrlContactInfo getContactByUserId(QString userId);
  QList<RCSCtrlContactInfo> getAllContacts();

  // History writes: -1 or false when the statement did not run.
  int insertCommunicationHistory(CommunicationHistoryItem item);
  // *pId, when given, becomes the new line's row id.
  bool insertChatHistory(const ChatHistoryItem& item, int* pId = nullptr);
  // A line's new state, by its row id (a receipt that came).
  bool setChatLineState(int id, int state);
  // The event's latest sent line with that text becomes failed.
  bool markChatLineFailed(int commHistoryId, const QString& message);
  bool insertFileImageHistory(const FileImageHistoryItem& item);
  bool updateFileShareHistoryItem(const FileImageHistoryItem& item);
  bool updateImageShareHistoryItem(const FileImageHistoryItem& item);
  bool insertVoipVideoHistory(VoipVideoHistoryItem item);
  bool updateVoipVideoHistory(const VoipVideoHistoryItem& item);
  // The call row of an event; without one, a finished call of unknown
  // outcome (state 0, duration 0), so that it is still shown.
  VoipVideoHistoryItem getVoipVideoHistory(int commHistoryId);

  // History reads, oldest first but for getHistorySince (newest first).
  QList<CommunicationHistoryItem> getHistorySince(quint32 startTime);
  QList<HistoryActionItem> getAllActionsByUser(quint32 startTime, QString number);

  // The file the store reads and writes, for a reader on a connection of
  // its own; closeConnection ends what an operation left open.
  QString databaseFile() const { return m_db.databaseName(); }
  void closeConnection() { m_db.close(); }

 signals:
  void RCSCtrlDataProvider_contactInserted(RCSCtrlContactInfo contactInfo);
  void RCSCtrlDataProvider_contactUpdated(RCSCtrlContactInfo contactInfo);
  void RCSCtrlDataProvider_contactDeleted(RCSCtrlContactInfo contactInfo);
  // History writes held because the disk refused them, and lost since the
  // start (the bound reached); once per change, (0, 0) when all are stored.
  void historyNotStored(int held, int lost);

 private:
  RCSCtrlDataProvider();
  // A history write into table: now, unless writes are held; held in order
  // when the disk refuses it. *pId, when given, receives an insert's new
  // row id (reserved when held). False when refused and not held.
  bool writeHistory(const store::Table& table, const QString& statement,
                    const QList<QPair<QString, QVariant>>& binds, qint64* pId = nullptr);

  QSqlDatabase m_db;
  HistoryHeld* m_held;
};

#endif
