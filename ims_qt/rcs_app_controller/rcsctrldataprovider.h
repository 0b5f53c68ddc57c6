// The contact and history store: "data.db" in the user's data folder
// through Qt's SQLite driver. It lives on the GUI thread, opens the
// database for each operation and closes it after, answers plain results
// (false, an empty list, a record with recordId -1) and shows nothing.
#ifndef OSTREL_RCSCTRLDATAPROVIDER_H
#define OSTREL_RCSCTRLDATAPROVIDER_H

#include <QList>
#include <QObject>
#include <QSqlDatabase>

#include "rcsctrlcontactinfo.h"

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

 signals:
  void RCSCtrlDataProvider_contactInserted(RCSCtrlContactInfo contactInfo);
  void RCSCtrlDataProvider_contactUpdated(RCSCtrlContactInfo contactInfo);
  void RCSCtrlDataProvider_contactDeleted(RCSCtrlContactInfo contactInfo);

 private:
  RCSCtrlDataProvider();

  QSqlDatabase m_db;
};

#endif
