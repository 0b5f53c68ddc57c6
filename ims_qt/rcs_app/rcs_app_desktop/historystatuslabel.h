// The status bar's word on history the data disk refused: while entries
// wait in memory to be stored, and after, when some could not be kept;
// nothing once every entry is stored.
#ifndef OSTREL_HISTORYSTATUSLABEL_H
#define OSTREL_HISTORYSTATUSLABEL_H

#include <QLabel>

class QStatusBar;

class HistoryStatusLabel : public QLabel {
  Q_OBJECT

 public:
  // Placed in bar, told by the store.
  explicit HistoryStatusLabel(QStatusBar* bar);

 private:
  void say(int held, int lost);
  QStatusBar* m_bar;
};

// Shows the status bar while any of its labels says something, hides it
// otherwise.
void showStatusBarWhileItSays(QStatusBar* bar);

#endif
