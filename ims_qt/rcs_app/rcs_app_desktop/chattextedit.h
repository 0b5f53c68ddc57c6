// The chat input of the conversation page: Return hands over the text
// typed so far; Shift+Return starts a new line in it.
#ifndef OSTREL_CHATTEXTEDIT_H
#define OSTREL_CHATTEXTEDIT_H

#include <QTextEdit>

class ChatTextEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit ChatTextEdit(QWidget* parent = nullptr) : QTextEdit(parent) {}

 signals:
  void textEntered(QString text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

#endif
