/*
 * Sets up a frameless scroll area around a column that starts empty, and keeps its vertical bar at
 * the maximum. An added entry is formatted and filed by history id; clearing goes by the column's
 * layout and takes the matching entries out of the map.
 */
#include "livinghistorytimeline.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "livinghistorywidget.h"

LivingHistoryTimeline::LivingHistoryTimeline(QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_scrollArea(new QScrollArea(this)) {
  // close() deletes the timeline, so it must live on the heap.
  setAttribute(Qt::WA_DeleteOnClose);
  m_scrollArea->setObjectName("scrollArea");
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  m_scrollArea->setWidgetResizable(true);
  auto* contents = new QWidget;
  contents->setObjectName("scrollAreaWidgetContents");
  contents->setGeometry(0, 0, 254, 300);
  auto* contentsLayout = new QVBoxLayout(contents);
  contentsLayout->setSpacing(0);
  contentsLayout->setContentsMargins(0, 0, 0, 0);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_scrollArea->setWidget(contents);
  m_scrollArea->setAlignment(Qt::AlignBottom);
  m_scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_layout->addWidget(m_scrollArea);
  // The bar's maximum changes only when the contents are laid out, so a scroll requested earlier
  // stops at the old end; this signal brings the view to the new one.
  connect(m_scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          &LivingHistoryTimeline::slotRangeChanged);
}

void LivingHistoryTimeline::addHistoryWidget(LivingHistoryWidget* widget) {
  widget->updateHtml();
  m_entries.insert(widget->item().historyId(), widget);
  scrollToBottom();
}

void LivingHistoryTimeline::scrollToBottom() {
  m_scrollArea->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}

void LivingHistoryTimeline::slotRangeChanged(int, int max) {
  m_scrollArea->verticalScrollBar()->setValue(max);
  scrollToBottom();
}

void LivingHistoryTimeline::clearTimeline() {
  QLayout* contents = m_scrollArea->widget()->layout();
  // takeAt passes on ownership of the item and returns null once the layout is empty.
  while (QLayoutItem* item = contents->takeAt(0)) {
    if (QWidget* shown = item->widget()) {
      for (auto it = m_entries.begin(); it != m_entries.end();) {
        // erase returns the following iterator, so the loop must not advance it again.
        it = it.value() == static_cast<QObject*>(shown) ? m_entries.erase(it) : std::next(it);
      }
      shown->close();
    }
    delete item;
  }
}
