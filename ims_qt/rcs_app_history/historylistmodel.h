// A list of history events as a Qt model, and the delegate that paints one
// (service icon, remote party, start time, direction). Kept beside the
// query model; no window uses them.
#ifndef OSTREL_HISTORYLISTMODEL_H
#define OSTREL_HISTORYLISTMODEL_H

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QList>

#include "historyitems.h"

class HistoryListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  HistoryListModel(const QList<CommunicationHistoryItem>& items, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // The row's event for the display role; nothing for any other.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  void appendItem(const CommunicationHistoryItem& item);

 private:
  QList<CommunicationHistoryItem> m_items;
};

class HistoryItemDelegate : public QAbstractItemDelegate {
  Q_OBJECT
 public:
  using QAbstractItemDelegate::QAbstractItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(100, 100);
  }
};

#endif
