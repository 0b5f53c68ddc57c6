// One timeline entry's facts as data roles of a QStandardItem, carried as
// a value: service type, date, text, history id, service handle, contact,
// direction. Never put into a model.
#ifndef OSTREL_LIVINGHISTORYITEM_H
#define OSTREL_LIVINGHISTORYITEM_H

#include <QDateTime>
#include <QStandardItem>

#include "rcsctrlcontactinfo.h"

class LivingHistoryItem : public QStandardItem {
 public:
  LivingHistoryItem() = default;

  void setServiceType(int type) { setData(type, 3); }
  int serviceType() const { return data(3).toInt(); }
  void setDateTime(const QDateTime& when) { setData(when, 4); }
  QDateTime dateTime() const { return data(4).toDateTime(); }
  void setText(const QString& text) { setData(text, 5); }
  QString text() const { return data(5).toString(); }
  void setHistoryId(qint64 id) { setData(id, 6); }
  qint64 historyId() const { return data(6).toLongLong(); }
  void setServiceHandle(uint handle) { setData(handle, 7); }
  uint serviceHandle() const { return data(7).toUInt(); }
  void setContact(const RCSCtrlContactInfo& contact) { setData(QVariant::fromValue(contact), 8); }
  RCSCtrlContactInfo contact() const { return data(8).value<RCSCtrlContactInfo>(); }
  void setDirection(int direction) { setData(direction, 9); }
  int direction() const { return data(9).toInt(); }
};

#endif
