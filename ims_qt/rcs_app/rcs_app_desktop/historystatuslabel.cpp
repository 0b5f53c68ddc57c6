/*
 * Turns the store's two counts into the label's text, rewritten whole at each report, then shows
 * or hides the status bar to match.
 */
#include "historystatuslabel.h"

#include <QStatusBar>

#include "rcsctrldataprovider.h"

HistoryStatusLabel::HistoryStatusLabel(QStatusBar* bar) : QLabel(bar), m_bar(bar) {
  setObjectName("historyStatusLabel");
  setTextFormat(Qt::PlainText);
  // Wrapped within the window's width, never widening it.
  setWordWrap(true);
  setToolTip(tr("Chat lines, calls and transfers are kept in the history file on the data disk"));
  bar->addWidget(this, 1);
  connect(RCSCtrlDataProvider::instance(), &RCSCtrlDataProvider::historyNotStored, this,
          &HistoryStatusLabel::say);
}

void HistoryStatusLabel::say(int held, int lost) {
  QString text;
  if (held > 0) {
    text = tr("The disk is full: %1 history entries wait in memory and are saved once there is "
              "room.")
               .arg(held);
  }
  // With 3 held and 2 lost both sentences appear, joined by a blank; 0 and 0 leave the text empty.
  if (lost > 0) {
    text += (text.isEmpty() ? "" : " ") +
            tr("%1 history entries could not be saved: the disk stayed full.").arg(lost);
  }
  setText(text);
  showStatusBarWhileItSays(m_bar);
}

void showStatusBarWhileItSays(QStatusBar* bar) {
  bool says = false;
  // Goes by text, not visibility: a hidden bar's labels are not visible either, so it could never
  // come back.
  for (const QLabel* label : bar->findChildren<QLabel*>())
    says = says || !label->text().isEmpty();
  bar->setVisible(says);
}
