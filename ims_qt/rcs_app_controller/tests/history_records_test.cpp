// History writes and reads on a real SQLite file of the test's own,
// checked against the sqlite3 shell where the stored form matters.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "desktoppaths.h"
#include "qt_app.h"
#include "rcsctrldataprovider.h"
#include "sqlite_shell.h"
#include "store_fixture.h"
#include "temp_dir.h"

namespace {

class HistoryRecordsTest : public StoreTest {
 protected:
  std::string Sql(const std::string& command) const { return Shell(Database(), command); }
  int Event(const QString& number, int type, bool outgoing, quint32 start) {
    CommunicationHistoryItem item;
    item.id = 777;  // ignored when writing
    item.contactId = 3;
    item.number = number;
    item.serviceType = type;
    item.direction = outgoing;
    item.startTime = start;
    return m_store->insertCommunicationHistory(item);
  }
  static bool Closed() {
    return !QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen();
  }
};

TEST_F(HistoryRecordsTest, EventsGetGrowingIdsAndAreStoredAsPlainIntegers) {
  // No table yet: the first insert creates it.
  const int first = Event("sip:bob@example.net", HistoryVoiceCall, true, 1000);
  const int second = Event("sip:bob@example.net", HistoryChat, false, 2000);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(Sql("SELECT _id <> 777, Contact_Id, ServiceType, Direction, typeof(Direction), "
                "Start_Time, typeof(Start_Time) FROM COMMUNICATION_HISTORY ORDER BY _id;"),
            "1|3|6|1|integer|1000|integer\n1|3|0|0|integer|2000|integer\n");

  // A removed table comes back, and ids keep growing in the new one only
  // from its own start.
  Sql("DROP TABLE COMMUNICATION_HISTORY;");
  EXPECT_GT(Event("sip:bob@example.net", HistoryChat, false, 3000), 0);
}

TEST_F(HistoryRecordsTest, ASecondFileRowForAnEventIsRefusedAndTheFirstKept) {
  FileImageHistoryItem file;
  file.commHistoryId = 5;
  file.fileSize = 1234;
  file.state = FileStateStartedOrFailed;
  file.filePath = "/home/u/a'b.txt";
  EXPECT_TRUE(m_store->insertFileImageHistory(file));
  FileImageHistoryItem again = file;
  again.filePath = "/other";
  EXPECT_FALSE(m_store->insertFileImageHistory(again));
  EXPECT_EQ(Sql("SELECT File_Path, File_Size, File_iState FROM File_Image_HISTORY;"),
            "/home/u/a'b.txt|1234|5\n");

  file.state = FileStateCompleted;
  EXPECT_TRUE(m_store->updateFileShareHistoryItem(file));
  file.commHistoryId = 99;  // no such row: still done, nothing changed
  EXPECT_TRUE(m_store->updateImageShareHistoryItem(file));
  EXPECT_EQ(Sql("SELECT Comm_History_id, File_iState FROM File_Image_HISTORY;"), "5|4\n");
  EXPECT_TRUE(Closed());
}

TEST_F(HistoryRecordsTest, ACallRowIsWrittenRunningThenFinishedAndAMissingOneReadsAsUnknown) {
  struct Step {
    const char* what;
    VoipVideoHistoryItem write;
    bool insert;
    VoipVideoHistoryItem read;
  };
  const Step steps[] = {
      {"written when the call starts", {8, CallStateRunning, 0}, true, {8, CallStateRunning, 0}},
      {"updated when it ends", {8, CallStateEndedConnected, 42}, false, {8, 6, 42}},
      {"update without a row", {9, CallStateRejected, 1}, false, {9, 0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_TRUE(step.insert ? m_store->insertVoipVideoHistory(step.write)
                            : m_store->updateVoipVideoHistory(step.write));
    const VoipVideoHistoryItem read = m_store->getVoipVideoHistory(step.write.commHistoryId);
    EXPECT_EQ(read.commHistoryId, step.read.commHistoryId);
    EXPECT_EQ(read.state, step.read.state);
    EXPECT_EQ(read.duration, step.read.duration);
  }
  EXPECT_FALSE(m_store->insertVoipVideoHistory({8, CallStateRunning, 0}));
  EXPECT_TRUE(Closed());
}

TEST_F(HistoryRecordsTest, ReadsAnswerNewestFirstOrByLineTimeWithTheirDetails) {
  const QString bob = "sip:bob@example.net";
  const int chat = Event(bob, HistoryChat, true, 100);
  const int call = Event(bob, HistoryVoiceCall, false, 150);
  const int file = Event(bob, HistoryFileTransfer, true, 300);
  const int image = Event(bob, HistoryImageShare, false, 400);
  Event("sip:ann@example.net", HistoryChat, false, 500);
  for (int time : {120, 200}) {
    ChatHistoryItem line;
    line.commHistoryId = chat;
    line.message = QString("line %1 '); DROP TABLE CHAT_HISTORY; --").arg(time);
    line.direction = true;
    line.time = time;
    ASSERT_TRUE(m_store->insertChatHistory(line));
  }
  FileImageHistoryItem sent;
  sent.commHistoryId = file;
  sent.fileSize = 10;
  sent.filePath = "/tmp/x.txt";
  ASSERT_TRUE(m_store->insertFileImageHistory(sent));

  const QList<CommunicationHistoryItem> since = m_store->getHistorySince(150);
  ASSERT_EQ(since.size(), 4);
  EXPECT_EQ(since[0].startTime, 500u);
  EXPECT_EQ(since[3].id, call);

  // The join needs every history table; without the call table, nothing.
  EXPECT_TRUE(m_store->getAllActionsByUser(0, bob).isEmpty());
  m_store->createSchema();
  const QList<HistoryActionItem> actions = m_store->getAllActionsByUser(0, bob);
  ASSERT_EQ(actions.size(), 5);
  const int order[] = {chat, call, chat, file, image};  // line 120, call 150, line 200
  for (int i = 0; i < 5; ++i) EXPECT_EQ(actions[i].event.id, order[i]) << i;
  ASSERT_TRUE(actions[0].chat);
  EXPECT_EQ(actions[2].chat->message, "line 200 '); DROP TABLE CHAT_HISTORY; --");
  EXPECT_FALSE(actions[1].chat || actions[1].file);
  ASSERT_TRUE(actions[3].file);
  EXPECT_EQ(actions[3].file->filePath, "/tmp/x.txt");
  EXPECT_FALSE(actions[4].chat || actions[4].file);
  EXPECT_TRUE(m_store->getAllActionsByUser(0, "sip:BOB@example.net").isEmpty());
  EXPECT_TRUE(Closed());
}

// Writes the file refuses for the moment (here another connection holds
// its write lock, as a full or failing disk refuses them) are held in
// order: the ids handed out meanwhile are the rows' own, a state set on a
// held line lands on it, and all are stored once the file takes writes
// again; the windows hear how many wait. A write that fails for its own
// sake (a second call row) is refused as before, not held.
TEST_F(HistoryRecordsTest, WritesTheFileRefusesAreHeldAndStoredInOrderWithTheirIds) {
  const int before = Event("sip:bob@example.net", HistoryChat, false, 1000);
  ASSERT_GT(before, 0);
  ASSERT_TRUE(m_store->insertVoipVideoHistory({before, CallStateRunning, 0}));
  EXPECT_FALSE(m_store->insertVoipVideoHistory({before, CallStateRunning, 0}));
  QSignalSpy told(m_store, &RCSCtrlDataProvider::historyNotStored);
  int event = 0, lineId = 0;
  {
    QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
    locker.setDatabaseName(QString::fromStdString(Database()));
    ASSERT_TRUE(locker.open());
    QSqlQuery lock(locker);
    ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE;"));
    event = Event("sip:carol@example.net", HistoryChat, true, 2000);
    ChatHistoryItem line;
    line.commHistoryId = event;
    line.message = "while held";
    line.direction = true;
    line.time = 2001;
    line.state = ChatLineSent;
    EXPECT_TRUE(m_store->insertChatHistory(line, &lineId));
    EXPECT_TRUE(m_store->setChatLineState(lineId, ChatLineDelivered));
    EXPECT_EQ(event, before + 1);
    EXPECT_GT(lineId, 0);
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told.last().at(0).toInt(), 3);
    EXPECT_EQ(told.last().at(1).toInt(), 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM COMMUNICATION_HISTORY;"), "1\n");
    ASSERT_TRUE(lock.exec("COMMIT;"));
  }
  QSqlDatabase::removeDatabase("locker");
  EXPECT_TRUE(QTest::qWaitFor([&] { return told.last().at(0).toInt() == 0; }, 20000));
  EXPECT_EQ(Sql("SELECT _id, Number FROM COMMUNICATION_HISTORY ORDER BY _id;"),
            std::to_string(before) + "|sip:bob@example.net\n" + std::to_string(event) +
                "|sip:carol@example.net\n");
  EXPECT_EQ(Sql("SELECT _id, Comm_History_id, Message, Chat_iState FROM CHAT_HISTORY;"),
            std::to_string(lineId) + "|" + std::to_string(event) + "|while held|4\n");
  EXPECT_TRUE(Closed());
}

}  // namespace
