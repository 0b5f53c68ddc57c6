#include "linesigninrow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "rcsctrlregister.h"

namespace {

// The countdown is read again each second from the line itself, so that
// it never drifts from when the core really tries.
constexpr int kSignInTickMs = 1000;

}  // namespace

LineSignInRow::LineSignInRow(RCSCtrlRegister* lineControl, QGridLayout* grid, QWidget* below)
    : QWidget(below->parentWidget()),
      m_lineControl(lineControl),
      m_text(new QLabel(this)),
      m_tryNow(new QPushButton(tr("Try now"), this)) {
  setObjectName("lineSignInRow");
  m_text->setObjectName("label_signIn");
  m_tryNow->setObjectName("pushButton_tryNow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 6, 0);
  row->addWidget(m_text, 1);
  row->addWidget(m_tryNow);
  // One height whatever it shows, and its place kept while it says
  // nothing, so neither the countdown nor the line's state moves the tabs
  // below it or the window's size.
  setFixedHeight(m_tryNow->sizeHint().height());
  QSizePolicy keepPlace = sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  setSizePolicy(keepPlace);
  m_tick.setInterval(kSignInTickMs);
  connect(&m_tick, &QTimer::timeout, this, &LineSignInRow::showWait);
  connect(m_tryNow, &QPushButton::clicked, this, [this] {
    emit tryNowClicked();
    if (m_lineControl->RetrySignInNow() != e_Qor_Status_Success) showWait();
  });
  int index = grid->indexOf(below), cell = 0, rowSpan = 0, column = 0, columnSpan = 0;
  grid->getItemPosition(index, &cell, &column, &rowSpan, &columnSpan);
  grid->removeWidget(below);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(0);
  stack->addWidget(this);
  stack->addWidget(below);
  grid->addLayout(stack, cell, column, rowSpan, columnSpan);
  hide();
}

// Signing in (3) names the server at once; Offline (2) shows the wait for
// the next try while there is one; any other state has nothing to say here.
void LineSignInRow::showLine(int state, const QString& server) {
  m_tick.stop();
  m_tryNow->hide();
  setWaiting(false);
  if (state == 3) {
    m_text->setText(tr("Signing in to %1…").arg(server));
    m_text->setToolTip(m_text->text());
    show();
    return;
  }
  if (state == 2) {
    m_tick.start();
    showWait();
    return;
  }
  hide();
}

void LineSignInRow::showWait() {
  T_Ims_LineSignIn signIn{};
  if (m_lineControl->LineSignIn(&signIn) != e_Qor_Status_Success ||
      signIn.iPhase != e_Ims_LineSignIn_Waiting) {
    m_tick.stop();
    hide();
    setWaiting(false);
    return;
  }
  m_text->setText(tr("Retrying in %1 s").arg(signIn.uiSecondsLeft));
  m_text->setToolTip(QString());
  m_tryNow->show();
  show();
  setWaiting(true);
}

void LineSignInRow::setWaiting(bool waiting) {
  if (waiting == m_waiting) return;
  m_waiting = waiting;
  emit waitingChanged();
}
