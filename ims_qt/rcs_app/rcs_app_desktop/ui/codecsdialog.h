// Which audio codecs calls offer, and in which order: two lists, moves
// between them, and the used list written to the core's configuration
// with a restart (the core builds its codec set when it starts), after a
// question that says so. The list of used codecs is never empty.
#ifndef OSTREL_CODECSDIALOG_H
#define OSTREL_CODECSDIALOG_H

#include "themeddialog.h"

namespace Ui {
class CodecsDialog;
}

class CodecsDialog : public ThemedDialog {
  Q_OBJECT
 public:
  explicit CodecsDialog(QWidget* parent);
  ~CodecsDialog() override;

 signals:
  void restartApp();

 private slots:
  void on_pushButton_add_clicked();
  void on_pushButton_remove_clicked();
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();
  void loadCodecs();

 private:
  Ui::CodecsDialog* ui;
};

#endif
