/*
 * Keeps the contacts as whole records and paints each row from the record it gets back through the
 * model. The delegate reads a row with contactOfIndex, which asks for the display role, the one
 * role the model answers. setData swaps a whole record and announces the row, so that the view
 * repaints it.
 */
#include "contactlistmodel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include "desktopconfig.h"
#include "thememanager.h"

namespace {

constexpr int kAvatar = 48;

bool validRow(const QModelIndex& index, int count) {
  return index.isValid() && index.row() >= 0 && index.row() < count;
}

QPixmap themePixmap(int id) {
  return qvariant_cast<QPixmap>(ThemeManager::instance()->resource(id));
}

}  // namespace

int ContactListModel::rowCount(const QModelIndex&) const { return m_contacts.size(); }

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !validRow(index, m_contacts.size())) return QVariant();
  return QVariant::fromValue(m_contacts.at(index.row()));
}

bool ContactListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !validRow(index, m_contacts.size()) ||
      !value.canConvert<RCSCtrlContactInfo>()) {
    return false;
  }
  m_contacts[index.row()] = value.value<RCSCtrlContactInfo>();
  emit dataChanged(index, index);
  return true;
}

// An index without a contact leaves *pContact untouched; an invalid index ends here too, as its
// data is an empty variant.
bool contactOfIndex(const QModelIndex& index, RCSCtrlContactInfo* pContact) {
  const QVariant value = index.data(Qt::DisplayRole);
  if (!value.canConvert<RCSCtrlContactInfo>()) return false;
  *pContact = value.value<RCSCtrlContactInfo>();
  return true;
}

void ContactListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  RCSCtrlContactInfo contact;
  if (!contactOfIndex(index, &contact)) return;
  const QRect& r = option.rect;
  if (option.state & QStyle::State_Selected) {
    painter->setPen(Qt::NoPen);
    if (option.state & QStyle::State_Active) {
      QLinearGradient gradient(r.topLeft(), r.bottomLeft());
      gradient.setColorAt(0, Qt::white);
      gradient.setColorAt(1, qvariant_cast<QColor>(ThemeManager::instance()->resource(ThemeColor)));
      painter->fillRect(r, gradient);
    } else {
      painter->setBrush(QPalette().color(QPalette::Inactive, QPalette::Highlight));
      painter->drawRect(r);
    }
  }
  QPixmap avatar(contact.imagePath);
  if (avatar.isNull()) avatar = themePixmap(DefaultUserImage);
  avatar = fittedPicture(avatar, kAvatar);
  // Centres a picture that is not square in the 48 pixel box: one shown at 48 x 24 starts (48 -
  // 24) / 2 = 12 pixels down. The logical size is needed here, as the pixel size is larger on a
  // scaled screen.
  const QSize shown = logicalSize(avatar);
  painter->drawPixmap(r.x() + (kAvatar - shown.width()) / 2, r.y() + (kAvatar - shown.height()) / 2,
                      avatar);
  if (contact.favorite != 0) {
    const QPixmap mark = themePixmap(FavoriteOnImage);
    if (!mark.isNull()) painter->drawPixmap(r.x(), r.y(), mark);
  }
  // The selection may have left the painter without a pen, and the name would then not be drawn.
  painter->setPen(Qt::black);
  // Plain text: a name is never read as markup.
  painter->drawText(QRect(r.x() + 55, r.y(), r.width() - 45, r.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, contact.userName);
}
