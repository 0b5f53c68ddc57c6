// The contacts tab's list: a model that hands out one whole contact record
// per row, in the store's order, and the delegate that paints a row as
// avatar, favourite mark and name.
#ifndef OSTREL_CONTACTLISTMODEL_H
#define OSTREL_CONTACTLISTMODEL_H

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QList>

#include "rcsctrlcontactinfo.h"

class ContactListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit ContactListModel(QObject* parent) : QAbstractListModel(parent) {}

  // Replaces the list; set the model on its view after filling it.
  void setContacts(const QList<RCSCtrlContactInfo>& contacts) { m_contacts = contacts; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // The row's record for the display role; nothing for any other.
  QVariant data(const QModelIndex& index, int role) const override;
  // Replaces a row with a record given in the edit role.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  QList<RCSCtrlContactInfo> m_contacts;
};

class ContactListDelegate : public QAbstractItemDelegate {
  Q_OBJECT
 public:
  explicit ContactListDelegate(QObject* parent) : QAbstractItemDelegate(parent) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(100, 50);
  }
};

// The contact a view's row holds; false when it holds none.
bool contactOfIndex(const QModelIndex& index, RCSCtrlContactInfo* pContact);

#endif
