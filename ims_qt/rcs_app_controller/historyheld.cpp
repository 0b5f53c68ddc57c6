#include "historyheld.h"

#include <algorithm>

#include <QDebug>
#include <QSqlQuery>

using namespace store;

namespace {

// The insert with the row id as its first column: "INSERT INTO T (a, b)
// VALUES (:a, :b)" becomes "INSERT INTO T (_id, a, b) VALUES (:_id, :a, :b)".
QString WithRowId(QString statement) {
  const int values = statement.indexOf("VALUES (");
  statement.insert(values + 8, ":_id, ");
  statement.insert(statement.indexOf('(') + 1, "_id, ");
  return statement;
}

qint64 SizeOf(const QString& statement, const Binds& binds) {
  qint64 bytes = statement.size() * 2;
  for (const auto& bind : binds) bytes += bind.first.size() * 2 + bind.second.toString().size() * 2;
  return bytes;
}

}  // namespace

HistoryHeld::HistoryHeld(QSqlDatabase& db, QObject* parent) : QObject(parent), m_db(db) {
  m_retry.setSingleShot(true);
  m_retry.setInterval(kRetryMs);
  connect(&m_retry, &QTimer::timeout, this, &HistoryHeld::flush);
}

HistoryHeld::~HistoryHeld() {
  flush();
  if (holding())
    qWarning("history: %d entries could not be stored before the end (the disk refused them)",
             static_cast<int>(m_writes.size()));
}

bool HistoryHeld::hold(const Table& table, const QString& statement, const Binds& binds,
                       qint64* pId) {
  Binds held = binds;
  QString text = statement;
  const qint64 bytes = SizeOf(statement, binds);
  bool kept = m_bytes + bytes <= kMaxBytes;
  if (kept && pId != nullptr) {
    kept = reserveId(table, pId);
    held.prepend({":_id", *pId});
    text = WithRowId(statement);
  }
  if (!kept) {
    ++m_lost;
    qWarning("history: an entry for %s is lost: the disk refuses it and %lld bytes wait already",
             table.name, static_cast<long long>(m_bytes));
    tell();
    return false;
  }
  m_writes.append({&table, text, held, bytes});
  m_bytes += bytes;
  if (m_writes.size() == 1) qWarning("history: the disk refuses writes; they are held and tried again");
  tell();
  // Not pushed back by writes that keep coming: the retry comes in time.
  if (!m_retry.isActive()) m_retry.start();
  return true;
}

// The next id of the table's AUTOINCREMENT column: past every row it holds
// and every id it ever gave (sqlite_sequence, which a file that never had
// such a table lacks), then past the ones held. A table still to be made
// starts at 1. False when the file cannot be read.
bool HistoryHeld::reserveId(const Table& table, qint64* pId) {
  const QString name = QString::fromLatin1(table.name);
  if (!m_nextIds.contains(name)) {
    Session session(m_db);
    if (!m_db.isOpen()) return false;
    qint64 last = 0;
    QSqlQuery query(m_db);
    if (session.hasTable(table.name) && query.exec(QString("SELECT MAX(_id) FROM %1;").arg(name)) &&
        query.next())
      last = query.value(0).toLongLong();
    query.prepare("SELECT seq FROM sqlite_sequence WHERE name = :name;");
    query.bindValue(":name", name);
    if (query.exec() && query.next()) last = std::max(last, query.value(0).toLongLong());
    m_nextIds.insert(name, last + 1);
  }
  *pId = m_nextIds[name]++;
  return true;
}

// In order: a write the disk still refuses stops the round; one refused
// for another reason would never pass and is dropped.
void HistoryHeld::flush() {
  {
    Session session(m_db);
    while (!m_writes.isEmpty()) {
      const Write& write = m_writes.first();
      if (!session.ensureTable(*write.table) || !session.run(write.statement, write.binds)) {
        if (DiskRefused(session.lastError())) break;
        ++m_lost;
        qWarning("history: a held entry is refused: %s", qPrintable(session.lastError().text()));
      }
      m_bytes -= write.bytes;
      m_writes.removeFirst();
    }
  }
  if (holding()) {
    m_retry.start();
  } else {
    m_nextIds.clear();
  }
  tell();
}

void HistoryHeld::tell() {
  const int held = static_cast<int>(m_writes.size());
  if (held == m_toldHeld && m_lost == m_toldLost) return;
  if (held == 0 && m_toldHeld > 0) qWarning("history: every held entry is stored");
  m_toldHeld = held;
  m_toldLost = m_lost;
  emit changed(held, m_lost);
}
