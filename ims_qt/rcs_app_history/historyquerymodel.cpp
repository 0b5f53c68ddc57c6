#include "historyquerymodel.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlDriver>
#include <QSqlField>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "rcsctrldataprovider.h"

namespace {

// Each row's contact is the one whose address it is now, so that a party
// added or renamed after the row was stored is named as the contact list
// names it; a row whose address no contact has keeps the contact it was
// stored with. The addresses are joined through one materialised table
// (SQLite gives it an index of its own): a lookup per row took the whole
// history four times as long.
const char* const kWholeHistory =
    "select * from COMMUNICATION_HISTORY C left outer join file_image_history f on "
    "(f.comm_history_id=c._id ) left outer join chat_history  h on (h.comm_history_id=c._id) left "
    "outer join voip_video_history v on (v.comm_history_id=c._id ) left outer join (select UserId "
    "as NamedNumber, min(RecordId) as NamedId from Contacts group by UserId) named on "
    "(named.NamedNumber = c.Number) left outer join Contacts contact on (contact.RecordId = "
    "coalesce(named.NamedId, c.Contact_id)) where c.start_time >= :startTime order by CASE WHEN "
    "h.iTime IS NULL THEN c.start_time ELSE h.iTime END asc;";
const char* const kOneNumber =
    "select * from COMMUNICATION_HISTORY C left outer join file_image_history f on "
    "(f.comm_history_id=c._id ) left outer join chat_history  h on (h.comm_history_id=c._id) left "
    "outer join voip_video_history v on (v.comm_history_id=c._id ) where c.Number = :number and "
    "c.start_time >= :startTime order by CASE WHEN h.iTime IS NULL THEN c.start_time ELSE h.iTime "
    "END asc;";

// Names the reading threads' connections apart.
QAtomicInt g_readers;

}  // namespace

// One query's result. Each value is kept as SQLite gave it, one after
// the other in bytes: a byte of its SQLite type, then the 8 bytes of a
// number or the bytes of a text or blob; ends holds where each value ends.
// Made QVariants and UTF-16 text as they were read, the whole history took
// 2.4 times the sqlite3 shell's time; a value becomes one when it is read.
struct HistoryQueryModel::Rows {
  int period = 0;
  bool executed = false;
  std::atomic<bool> stopped{false};  // nobody will read these rows
  QSqlRecord columns;
  std::string bytes;
  std::vector<size_t> ends;
  int count = 0;

  void append(sqlite3_stmt* statement, int column);
  QVariant value(size_t index) const;
};

void HistoryQueryModel::Rows::append(sqlite3_stmt* statement, int column) {
  const int type = sqlite3_column_type(statement, column);
  bytes.push_back(static_cast<char>(type));
  if (type == SQLITE_INTEGER) {
    const sqlite3_int64 number = sqlite3_column_int64(statement, column);
    bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
  } else if (type == SQLITE_FLOAT) {
    const double number = sqlite3_column_double(statement, column);
    bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
  } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    // The bytes asked first: a text asked for after its length could move.
    const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                           : sqlite3_column_blob(statement, column);
    if (data != nullptr) bytes.append(static_cast<const char*>(data), sqlite3_column_bytes(statement, column));
  }
  ends.push_back(bytes.size());
}

QVariant HistoryQueryModel::Rows::value(size_t index) const {
  const size_t begin = index == 0 ? 0 : ends[index - 1];
  const char* data = bytes.data() + begin + 1;
  const int size = static_cast<int>(ends[index] - begin - 1);
  switch (bytes[begin]) {
    case SQLITE_INTEGER: {
      sqlite3_int64 number;
      memcpy(&number, data, sizeof number);
      return QVariant(static_cast<qlonglong>(number));
    }
    case SQLITE_FLOAT: {
      double number;
      memcpy(&number, data, sizeof number);
      return QVariant(number);
    }
    case SQLITE_TEXT:
      return QVariant(QString::fromUtf8(data, size));
    case SQLITE_BLOB:
      return QVariant(QByteArray(data, size));
    default:
      return QVariant();
  }
}

namespace {

// SQLite asks between steps of its program; a stopped read ends there.
int Stopped(void* rows) {
  return static_cast<HistoryQueryModel::Rows*>(rows)->stopped.load(std::memory_order_relaxed) ? 1 : 0;
}

// A database another connection has locked is waited for in short naps,
// up to kBusyNaps of them, unless the read is stopped meanwhile.
const int kBusyNapMs = 10;
const int kBusyNaps = 500;

int NapWhileLocked(void* rows, int naps) {
  if (Stopped(rows) || naps >= kBusyNaps) return 0;
  sqlite3_sleep(kBusyNapMs);
  return 1;
}

// Read once, front to back, from SQLite straight into the copies.
bool CopyRows(sqlite3* db, const QString& number, quint32 start, HistoryQueryModel::Rows* rows) {
  sqlite3_busy_handler(db, NapWhileLocked, rows);
  sqlite3_progress_handler(db, 1000, Stopped, rows);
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
    for (int column = 0; column < width; ++column) rows->append(statement, column);
    ++rows->count;
  }
  sqlite3_finalize(statement);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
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
    rows->bytes.clear();
    rows->ends.clear();
    rows->count = 0;
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace

HistoryQueryModel::HistoryQueryModel(QObject* parent)
    : QSqlQueryModel(parent),
      m_numberFilter(0),
      m_store(RCSCtrlDataProvider::instance()),
      m_rows(std::make_shared<Rows>()) {}

HistoryQueryModel::HistoryQueryModel(const RCSCtrlContactInfo& contact, QObject* parent)
    : QSqlQueryModel(parent),
      m_number(contact.userId),
      m_numberFilter(1),
      m_store(RCSCtrlDataProvider::instance()),
      m_rows(std::make_shared<Rows>()) {}

HistoryQueryModel::~HistoryQueryModel() {
  if (!m_reader) return;
  stopReading();
  m_reader->wait();
}

void HistoryQueryModel::stopReading() {
  if (m_reading) m_reading->stopped = true;
}

void HistoryQueryModel::setPeriod(int period) {
  if (period == m_period) return;
  m_period = period;
  stopReading();  // its rows would be dropped
  QTimer::singleShot(0, this, &HistoryQueryModel::startQuery);
}

void HistoryQueryModel::startQuery() {
  if (m_reader) return;  // the running query's end starts the next
  m_reading = std::make_shared<Rows>();
  m_reading->period = m_period;
  const quint32 start = historyPeriodStart(m_period, QDateTime::currentDateTime());
  const QString file = m_store->databaseFile();
  const QString number = m_number;
  const std::shared_ptr<Rows> rows = m_reading;
  m_reader.reset(QThread::create([=] { ReadRows(file, number, start, rows.get()); }));
  connect(m_reader.get(), &QThread::finished, this, [this, rows] { takeRows(rows); });
  m_reader->start();
}

void HistoryQueryModel::takeRows(const std::shared_ptr<Rows>& rows) {
  m_reader->wait();
  m_reader.reset();
  m_reading.reset();
  if (rows->period != m_period || rows->stopped) {
    startQuery();  // a newer period was set meanwhile, maybe back to this one
    return;
  }
  qDebug() << "[HistoryQueryModel] query executed:" << rows->executed;
  beginResetModel();
  m_rows = rows;
  endResetModel();
  if (!rows->executed) return;  // a failed statement reports nothing
  qDebug() << "[HistoryQueryModel] rows:" << m_rows->count;
  emit queryChanged();
}

int HistoryQueryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows->count;
}

int HistoryQueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows->columns.count();
}

QVariant HistoryQueryModel::value(int row, int column) const {
  const int width = m_rows->columns.count();
  if (row < 0 || row >= m_rows->count || column < 0 || column >= width) return QVariant();
  return m_rows->value(static_cast<size_t>(row) * width + column);
}

QVariant HistoryQueryModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  return value(index.row(), index.column());
}

QSqlRecord HistoryQueryModel::record() const { return m_rows->columns; }

QSqlRecord HistoryQueryModel::record(int row) const {
  QSqlRecord record = m_rows->columns;
  for (int column = 0; column < record.count(); ++column) {
    record.setValue(column, value(row, column));
  }
  return record;
}
