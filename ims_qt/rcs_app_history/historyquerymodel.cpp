#include "historyquerymodel.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlDriver>
#include <QSqlField>
#include <QTimer>
#include <memory>
#include <sqlite3.h>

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

QVariant Value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
      return QVariant(QString::fromUtf8(
          reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
          sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB:
      return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                 sqlite3_column_bytes(statement, column)));
    default:
      return QVariant();
  }
}

// Read once, front to back, from SQLite straight into the copies. Through
// QSqlQuery each text was made UTF-16 inside SQLite and every value copied
// twice more: the whole history took 2.7 times the sqlite3 shell's time.
bool CopyRows(sqlite3* db, const QString& number, quint32 start, HistoryQueryModel::Rows* rows) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, number.isEmpty() ? kWholeHistory : kOneNumber, -1, &statement,
                         nullptr) != SQLITE_OK) {
    qDebug() << "[HistoryQueryModel] statement failed:" << sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":startTime"), start);
  const QByteArray numberText = number.toUtf8();
  if (!number.isEmpty()) {
    sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":number"),
                      numberText.constData(), numberText.size(), SQLITE_STATIC);
  }
  const int width = sqlite3_column_count(statement);
  for (int column = 0; column < width; ++column) {
    rows->columns.append(QSqlField(QString::fromUtf8(sqlite3_column_name(statement, column))));
  }
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    for (int column = 0; column < width; ++column) rows->values.append(Value(statement, column));
    ++rows->count;
  }
  sqlite3_finalize(statement);
  return step == SQLITE_DONE;
}

// The SQLite handle under a connection of Qt's SQLite driver.
sqlite3* Handle(const QSqlDatabase& db) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3* const*>(handle.constData());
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
    sqlite3* handle = db.open() ? Handle(db) : nullptr;
    rows->executed = handle != nullptr && CopyRows(handle, number, start, rows);
  }
  if (!rows->executed) {  // a statement that failed midway shows nothing
    rows->values.clear();
    rows->count = 0;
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
