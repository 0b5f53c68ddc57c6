// Inside the store: the schema's statements and one operation's use of
// the connection. Shared by the contact and the history operations.
#ifndef OSTREL_STORESESSION_H
#define OSTREL_STORESESSION_H

#include <QDebug>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace store {

using Binds = QList<QPair<QString, QVariant>>;

// The schema, word for word: the history page and older databases rely on
// these exact statements.
struct Table {
  const char* name;
  const char* create;
};
inline const Table kContacts = {
    "Contacts",
    "CREATE TABLE Contacts (RecordId INTEGER PRIMARY KEY AUTOINCREMENT, UserId TEXT, UserName "
    "TEXT, LastUpdateDateTime TEXT, ImagePath TEXT, SubscriptionState INTEGER, Favorite INTEGER);"};
inline const Table kCommunicationHistory = {
    "COMMUNICATION_HISTORY",
    "CREATE TABLE COMMUNICATION_HISTORY (_id integer  primary key AUTOINCREMENT,Contact_Id "
    "integer, Number text,ServiceType integer, Direction boolean,Start_Time integer);"};
inline const Table kChatHistory = {
    "CHAT_HISTORY",
    "CREATE TABLE CHAT_HISTORY (_id integer  primary key AUTOINCREMENT,Comm_History_id integer, "
    "Message text, Direction boolean,  iTime int, Chat_iState integer, FOREIGN "
    "KEY(Comm_History_id) REFERENCES COMMUNICATION_HISTORY(_id));"};
inline const Table kFileImageHistory = {
    "File_Image_HISTORY",
    "CREATE TABLE File_Image_HISTORY (Comm_History_id INTEGER PRIMARY KEY "
    "AUTOINCREMENT,File_Path text,  File_Size integer,  File_iState integer,FOREIGN "
    "KEY(Comm_History_id) REFERENCES COMMUNICATION_HISTORY(_id));"};
inline const Table kVoipVideoHistory = {
    "VOIP_VIDEO_HISTORY",
    "CREATE TABLE VOIP_VIDEO_HISTORY (Comm_History_id integer primary key, Duration "
    "integer,iState integer,FOREIGN KEY(Comm_History_id) REFERENCES "
    "COMMUNICATION_HISTORY(_id));"};
inline const char* const kStartTimeIndex =
    "CREATE INDEX IF NOT EXISTS startTimeIndex ON COMMUNICATION_HISTORY(Start_Time);";

inline const char* const kContactColumns =
    "RecordId, UserId, UserName, LastUpdateDateTime, ImagePath, SubscriptionState, Favorite";

// Whether the disk refused a write (full, failing, not there for the
// moment) rather than the statement being wrong: the write may pass later.
// Told by SQLite's code alone: Qt's driver reports a failed statement (a
// broken constraint too) as a connection error.
inline bool DiskRefused(const QSqlError& error) {
  // Busy, locked, read-only, I/O error, full, cannot open.
  static const char* const kCodes[] = {"5", "6", "8", "10", "13", "14"};
  for (const char* code : kCodes)
    if (error.nativeErrorCode() == QLatin1String(code)) return true;
  return false;
}

// One operation's use of the connection: opened at the start, closed on
// every path when the operation ends, before any signal is emitted. The
// last failure is kept for the caller to tell a refused disk.
class Session {
 public:
  explicit Session(QSqlDatabase& db) : m_db(db) {
    if (!m_db.isOpen() && !m_db.open()) m_error = m_db.lastError();
  }
  ~Session() { m_db.close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool hasTable(const char* name) const { return m_db.tables().contains(QString::fromLatin1(name)); }
  bool ensureTable(const Table& table) {
    return hasTable(table.name) || run(QString::fromLatin1(table.create), {});
  }
  bool run(const QString& statement, const Binds& binds) {
    QSqlQuery query(m_db);
    return prepare(&query, statement, binds) && exec(&query);
  }
  bool prepare(QSqlQuery* query, const QString& statement,
               const Binds& binds) {
    if (!query->prepare(statement)) return report(*query);
    for (const auto& bind : binds) query->bindValue(bind.first, bind.second);
    return true;
  }
  bool exec(QSqlQuery* query) { return query->exec() || report(*query); }
  const QSqlError& lastError() const { return m_error; }

 private:
  bool report(const QSqlQuery& query) {
    m_error = query.lastError();
    qDebug() << "[RCSCtrlDataProvider] statement failed:" << m_error.text() << "(SQLite"
             << m_error.nativeErrorCode() << ")";
    return false;
  }
  QSqlDatabase& m_db;
  QSqlError m_error;
};

}  // namespace store

#endif
