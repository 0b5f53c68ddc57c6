// A plain-widget timeline kept beside the web one: a scroll area that
// stays at the bottom as it grows, with its entry widgets by history id.
// Nothing creates it.
#ifndef OSTREL_LIVINGHISTORYTIMELINE_H
#define OSTREL_LIVINGHISTORYTIMELINE_H

#include <QMap>
#include <QWidget>

class LivingHistoryWidget;
class QScrollArea;
class QVBoxLayout;

class LivingHistoryTimeline : public QWidget {
  Q_OBJECT
 public:
  explicit LivingHistoryTimeline(QWidget* parent = nullptr);
  // Formats the widget and files it under its history id (a later one with
  // the same id replaces it); it is not laid out.
  virtual void addHistoryWidget(LivingHistoryWidget* widget);
  int entryCount() const { return m_entries.size(); }
  LivingHistoryWidget* entry(qint64 historyId) const { return m_entries.value(historyId); }

 public slots:
  void scrollToBottom();
  void clearTimeline();
  void slotRangeChanged(int min, int max);

 private:
  QMap<qint64, LivingHistoryWidget*> m_entries;
  QVBoxLayout* m_layout;
  QScrollArea* m_scrollArea;
};

#endif
