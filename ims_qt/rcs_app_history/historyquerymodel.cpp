#include "historyquerymodel.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlQuery>
#include <QTimer>
#include <memory>

#include "rcsctrldataprovider.h"

namespace {

const char* const kWholeHistory =
    "select * from COMMUNICATION_HISTORY C left outer join file_image_history f on "
    "(f.comm_history_id=c._id ) left outer join chat_history  h on (h.comm_history_id=c._id) left "
    "outer join voip_video_history v on (v.comm_history_id=c._id ) left outer join Contacts "
    "contact on(contact.RecordId = c.Contact_id)  where c.start_time >= :startTime order by CASE "
    "WHEN h.iTime IS NULL THEN c.start_time ELSE h.iTime END asc;";
const char* const kOneNumber =
    "select * from COMMUNICATION_HISTORY C left outer join file_image_history f on "
    "(f.comm_history_id=c._id ) left outer join chat_history  h on (h.comm_history_id=c._id) left "
    "outer join voip_video_history v on (v.comm_history_id=c._id ) where c.Number = :number and "
    "c.start_time >= :startTime order by CASE WHEN h.iTime IS NULL THEN c.start_time ELSE h.iTime "
    "END asc;";

// Names the reading threads' connections apart.
QAtomicInt g_readers;

}  // namespace

struct HistoryQueryModel::Rows {
  int period = 0;
  bool executed = false;
  QSqlRecord columns;
  QVector<QVariant> values;
  int count = 0;
};

namespace {

// Read once, front to back, straight into the copies: no cache of the
// driver's in between.
void CopyRows(QSqlQuery* query, QSqlRecord* columns, QVector<QVariant>* values, int* count) {
  *columns = query->record();
  const int width = columns->count();
  while (query->next()) {
    for (int column = 0; column < width; ++column) values->append(query->value(column));
    ++*count;
  }
}

// On the reading thread: a connection of this thread's own (Qt's
// connections serve only the thread that made them), read-only, gone
// before the thread ends.
void ReadRows(const QString& file, const QString& number, quint32 start,
              HistoryQueryModel::Rows* rows) {
  const QString name = QStringLiteral("history-reader-%1").arg(g_readers.fetchAndAddRelaxed(1));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (db.open()) {
      QSqlQuery query(db);
      query.setForwardOnly(true);
      query.prepare(number.isEmpty() ? kWholeHistory : kOneNumber);
      query.bindValue(":startTime", QVariant(start));
      if (!number.isEmpty()) query.bindValue(":number", number);
      rows->executed = query.exec();
      if (rows->executed) CopyRows(&query, &rows->columns, &rows->values, &rows->count);
    }
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace

HistoryQueryModel::HistoryQueryModel(QObject* parent)
    : QSqlQueryModel(parent), m_numberFilter(0), m_store(RCSCtrlDataProvider::instance()) {}

HistoryQueryModel::HistoryQueryModel(const RCSCtrlContactInfo& contact, QObject* parent)
    : QSqlQueryModel(parent),
      m_number(contact.userId),
      m_numberFilter(1),
      m_store(RCSCtrlDataProvider::instance()) {}

HistoryQueryModel::~HistoryQueryModel() {
  if (m_reader) m_reader->wait();
}

void HistoryQueryModel::setPeriod(int period) {
  if (period == m_period) return;
  m_period = period;
  QTimer::singleShot(0, this, &HistoryQueryModel::startQuery);
}

void HistoryQueryModel::startQuery() {
  if (m_reader) return;  // the running query's end starts the next
  auto rows = std::make_shared<Rows>();
  rows->period = m_period;
  const quint32 start = historyPeriodStart(m_period, QDateTime::currentDateTime());
  const QString file = m_store->databaseFile();
  const QString number = m_number;
  m_reader.reset(QThread::create([=] { ReadRows(file, number, start, rows.get()); }));
  connect(m_reader.get(), &QThread::finished, this, [this, rows] { takeRows(rows.get()); });
  m_reader->start();
}

void HistoryQueryModel::takeRows(Rows* rows) {
  m_reader->wait();
  m_reader.reset();
  if (rows->period != m_period) {
    startQuery();  // a newer period was set meanwhile
    return;
  }
  qDebug() << "[HistoryQueryModel] query executed:" << rows->executed;
  beginResetModel();
  m_columns = rows->columns;
  m_values.swap(rows->values);
  m_rows = rows->count;
  endResetModel();
  if (!rows->executed) return;  // a failed statement reports nothing
  qDebug() << "[HistoryQueryModel] rows:" << m_rows;
  emit queryChanged();
}

int HistoryQueryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows;
}

int HistoryQueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_columns.count();
}

QVariant HistoryQueryModel::value(int row, int column) const {
  if (row < 0 || row >= m_rows || column < 0 || column >= m_columns.count()) return QVariant();
  return m_values.at(row * m_columns.count() + column);
}

QVariant HistoryQueryModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  return value(index.row(), index.column());
}

QSqlRecord HistoryQueryModel::record(int row) const {
  QSqlRecord record = m_columns;
  for (int column = 0; column < record.count(); ++column) {
    record.setValue(column, value(row, column));
  }
  return record;
}
