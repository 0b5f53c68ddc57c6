// The joined history (events with their file, chat, call and, for the whole
// history, contact columns) from a period's start on, oldest first. A new
// period runs the query on a thread of its own, on a read-only connection
// of its own, so that a long history never holds the window;
// queryChanged() follows once every row is read and handed over. The rows
// are copies: they stay readable after any connection closed; the base
// model itself holds no query. A query whose rows nobody will read (a
// newer period set, the model deleted) is stopped where it is.
#ifndef OSTREL_HISTORYQUERYMODEL_H
#define OSTREL_HISTORYQUERYMODEL_H

#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QThread>
#include <memory>

#include "historyperiod.h"
#include "rcsctrlcontactinfo.h"

class RCSCtrlDataProvider;

class HistoryQueryModel : public QSqlQueryModel {
  Q_OBJECT
 public:
  explicit HistoryQueryModel(QObject* parent = nullptr);  // the whole history
  HistoryQueryModel(const RCSCtrlContactInfo& contact, QObject* parent = nullptr);
  // Stops a query still running and waits for its thread.
  ~HistoryQueryModel() override;

  int hasNumberFilter() const { return m_numberFilter; }
  int period() const { return m_period; }
  // A different period schedules one query; the same one does nothing. A
  // period set while a query runs stops that query and is read once it
  // ended.
  void setPeriod(int period);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The copied row's values under the result's column names.
  QSqlRecord record(int row) const;
  QSqlRecord record() const;
  // The value at row and column without building a record.
  QVariant value(int row, int column) const;

 signals:
  void queryChanged();

 private slots:
  void startQuery();

 public:
  struct Rows;  // one query's result, as the reading thread hands it over

 private:
  void takeRows(const std::shared_ptr<Rows>& rows);
  void stopReading();
  QString m_number;
  int m_numberFilter;
  RCSCtrlDataProvider* m_store;
  int m_period = 5;  // none of the periods, so the first one set runs
  std::unique_ptr<QThread> m_reader;
  std::shared_ptr<Rows> m_reading;  // what m_reader fills
  std::shared_ptr<const Rows> m_rows;
};

#endif
