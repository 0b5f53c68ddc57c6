#include "chattextedit.h"

#include <QKeyEvent>

// Return alone sends; with Shift it is a line break for the text, as in
// other chat programs. The keypad's Enter is a different key and never
// sends. Return in an empty input is an ordinary key. The page clears the
// input once the line is accepted: a refused line stays to be sent again.
void ChatTextEdit::keyPressEvent(QKeyEvent* event) {
  const bool send = event->key() == Qt::Key_Return && !(event->modifiers() & Qt::ShiftModifier) &&
                    !toPlainText().isEmpty();
  if (!send) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  emit textEntered(toPlainText());
}
