/*
 * Stores contacts in an SQLite database and creates the tables that hold contacts and the
 * communication, chat, file and call histories. One object, made on first use, owns the default Qt
 * connection. Each operation wraps that connection in its own short-lived Session, checks or
 * creates its table where needed, then runs SQL with bound values. A contact write that succeeded
 * is announced by a signal after its Session has ended; a failure shows only in the return value.
 */
#include "rcsctrldataprovider.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVariant>

#include "desktoppaths.h"
#include "historyheld.h"
#include "storesession.h"

using namespace store;

namespace {

RCSCtrlDataProvider* g_instance = nullptr;

// Shared by insert and update, so the names here must match the placeholders in both statements.
// The record id is left out because an insert has none yet; capabilities are left out because they
// are never stored.
QList<QPair<QString, QVariant>> ContactBinds(const RCSCtrlContactInfo& c) {
  return {{":userId", c.userId},
          {":userName", c.userName},
          {":lastUpdateDateTime", c.lastUpdateDateTime},
          {":imagePath", c.imagePath},
          {":subscriptionState", c.subscriptionState},
          {":favorite", c.favorite}};
}

// Reads by position, so the query must stand on a row and yield RecordId, UserId, UserName,
// LastUpdateDateTime, ImagePath, SubscriptionState, Favorite in that order. Capabilities keep
// their defaults, with known false.
RCSCtrlContactInfo ContactFromRow(const QSqlQuery& query) {
  RCSCtrlContactInfo contact;
  contact.recordId = query.value(0).toInt();
  contact.userId = query.value(1).toString();
  contact.userName = query.value(2).toString();
  contact.lastUpdateDateTime = query.value(3).toString();
  contact.imagePath = query.value(4).toString();
  contact.subscriptionState = query.value(5).toInt();
  contact.favorite = query.value(6).toInt();
  return contact;
}

}  // namespace

RCSCtrlDataProvider* RCSCtrlDataProvider::instance() {
  if (g_instance == nullptr) g_instance = new RCSCtrlDataProvider;
  return g_instance;
}

RCSCtrlDataProvider::RCSCtrlDataProvider() {
  // Queued connections can carry the record by value only once its type name is registered.
  qRegisterMetaType<RCSCtrlContactInfo>("RCSCtrlContactInfo");
  m_db = QSqlDatabase::addDatabase("QSQLITE");
  m_db.setDatabaseName(DesktopPaths::databaseFile());
  m_held = new HistoryHeld(m_db, this);
  connect(m_held, &HistoryHeld::changed, this, &RCSCtrlDataProvider::historyNotStored);
}

// The held history is this object's child, but QObject would delete it only after this body, when
// the connection is already gone; hence the explicit delete first.
RCSCtrlDataProvider::~RCSCtrlDataProvider() {
  if (g_instance == this) g_instance = nullptr;
  delete m_held;  // its last try, while the connection is there
  // Drops this object's handle first, since Qt warns when a connection is removed while a copy
  // still refers to it.
  m_db = QSqlDatabase();
  QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

bool RCSCtrlDataProvider::createContactsTable() { return Session(m_db).ensureTable(kContacts); }

bool RCSCtrlDataProvider::createCommunicationHistoryTable() {
  return Session(m_db).ensureTable(kCommunicationHistory);
}

bool RCSCtrlDataProvider::createChatHistoryTable() {
  return Session(m_db).ensureTable(kChatHistory);
}

bool RCSCtrlDataProvider::createFileImageHistoryTable() {
  return Session(m_db).ensureTable(kFileImageHistory);
}

bool RCSCtrlDataProvider::createVoipVideoHistoryTable() {
  return Session(m_db).ensureTable(kVoipVideoHistory);
}

void RCSCtrlDataProvider::createStartTimeIndex() {
  Session session(m_db);
  if (session.hasTable(kCommunicationHistory.name)) {
    session.run(QString::fromLatin1(kStartTimeIndex), {});
  }
}

// The index comes last because it is skipped while the communication history table does not exist.
// A table that fails does not stop the others.
void RCSCtrlDataProvider::createSchema() {
  createChatHistoryTable();
  createCommunicationHistoryTable();
  createContactsTable();
  createFileImageHistoryTable();
  createVoipVideoHistoryTable();
  createStartTimeIndex();
}

bool RCSCtrlDataProvider::insertContact(RCSCtrlContactInfo contactInfo) {
  bool done = false;
  {
    Session session(m_db);
    done = session.ensureTable(kContacts) &&
           session.run(
               "INSERT INTO Contacts (UserId, UserName, LastUpdateDateTime, ImagePath, "
               "SubscriptionState, Favorite ) VALUES (:userId, :userName, :lastUpdateDateTime, "
               ":imagePath, :subscriptionState, :favorite);",
               ContactBinds(contactInfo));
  }
  // The record goes out as the caller passed it: recordId is not filled in with the new row's id,
  // so a receiver that needs it must read the contact back.
  if (done) emit RCSCtrlDataProvider_contactInserted(contactInfo);
  return done;
}

bool RCSCtrlDataProvider::updateContact(RCSCtrlContactInfo contactInfo) {
  bool done = false;
  {
    Session session(m_db);
    auto binds = ContactBinds(contactInfo);
    // The row is chosen by recordId alone, so the caller needs a record read from the store; a
    // default one carries -1.
    binds.append({":recordId", contactInfo.recordId});
    done = session.hasTable(kContacts.name) &&
           session.run(
               "UPDATE Contacts SET UserId = :userId, UserName = :userName, LastUpdateDateTime = "
               ":lastUpdateDateTime, ImagePath = :imagePath, SubscriptionState = "
               ":subscriptionState, Favorite = :favorite WHERE RecordId = :recordId;",
               binds);
  }
  if (done) emit RCSCtrlDataProvider_contactUpdated(contactInfo);
  return done;
}

bool RCSCtrlDataProvider::deleteContact(RCSCtrlContactInfo contactInfo) {
  bool done = false;
  {
    Session session(m_db);
    done = session.run("DELETE FROM Contacts WHERE RecordID = :recId;",
                       {{":recId", contactInfo.recordId}});
  }
  if (done) emit RCSCtrlDataProvider_contactDeleted(contactInfo);
  return done;
}

// Returns a default record, recordId -1, when the table is missing, the query fails or nobody
// matches. If several rows share the user id, the first one returned wins.
RCSCtrlContactInfo RCSCtrlDataProvider::getContactByUserId(QString userId) {
  Session session(m_db);
  QSqlQuery query(m_db);
  if (!session.hasTable(kContacts.name) ||
      !session.prepare(&query, "SELECT * FROM Contacts WHERE UserId = :UserId;",
                       {{":UserId", userId}}) ||
      !session.exec(&query) || !query.next()) {
    return RCSCtrlContactInfo();
  }
  qDebug() << "[rsctrldataprovider getCONTACTBYUSERID] found user;";
  return ContactFromRow(query);
}

// An empty list means either no contacts or a failed query. Sorting ignores case, so "anna" comes
// before "Bob", though SQLite's built-in LOWER folds only ASCII letters.
QList<RCSCtrlContactInfo> RCSCtrlDataProvider::getAllContacts() {
  Session session(m_db);
  QSqlQuery query(m_db);
  QList<RCSCtrlContactInfo> contacts;
  if (!session.hasTable(kContacts.name) ||
      !session.prepare(&query,
                       QString("SELECT %1 FROM Contacts ORDER BY LOWER(UserName);")
                           .arg(kContactColumns),
                       {}) ||
      !session.exec(&query)) {
    return contacts;
  }
  while (query.next()) contacts.append(ContactFromRow(query));
  return contacts;
}
