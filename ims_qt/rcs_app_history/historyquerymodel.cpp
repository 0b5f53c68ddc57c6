#include "historyquerymodel.h"

#include <QDebug>
#include <QSqlQuery>
#include <QTimer>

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

}  // namespace

HistoryQueryModel::HistoryQueryModel(QObject* parent)
    : QSqlQueryModel(parent), m_numberFilter(0), m_store(RCSCtrlDataProvider::instance()) {}

HistoryQueryModel::HistoryQueryModel(const RCSCtrlContactInfo& contact, QObject* parent)
    : QSqlQueryModel(parent),
      m_number(contact.userId),
      m_numberFilter(1),
      m_store(RCSCtrlDataProvider::instance()) {}

void HistoryQueryModel::setPeriod(int period) {
  if (period == m_period) return;
  m_period = period;
  QTimer::singleShot(0, this, &HistoryQueryModel::startQuery);
}

void HistoryQueryModel::startQuery() {
  const quint32 start = historyPeriodStart(m_period, QDateTime::currentDateTime());
  QSqlDatabase& db = m_store->connection();
  if (!db.isOpen()) db.open();
  QSqlQuery query(db);
  // Read once, front to back, straight into the copies: no cache of the
  // driver's in between.
  query.setForwardOnly(true);
  query.prepare(m_number.isEmpty() ? kWholeHistory : kOneNumber);
  query.bindValue(":startTime", QVariant(start));
  if (!m_number.isEmpty()) query.bindValue(":number", m_number);
  const bool executed = query.exec();
  qDebug() << "[HistoryQueryModel] query executed:" << executed;
  beginResetModel();
  m_values.clear();
  m_rows = 0;
  if (executed) copyRows(&query);
  endResetModel();
  if (!executed) return;  // a failed statement reports nothing
  qDebug() << "[HistoryQueryModel] rows:" << m_rows;
  emit queryChanged();
}

void HistoryQueryModel::copyRows(QSqlQuery* query) {
  m_columns = query->record();
  const int columns = m_columns.count();
  while (query->next()) {
    for (int column = 0; column < columns; ++column) m_values.append(query->value(column));
    ++m_rows;
  }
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
