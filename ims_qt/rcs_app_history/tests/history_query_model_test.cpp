// Periods and the joined history model on a real SQLite file of the
// test's own.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSqlDatabase>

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
  EXPECT_EQ(whole.columnCount(), 26);
  EXPECT_EQ(whole.record(0).value("UserName").toString(), "Bob");
  EXPECT_EQ(whole.record(4).value("Number").toString(), "sip:ann@example.net");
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
  EXPECT_EQ(noUri.columnCount(), 26);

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
