/*
 * Keeps history events in a list and paints them one per row. The model hands out a whole event as
 * one QVariant under the display role, and the delegate's paint() unpacks that same type, so the
 * two must agree on it.
 */
#include "historylistmodel.h"

#include <QDateTime>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace {

// The drawings of the program's icon theme by service type.
const char* const kServiceIcons[] = {"chat",       "file-transfer", "image-share",
                                     "video-share", "video-call",   "voice-call"};

// The type is an index into kServiceIcons, so the table's order must follow the service type
// numbers: 5 gives "voice-call". A type outside it gives a null pixmap, which draws nothing.
QPixmap ServiceIcon(int type) {
  const int count = static_cast<int>(sizeof kServiceIcons / sizeof kServiceIcons[0]);
  return type >= 0 && type < count ? QIcon::fromTheme(kServiceIcons[type]).pixmap(50) : QPixmap();
}

}  // namespace

HistoryListModel::HistoryListModel(const QList<CommunicationHistoryItem>& items, QObject* parent)
    : QAbstractListModel(parent), m_items(items) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_items.size();
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_items.size() || role != Qt::DisplayRole) {
    return QVariant();
  }
  return QVariant::fromValue(m_items.at(index.row()));
}

void HistoryListModel::appendItem(const CommunicationHistoryItem& item) {
  // First and last row are inclusive and both the old size: with one item held, row 1 to row 1.
  // Views learn of the row through this pair of calls, so the append stays between them.
  beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
  m_items.append(item);
  endInsertRows();
}

void HistoryItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QVariant value = index.data(Qt::DisplayRole);
  if (!value.canConvert<CommunicationHistoryItem>()) return;
  const CommunicationHistoryItem item = value.value<CommunicationHistoryItem>();
  const QRect r = option.rect;
  if (option.state & QStyle::State_Selected) {
    const QPalette palette;
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.state & QStyle::State_Active
                          ? palette.highlight()
                          : QBrush(palette.color(QPalette::Inactive, QPalette::Highlight)));
    painter->drawRect(r);
  }
  painter->drawPixmap(r.x() + 5, r.y() + 5, 50, 50, ServiceIcon(item.serviceType));
  painter->setPen(Qt::black);
  painter->drawText(QRect(r.x() + 55, r.y(), r.width() - 45, 30), Qt::AlignLeft | Qt::AlignVCenter,
                    item.number);
  // Centred over the row's height and 5 pixels lower: in a 100-pixel row the date sits around y
  // 55, below the number around y 15.
  painter->drawText(QRect(r.x() + 55, r.y() + 5, r.width() - 45, r.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QDateTime::fromSecsSinceEpoch(item.startTime).toString(Qt::TextDate));
  painter->drawPixmap(r.x() + 5, r.y() + 50, 16, 16,
                      QIcon::fromTheme(item.direction ? "call-outgoing" : "call-incoming").pixmap(16));
}
