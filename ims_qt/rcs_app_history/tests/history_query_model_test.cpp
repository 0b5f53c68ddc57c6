// Periods and the joined history model on a real SQLite file of the
// test's own.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <memory>
#include <sqlite3.h>

#include "qt_app.h"
#include "sqlite_shell.h"
#include "store_fixture.h"
#include "desktoppaths.h"
#include "historylistmodel.h"
#include "historyquerymodel.h"
#include "rcsctrldataprovider.h"
#include "temp_dir.h"

namespace {

QDateTime Utc(int year, int month, int day, int hour = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

TEST(HistoryPeriodTest, EachPeriodStartsAtAMidnightBeforeNow) {
  struct Case {
    int period;
    QDateTime now;
    QDateTime start;
  };
  const Case cases[] = {
      {Today, Utc(2026, 3, 31, 15), Utc(2026, 3, 31)},
      {Yesterday, Utc(2026, 3, 1, 9), Utc(2026, 2, 28)},
      {LastWeek, Utc(2026, 1, 3, 23), Utc(2025, 12, 27)},
      {LastMonth, Utc(2026, 3, 31, 12), Utc(2026, 2, 28)},  // the end of February
      {LastMonth, Utc(2024, 3, 31, 12), Utc(2024, 2, 29)},
      {LastMonth, Utc(2026, 1, 15, 12), Utc(2025, 12, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(historyPeriodStart(c.period, c.now), c.start.toSecsSinceEpoch()) << c.period;
  }
  for (int whole : {int(All), 5, -1}) EXPECT_EQ(historyPeriodStart(whole, Utc(2026, 3, 31)), 0u);
}

class HistoryQueryModelTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    m_store->createSchema();
    RCSCtrlContactInfo bob;
    bob.userId = kBob;
    bob.userName = "Bob";
    m_store->insertContact(bob);
  }
  int Event(const QString& number, int type, quint32 start) {
    CommunicationHistoryItem item;
    item.contactId = 1;
    item.number = number;
    item.serviceType = type;
    item.startTime = start;
    return m_store->insertCommunicationHistory(item);
  }
  void Line(int event, int time) {
    ChatHistoryItem line;
    line.commHistoryId = event;
    line.message = QString("at %1").arg(time);
    line.time = time;
    m_store->insertChatHistory(line);
  }
  // Runs the query for period and waits for its queryChanged().
  static bool Run(HistoryQueryModel* model, int period) {
    QSignalSpy changed(model, &HistoryQueryModel::queryChanged);
    model->setPeriod(period);
    return changed.wait(5000);
  }

  const QString kBob = "sip:bob@example.net";
};

TEST_F(HistoryQueryModelTest, RowsFollowLineTimeAndStayReadableAfterTheConnectionCloses) {
  const quint32 now = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  const int chat = Event(kBob, HistoryChat, now - 100);
  const int call = Event(kBob, HistoryVoiceCall, now - 50);
  m_store->insertVoipVideoHistory({call, CallStateEndedConnected, 3000});
  Line(chat, now - 90);
  Line(chat, now - 40);
  Line(chat, now - 20);
  Event("sip:ann@example.net", HistoryFileTransfer, now - 10);
  Event(kBob, HistoryImageShare, 1000);  // long before today

  RCSCtrlContactInfo bob;
  bob.userId = kBob;
  HistoryQueryModel contactModel(bob);
  EXPECT_EQ(contactModel.hasNumberFilter(), 1);
  ASSERT_TRUE(Run(&contactModel, All));
  ASSERT_EQ(contactModel.rowCount(), 5);
  EXPECT_EQ(contactModel.columnCount(), 19);
  ASSERT_TRUE(Run(&contactModel, Yesterday));  // the old image share drops out
  ASSERT_EQ(contactModel.rowCount(), 4);

  // The timeline asks the store for call rows while it walks the model,
  // and closes the connection after: the rows must survive both.
  m_store->getVoipVideoHistory(call);
  m_store->closeConnection();
  const QStringList expected = {"at " + QString::number(now - 90), "",
                                "at " + QString::number(now - 40),
                                "at " + QString::number(now - 20)};
  for (int row = 0; row < 4; ++row) {
    const QSqlRecord record = contactModel.record(row);
    EXPECT_EQ(record.value("Message").toString(), expected[row]) << row;
    EXPECT_EQ(record.value(0).toInt(), row == 1 ? call : chat) << row;
  }
  EXPECT_EQ(contactModel.record(1).value("Duration").toInt(), 3000);

  HistoryQueryModel whole;
  EXPECT_EQ(whole.hasNumberFilter(), 0);
  ASSERT_TRUE(Run(&whole, Yesterday));
  ASSERT_EQ(whole.rowCount(), 5);
  EXPECT_EQ(whole.columnCount(), 28);
  EXPECT_EQ(whole.record(0).value("UserName").toString(), "Bob");
  EXPECT_EQ(whole.record(4).value("Number").toString(), "sip:ann@example.net");
}

// A party's rows are named by the contact that has the address now: one
// added after the rows were stored names them, a rename follows, and two
// contacts of one address still give each row once. A row whose address
// no contact has keeps the contact it was stored with.
TEST_F(HistoryQueryModelTest, RowsAreNamedByTheContactThatHasTheirAddressNow) {
  const quint32 now = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  const QString ann = "sip:ann@example.net";
  const int first = Event(ann, HistoryChat, now - 100);  // stored as Bob's contact id 1
  Line(first, now - 100);
  Event(ann, HistoryVoiceCall, now - 90);
  Event("sip:bob@old.example.net", HistoryVoiceCall, now - 80);  // Bob's address before
  const auto names = [&] {
    HistoryQueryModel whole;
    QStringList shown;
    if (!Run(&whole, All)) return shown;
    for (int row = 0; row < whole.rowCount(); ++row)
      shown << whole.record(row).value("Number").toString() + "=" +
                   whole.record(row).value("UserName").toString();
    return shown;
  };
  const QStringList beforeAnn = {ann + "=Bob", ann + "=Bob", "sip:bob@old.example.net=Bob"};
  EXPECT_EQ(names(), beforeAnn);

  RCSCtrlContactInfo contact;
  contact.userId = ann;
  contact.userName = "Ann";
  ASSERT_TRUE(m_store->insertContact(contact));
  const QStringList named = {ann + "=Ann", ann + "=Ann", "sip:bob@old.example.net=Bob"};
  EXPECT_EQ(names(), named);

  contact = m_store->getContactByUserId(ann);
  contact.userName = "Ann Smith";
  ASSERT_TRUE(m_store->updateContact(contact));
  contact.userName = "Annie";  // a second contact of the same address
  ASSERT_TRUE(m_store->insertContact(contact));
  const QStringList renamed = {ann + "=Ann Smith", ann + "=Ann Smith",
                               "sip:bob@old.example.net=Bob"};
  EXPECT_EQ(names(), renamed);
}

TEST_F(HistoryQueryModelTest, TheSamePeriodRunsNoQueryAndAFailedOneEmitsNothing) {
  Event(kBob, HistoryChat, 5);
  HistoryQueryModel model;
  ASSERT_TRUE(Run(&model, All));
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_FALSE(Run(&model, All));

  // An empty result still reports.
  ASSERT_TRUE(Run(&model, Today));
  EXPECT_EQ(model.rowCount(), 0);

  // A contact without a URI reads the whole history.
  HistoryQueryModel noUri{RCSCtrlContactInfo()};
  ASSERT_TRUE(Run(&noUri, All));
  EXPECT_EQ(noUri.columnCount(), 28);

  Shell(Database(), "DROP TABLE CHAT_HISTORY;");
  QSignalSpy changed(&noUri, &HistoryQueryModel::queryChanged);
  noUri.setPeriod(LastMonth);
  EXPECT_FALSE(changed.wait(300));
  EXPECT_EQ(noUri.rowCount(), 0);
}

TEST_F(HistoryQueryModelTest, APeriodSetWhileAQueryRunsIsTheOneReported) {
  const quint32 now = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  Event(kBob, HistoryChat, 1000);  // long before today
  Event(kBob, HistoryVoiceCall, now - 10);
  HistoryQueryModel model;
  QSignalSpy changed(&model, &HistoryQueryModel::queryChanged);
  model.setPeriod(All);
  QCoreApplication::processEvents();  // the whole history's reader starts
  model.setPeriod(Today);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_FALSE(changed.wait(300)) << "the whole history was reported too";
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.record(0).value("ServiceType").toInt(), int(HistoryVoiceCall));
  // Each reader's connection goes with it; the store's own stays closed.
  EXPECT_EQ(QSqlDatabase::connectionNames(), QStringList({QSqlDatabase::defaultConnection}));
  EXPECT_FALSE(QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
}

// The copies keep each value as SQLite held it: its type, every byte of
// a text beyond ASCII, an empty text apart from none, a whole 64-bit
// number, a fraction, a blob.
TEST_F(HistoryQueryModelTest, EachValueReadsBackOfTheTypeAndWithTheBytesSQLiteHeld) {
  const int chat = Event(kBob, HistoryChat, 10);
  const int call = Event(kBob, HistoryVoiceCall, 20);
  m_store->insertVoipVideoHistory({call, CallStateEndedConnected, 0});
  const QString far = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x8e \xf0\x9f\x98\x80");
  for (const QString& message : {far, QString("")}) {
    ChatHistoryItem line;
    line.commHistoryId = chat;
    line.message = message;
    line.time = message.isEmpty() ? 12 : 11;
    ASSERT_TRUE(m_store->insertChatHistory(line));
  }
  ChatHistoryItem blob;
  blob.commHistoryId = chat;
  blob.time = 13;
  ASSERT_TRUE(m_store->insertChatHistory(blob));
  m_store->closeConnection();
  ASSERT_EQ(Shell(Database(), "UPDATE CHAT_HISTORY SET Message = zeroblob(3) WHERE iTime = 13;"
                              "UPDATE VOIP_VIDEO_HISTORY SET Duration = 2.5, iState = -9007199254740993;"),
            "");
  HistoryQueryModel model;
  ASSERT_TRUE(Run(&model, All));
  ASSERT_EQ(model.rowCount(), 4);
  const int message = model.record().indexOf("Message");
  const int duration = model.record().indexOf("Duration");
  const int state = model.record().indexOf("iState");
  struct Case {
    int row;
    int column;
    QVariant expected;
  };
  const Case cases[] = {
      {0, message, far},
      {1, message, QString("")},
      {2, message, QByteArray(3, '\0')},
      {3, message, QVariant()},
      {3, duration, 2.5},
      {3, state, qlonglong(-9007199254740993LL)},
      {0, 0, qlonglong(chat)},
      {3, model.record().indexOf("UserName"), QString("Bob")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    const QVariant value = model.value(c.row, c.column);
    EXPECT_EQ(value.userType(), c.expected.userType());
    EXPECT_EQ(value.isNull(), c.expected.isNull());
    EXPECT_EQ(value, c.expected);
  }
  EXPECT_FALSE(model.value(4, 0).isValid());
  EXPECT_FALSE(model.value(0, 28).isValid());
}

// A query held up by another connection's lock ends as soon as nobody
// will read it: deleting the model does not wait for the lock to go (5 s
// at most, the time a wanted query waits).
TEST_F(HistoryQueryModelTest, AQueryNobodyWillReadStopsWhileTheDatabaseIsLocked) {
  const quint32 now = static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
  Event(kBob, HistoryChat, 1000);
  Event(kBob, HistoryVoiceCall, now - 10);
  m_store->closeConnection();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

  auto discarded = std::make_unique<HistoryQueryModel>();
  discarded->setPeriod(All);
  QCoreApplication::processEvents();  // its reader starts and meets the lock
  QThread::msleep(200);
  QElapsedTimer clock;
  clock.start();
  discarded.reset();
  EXPECT_LT(clock.elapsed(), 2500) << "the model's end waited for the lock";

  // A query that is still wanted waits for the lock and reads once it went;
  // one stopped by a period set and set back runs again.
  HistoryQueryModel model;
  QSignalSpy changed(&model, &HistoryQueryModel::queryChanged);
  model.setPeriod(Today);
  QCoreApplication::processEvents();
  QThread::msleep(200);
  model.setPeriod(All);
  model.setPeriod(Today);
  QCoreApplication::processEvents();
  QThread::msleep(100);
  EXPECT_EQ(changed.count(), 0);
  sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_TRUE(changed.wait(5000));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.record(0).value("ServiceType").toInt(), int(HistoryVoiceCall));
}

TEST(HistoryListModelTest, AnswersEventsForTheDisplayRoleAndGrowsAtTheEnd) {
  TestApplication();
  CommunicationHistoryItem call;
  call.id = 4;
  call.serviceType = HistoryVoiceCall;
  HistoryListModel model({call});
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  call.id = 5;
  model.appendItem(call);
  ASSERT_EQ(model.rowCount(), 2);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
  EXPECT_EQ(model.data(model.index(1)).value<CommunicationHistoryItem>().id, 5);
  EXPECT_FALSE(model.data(model.index(1), Qt::EditRole).isValid());
  EXPECT_FALSE(model.data(model.index(2)).isValid());
}

}  // namespace
