// The row under the window's header that tells how the line's sign-in
// goes: whom it is reaching, and after a failure the time left until it
// tries again by itself, with a button to try now.
#ifndef LINESIGNINROW_H
#define LINESIGNINROW_H

#include <QTimer>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class RCSCtrlRegister;

class LineSignInRow : public QWidget {
  Q_OBJECT
 public:
  // Placed in the grid just above `below`, which keeps its cell.
  LineSignInRow(RCSCtrlRegister* lineControl, QGridLayout* grid, QWidget* below);
  // The line's state as reported, and the server it signs in to.
  void showLine(int state, const QString& server);
  // Whether it counts down to the line's next try.
  bool waiting() const { return m_waiting; }

 signals:
  // The user asked for a sign-in now, not the line's own next try.
  void tryNowClicked();
  // It began or ceased to count down.
  void waitingChanged();

 private:
  void showWait();
  void setWaiting(bool waiting);

  RCSCtrlRegister* m_lineControl;
  QLabel* m_text;
  QPushButton* m_tryNow;
  QTimer m_tick;
  bool m_waiting = false;
};

#endif
