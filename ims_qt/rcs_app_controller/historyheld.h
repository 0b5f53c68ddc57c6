// History writes that the disk refused (full, or failing for the moment):
// held in memory in their order and tried again, so that what is said or
// done while the data disk is full is stored once there is room. An insert
// whose row id a caller keeps (a conversation, a line) gets the id now and
// is written with it, so that the writes after it that name it stay true.
// What a peer can make it hold is bounded: beyond kMaxBytes of held text a
// write is lost, and counted. Inside the store, on the GUI thread.
#ifndef OSTREL_HISTORYHELD_H
#define OSTREL_HISTORYHELD_H

#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QTimer>

#include "storesession.h"

class HistoryHeld : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 16 << 20;
  static constexpr int kRetryMs = 2000;

  HistoryHeld(QSqlDatabase& db, QObject* parent);
  // A last try; what still cannot be written is logged as lost.
  ~HistoryHeld() override;

  bool holding() const { return !m_writes.isEmpty(); }
  // Holds a write into table. With pId, an insert whose new row id the
  // caller keeps: the id is reserved and the statement written with it.
  // False when it cannot be held (the bound reached, no id to reserve).
  bool hold(const store::Table& table, const QString& statement, const store::Binds& binds,
            qint64* pId);

 signals:
  // Writes held now, and lost since the start; once per change.
  void changed(int held, int lost);

 private:
  struct Write {
    const store::Table* table;  // made first when missing, as every history write does
    QString statement;
    store::Binds binds;
    qint64 bytes;
  };
  void flush();
  bool reserveId(const store::Table& table, qint64* pId);
  void tell();

  QSqlDatabase& m_db;
  QList<Write> m_writes;
  QMap<QString, qint64> m_nextIds;  // by table, while writes are held
  qint64 m_bytes = 0;
  int m_lost = 0;
  int m_toldHeld = 0, m_toldLost = 0;
  QTimer m_retry;
};

#endif
