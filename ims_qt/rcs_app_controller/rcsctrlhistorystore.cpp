// The store's history operations: the statements word for word, every
// value bound by name, the connection closed on every path; writes the
// disk refuses are held and tried again.
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "rcsctrldataprovider.h"
#include "historyheld.h"
#include "storesession.h"

using namespace store;

namespace {

// Matches on the event's id, not on a row id of its own, so it changes whatever file rows the
// event has. Matching none still counts as a successful statement.
const char* const kUpdateFileImage =
    "UPDATE File_Image_HISTORY SET File_iState = :state , File_Path = :path , File_Size = :size "
    "WHERE Comm_History_id = :id;";

// The joined rows of one party; the history model's statements are its
// siblings in the history folder.
const char* const kActionsByUser =
    "select * from COMMUNICATION_HISTORY C left outer join file_image_history f on "
    "(f.comm_history_id=c._id ) left outer join chat_history  h on "
    "(h.comm_history_id=c._id)left outer join voip_video_history v on (v.comm_history_id=c._id "
    ")where c.Number = :number and c.start_time >= :startTime order by CASE WHEN h.iTime IS NULL "
    "THEN c.start_time ELSE h.iTime END asc;";

// Serves both the insert and the update of a call row. Binding by name makes this possible: the
// statements use the values in a different order, and :Comm_History_id is a stored value in one
// and the search key in the other.
Binds CallBinds(const VoipVideoHistoryItem& item) {
  return {{":Comm_History_id", item.commHistoryId},
          {":Duration", item.duration},
          {":iState", item.state}};
}

// Reads by position, which works for both callers: the event table is selected alone in
// getHistorySince and comes first in the joined statement. Because the join uses select *, a
// column added to the event table would shift the positions that FileFromRow and ChatFromRow read.
CommunicationHistoryItem EventFromRow(const QSqlQuery& query) {
  CommunicationHistoryItem item;
  item.id = query.value(0).toInt();
  item.contactId = query.value(1).toInt();
  item.number = query.value(2).toString();
  item.serviceType = query.value(3).toInt();
  item.direction = query.value(4).toBool();
  item.startTime = query.value(5).toUInt();
  return item;
}

// In the joined row, six event columns (0 to 5) and four file columns (6 to 9) come first, so the
// chat columns start at 10 with the line's own row id.
std::shared_ptr<ChatHistoryItem> ChatFromRow(const QSqlQuery& query) {
  auto chat = std::make_shared<ChatHistoryItem>();
  chat->id = query.value(10).toInt();
  chat->commHistoryId = query.value(11).toInt();
  chat->message = query.value(12).toString();
  chat->direction = query.value(13).toBool();
  chat->time = static_cast<int>(query.value(14).toUInt());
  chat->state = query.value(15).toInt();
  return chat;
}

// Columns 6 to 9 of the joined row. When the outer join found no file row they are NULL, which Qt
// converts to 0 and an empty path, so the caller gets a blank record and not a null pointer.
std::shared_ptr<FileImageHistoryItem> FileFromRow(const QSqlQuery& query) {
  auto file = std::make_shared<FileImageHistoryItem>();
  file->commHistoryId = query.value(6).toInt();
  file->filePath = query.value(7).toString();
  file->fileSize = query.value(8).toLongLong();
  file->state = query.value(9).toInt();
  return file;
}

}  // namespace

// The one way into the database for history writes. It tries the statement at once, and falls back
// to m_held either because earlier writes are waiting or because the disk refused this one. True
// therefore means stored or held.
bool RCSCtrlDataProvider::writeHistory(const Table& table, const QString& statement,
                                       const Binds& binds, qint64* pId) {
  // While anything waits, new writes go behind it without trying the database. A chat line thus
  // cannot be stored ahead of the event it belongs to.
  if (!m_held->holding()) {
    Session session(m_db);
    // Declared after the session and so destroyed before it: the query is gone by the time the
    // session ends.
    QSqlQuery query(m_db);
    if (session.ensureTable(table) && session.prepare(&query, statement, binds) &&
        session.exec(&query)) {
      // Meaningful for inserts only; the updates in this file pass no pId.
      if (pId != nullptr) *pId = query.lastInsertId().toLongLong();
      return true;
    }
    // Only a refusal by the disk is worth holding. Another failure would be reported as false at
    // once, and the error has to be read here while the session still exists.
    if (!DiskRefused(session.lastError())) return false;
  }
  // Reached after the block above has closed its session, so hold never runs inside one opened
  // here.
  return m_held->hold(table, statement, binds, pId);
}

// The returned id is what chat, file and call rows carry as commHistoryId, so the event has to be
// inserted before its details. If the write was held, this is the reserved id, and details written
// meanwhile queue behind it.
int RCSCtrlDataProvider::insertCommunicationHistory(CommunicationHistoryItem item) {
  qint64 id = -1;
  if (!writeHistory(kCommunicationHistory,
                    "INSERT INTO COMMUNICATION_HISTORY (Contact_Id, Number, ServiceType, "
                    "Direction, Start_Time ) VALUES (:Contact_Id, :Number, :ServiceType, "
                    ":Direction, :Start_Time);",
                    {{":Contact_Id", item.contactId},
                     {":Number", item.number},
                     {":ServiceType", item.serviceType},
                     {":Direction", QVariant(item.direction)},
                     {":Start_Time", QVariant(item.startTime)}},
                    &id)) {
    return -1;
  }
  qDebug() << "[data provider comm_hist _id]" << id;
  return static_cast<int>(id);
}

bool RCSCtrlDataProvider::insertChatHistory(const ChatHistoryItem& item, int* pId) {
  // A local receives the id, so a caller that passes no pId needs no special case and *pId stays
  // untouched on failure.
  qint64 id = 0;
  if (!writeHistory(
          kChatHistory,
          "INSERT INTO CHAT_HISTORY (Comm_History_id, Message, Direction, iTime, Chat_iState ) "
          "VALUES (:Comm_History_id, :Message, :Direction, :iTime, :iState);",
          {{":Comm_History_id", item.commHistoryId},
           {":Message", item.message},
           {":Direction", QVariant(item.direction)},
           {":iTime", item.time},
           {":iState", item.state}},
          &id)) {
    return false;
  }
  if (pId != nullptr) *pId = static_cast<int>(id);
  return true;
}

// True says that the update ran or was held, not that a line changed: an id that matches no row
// also gives true.
bool RCSCtrlDataProvider::setChatLineState(int id, int state) {
  return writeHistory(kChatHistory, "UPDATE CHAT_HISTORY SET Chat_iState = :state WHERE _id = :id;",
                      {{":state", state}, {":id", id}});
}

bool RCSCtrlDataProvider::markChatLineFailed(int commHistoryId, const QString& message) {
  return writeHistory(
      kChatHistory,
      "UPDATE CHAT_HISTORY SET Chat_iState = :failed WHERE _id = (SELECT MAX(_id) FROM "
      "CHAT_HISTORY WHERE Comm_History_id = :Comm_History_id AND Message = :Message AND "
      "Direction = 1 AND Chat_iState = :sent);",
      {{":failed", ChatLineFailed},
       {":Comm_History_id", commHistoryId},
       {":Message", message},
       {":sent", ChatLineSent}});
}

bool RCSCtrlDataProvider::insertFileImageHistory(const FileImageHistoryItem& item) {
  return writeHistory(kFileImageHistory,
                      "INSERT INTO File_Image_HISTORY (Comm_History_id, File_Path, File_Size, "
                      "File_iState ) VALUES (:Comm_History_id, :File_Path, :File_Size, :iState);",
                      {{":Comm_History_id", item.commHistoryId},
                       {":File_Path", item.filePath},
                       {":File_Size", item.fileSize},
                       {":iState", item.state}});
}

// State, path and size are all overwritten, so the caller must fill in the path and size even when
// only the state has changed.
bool RCSCtrlDataProvider::updateFileShareHistoryItem(const FileImageHistoryItem& item) {
  if (writeHistory(kFileImageHistory, kUpdateFileImage,
                   {{":state", item.state},
                    {":path", item.filePath},
                    {":size", item.fileSize},
                    {":id", item.commHistoryId}}))
    return true;
  qDebug() << "[RCSCtrlDataProvider:updateFileShareHistoryItem()] Exec error: ";
  return false;
}

// Image shares use the same table and key as file transfers, so one statement serves both.
bool RCSCtrlDataProvider::updateImageShareHistoryItem(const FileImageHistoryItem& item) {
  return updateFileShareHistoryItem(item);
}

bool RCSCtrlDataProvider::insertVoipVideoHistory(VoipVideoHistoryItem item) {
  return writeHistory(kVoipVideoHistory,
                      "INSERT INTO VOIP_VIDEO_HISTORY (Comm_History_id, Duration, iState ) VALUES "
                      "(:Comm_History_id, :Duration, :iState);",
                      CallBinds(item));
}

// Never adds a row: for an event without a call row it changes nothing, and getVoipVideoHistory
// goes on answering its default.
bool RCSCtrlDataProvider::updateVoipVideoHistory(const VoipVideoHistoryItem& item) {
  return writeHistory(kVoipVideoHistory,
                      "UPDATE VOIP_VIDEO_HISTORY SET Duration = :Duration, iState = :iState WHERE "
                      "Comm_History_id = :Comm_History_id;",
                      CallBinds(item));
}

VoipVideoHistoryItem RCSCtrlDataProvider::getVoipVideoHistory(int commHistoryId) {
  // Prepared first because every early way out returns it: a missing table, a statement that
  // fails, or no matching row.
  VoipVideoHistoryItem item{commHistoryId, 0, 0};
  Session session(m_db);
  QSqlQuery query(m_db);
  // The order of the tests matters: each step needs the one before, and next() must have moved to
  // the first row before any value is read. The read asks the database only, so a call row still
  // held in memory is not found.
  if (!session.hasTable(kVoipVideoHistory.name) ||
      !session.prepare(&query,
                       "SELECT * FROM VOIP_VIDEO_HISTORY WHERE Comm_History_id = :Comm_History_id;",
                       {{":Comm_History_id", commHistoryId}}) ||
      !session.exec(&query) || !query.next()) {
    return item;
  }
  qDebug() << "[rsctrldataprovider getCONTACTBYUSERID] found user;";
  item.commHistoryId = query.value(0).toInt();
  item.duration = query.value(1).toInt();
  item.state = query.value(2).toInt();
  return item;
}

// startTime itself is included. An empty list can mean no events, no table or a failed statement;
// the caller cannot tell them apart.
QList<CommunicationHistoryItem> RCSCtrlDataProvider::getHistorySince(quint32 startTime) {
  Session session(m_db);
  QSqlQuery query(m_db);
  QList<CommunicationHistoryItem> events;
  if (!session.hasTable(kCommunicationHistory.name) ||
      !session.prepare(&query,
                       "select * from COMMUNICATION_HISTORY where start_time >= :startTime order "
                       "by Start_time desc; ",
                       {{":startTime", QVariant(startTime)}}) ||
      !session.exec(&query)) {
    return events;
  }
  while (query.next()) events.append(EventFromRow(query));
  return events;
}

// Gives one item per joined row, so an event with three chat lines appears three times with the
// same event data. Rows sort by the chat line's time, or by the event's start when there is none:
// a chat begun at 100 with lines at 100 and 300 and a call at 200 come out as 100, 200, 300. The
// startTime limit applies to the event, so new lines of a chat begun earlier are left out.
QList<HistoryActionItem> RCSCtrlDataProvider::getAllActionsByUser(quint32 startTime,
                                                                  QString number) {
  Session session(m_db);
  QSqlQuery query(m_db);
  QList<HistoryActionItem> actions;
  // Only the event table is checked here. Without one of the joined tables the prepare below would
  // fail, with the same empty answer.
  if (!session.hasTable(kCommunicationHistory.name)) return actions;
  if (!query.prepare(kActionsByUser)) {
    qDebug() << "[RCSCtrlDataProvider::getAllActionsByUser error prepare query]"
             << query.lastError().text();
    return actions;
  }
  query.bindValue(":startTime", QVariant(startTime));
  query.bindValue(":number", number);
  qDebug() << "[RCSCtrlDataProvider::getAllActionsByUser execute query]";
  if (!query.exec()) {
    qDebug() << query.lastError().text();
    return actions;
  }
  while (query.next()) {
    // The service type decides which detail is read, not whether a row was joined: a chat event
    // without lines still gets a chat record, with id 0 and no text. For other types both pointers
    // stay null, and a call's details come from getVoipVideoHistory.
    HistoryActionItem action{EventFromRow(query), nullptr, nullptr};
    if (action.event.serviceType == HistoryChat) action.chat = ChatFromRow(query);
    if (action.event.serviceType == HistoryFileTransfer) action.file = FileFromRow(query);
    actions.append(action);
  }
  return actions;
}
